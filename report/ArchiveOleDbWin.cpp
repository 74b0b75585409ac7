// OLE DB's constants (DBPROPSET_DBINIT, DBGUID_DEFAULT, DB_NULLID) are defined in the file that
// asks for them; the linker keeps one copy.
#define DBINITCONSTANTS
#include <objbase.h>
#include <oleauto.h>
#include <oledb.h>
#include <oledberr.h>
#include <windows.h>

#include <QHash>
#include <QStringList>
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <limits>
#include <optional>
#include <tuple>
#include <vector>

#include "report/ArchiveOleDb.h"
#include "report/ComPtr.h"
#include "report/OleDbTime.h"

namespace bl::report {
namespace {

// UTF-16 as it stands: QString::fromWCharArray would take a byte-order mark at the start of a value
// for one and drop it, though it is a character of the text.
QString wideText(const wchar_t* text, std::size_t length) {
    // Works because a Windows wchar_t is 16 bits wide, the size of a QChar. The length counts
    // characters, not bytes, and no terminator is looked for, so an embedded null character stays
    // in the text.
    return QString(reinterpret_cast<const QChar*>(text), static_cast<qsizetype>(length));
}

// COM treats a null BSTR as an empty string, so both come out as empty text. The length is taken
// from the BSTR itself, which keeps null characters inside the value.
QString bstrText(BSTR text) {
    return text == nullptr ? QString() : wideText(text, SysStringLen(text));
}

// The cast to unsigned matters because failure codes are negative as HRESULTs. E_FAIL gives
// 0x80004005, and a small code such as 1 is padded to 0x00000001.
QString hresultText(HRESULT hr) {
    return QStringLiteral("0x") +
           QString::number(static_cast<quint32>(hr), 16).toUpper().rightJustified(8, QLatin1Char('0'));
}

// The system's words for an HRESULT, when it has any; OLE DB's own codes have none.
QString systemText(HRESULT hr) {
    // With FORMAT_MESSAGE_ALLOCATE_BUFFER the system allocates the text and stores its address
    // here, which is why the pointer's own address is passed as the buffer. Inserts are ignored
    // because no arguments for them are supplied.
    wchar_t* buffer = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        static_cast<DWORD>(hr), 0, reinterpret_cast<wchar_t*>(&buffer), 0, nullptr);
    // System messages end in a line break, which trimming removes so that the code can follow on
    // the same line.
    QString text = length > 0 && buffer != nullptr ? wideText(buffer, length).trimmed() : QString();
    // The copy in text is already made. LocalFree accepts null, so the case where no message was
    // found needs no branch.
    LocalFree(buffer);
    return text;
}

// The descriptions of the thread's error object, when `object` says its interface `iid` leaves
// one. The thread's error object is taken in every case, so that a stale one never speaks for a
// later failure.
QString errorObjectText(IUnknown* object, REFIID iid) {
    // A null object, as when the provider could not even be created, leaves this false. The
    // function then still takes the thread's error object but reports nothing from it.
    bool supported = false;
    if (object != nullptr) {
        ComPtr<ISupportErrorInfo> support;
        supported = SUCCEEDED(object->QueryInterface(IID_ISupportErrorInfo, support.putVoid())) &&
                    support->InterfaceSupportsErrorInfo(iid) == S_OK;
    }
    ComPtr<IErrorInfo> info;
    // GetErrorInfo hands over the thread's error object and clears it, so it has to come before
    // the test of supported. Testing supported first and returning early would leave the object
    // behind for the next failure to pick up.
    if (GetErrorInfo(0, info.put()) != S_OK || !info || !supported) {
        return {};
    }
    QStringList texts;
    ComPtr<IErrorRecords> records;
    if (SUCCEEDED(info->QueryInterface(IID_IErrorRecords, records.putVoid()))) {
        ULONG count = 0;
        // A failed count is treated as no records, which leads to the single description further
        // down.
        if (FAILED(records->GetRecordCount(&count))) {
            count = 0;
        }
        for (ULONG i = 0; i < count; ++i) {
            ComPtr<IErrorInfo> record;
            BSTR description = nullptr;
            // The description is asked for in the user's locale. A record that cannot be fetched
            // or has no description is passed over, so one bad record does not hide the others.
            if (SUCCEEDED(records->GetErrorInfo(i, GetUserDefaultLCID(), record.put())) && record &&
                SUCCEEDED(record->GetDescription(&description))) {
                texts << bstrText(description);
            }
            // Reached whether or not the description was obtained; SysFreeString ignores null.
            SysFreeString(description);
        }
    }
    // Taken when the error object has no IErrorRecords or none of its records gave a description.
    // A plain IErrorInfo carries one description of its own.
    if (texts.isEmpty()) {
        BSTR description = nullptr;
        if (SUCCEEDED(info->GetDescription(&description))) {
            texts << bstrText(description);
        }
        SysFreeString(description);
    }
    // Empty descriptions would leave stray separators: "a", "", "b" becomes "a; b". If nothing but
    // empty ones were found, the result is empty and raise() writes its own text.
    texts.removeAll(QString());
    return texts.join(QStringLiteral("; "));
}

// Throws the provider's own text for a failed call on `object`'s interface `iid`, or, when it left
// none, what was being done and the HRESULT.
[[noreturn]] void raise(HRESULT hr, IUnknown* object, REFIID iid, const QString& doing) {
    // Must run close after the failed call, on the same thread, since the error object belongs to
    // the thread and a later COM call may replace it.
    QString text = errorObjectText(object, iid);
    if (text.isEmpty()) {
        const QString words = systemText(hr);
        // For E_FAIL while running a query this reads "Running the query failed: <system words>
        // (0x80004005)", and the words drop out when the system has none.
        text = doing + QStringLiteral(" failed: ") +
               (words.isEmpty() ? QString() : words + QLatin1Char(' ')) + QLatin1Char('(') + hresultText(hr) +
               QLatin1Char(')');
    }
    throw ArchiveError(text.toStdString());
}

// COM on this thread while the object lives.
class ComApartment {
  public:
    // Both a connection and a record set hold one of these, so COM's count on the thread goes up
    // once per object. A record set may therefore outlive its connection without COM being shut
    // down under it.
    ComApartment() : result_(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)) {
        if (FAILED(result_) && result_ != RPC_E_CHANGED_MODE) {
            throw ArchiveError(
                (QStringLiteral("COM cannot be initialised on this thread (") + hresultText(result_) + u')')
                    .toStdString());
        }
    }
    ~ComApartment() {
        // S_FALSE, meaning COM was already initialised on the thread, is a success and must be
        // balanced too. RPC_E_CHANGED_MODE added nothing to the count, so uninitialising then
        // would take away somebody else's initialisation.
        if (SUCCEEDED(result_)) {
            CoUninitialize();
        }
    }
    ComApartment(const ComApartment&) = delete;
    ComApartment& operator=(const ComApartment&) = delete;
    ComApartment(ComApartment&&) = delete;
    ComApartment& operator=(ComApartment&&) = delete;

  private:
    HRESULT result_;
};

// A BSTR owned until the holder goes.
class OwnedBstr {
  public:
    // The length is passed explicitly, so the text may contain null characters. An empty text
    // gives an allocated BSTR of length 0, which leaves null to mean that memory ran out.
    explicit OwnedBstr(const QString& text)
        : text_(SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.utf16()),
                                  static_cast<UINT>(text.size()))) {
        if (text_ == nullptr) {
            throw std::bad_alloc();
        }
    }
    ~OwnedBstr() { SysFreeString(text_); }
    OwnedBstr(const OwnedBstr&) = delete;
    OwnedBstr& operator=(const OwnedBstr&) = delete;
    OwnedBstr(OwnedBstr&&) = delete;
    OwnedBstr& operator=(OwnedBstr&&) = delete;
    // Lends the pointer; the holder still frees it. Whoever receives it must not free it or keep
    // it beyond the holder's life.
    BSTR get() const { return text_; }

  private:
    BSTR text_;
};

// The provider string: every item of the connection string but Provider and Data Source.
QString providerString(const QString& connectionString) {
    // Rebuilds the string item by item in its original order. "Provider=P;Data Source=D; Catalog=C
    // " gives "Catalog=C;". Keys are compared without regard to case or surrounding blanks, and an
    // item without an equals sign is its own key and is kept.
    QString text;
    for (const QString& item : connectionString.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QString key = item.section(QLatin1Char('='), 0, 0).trimmed();
        if (item.trimmed().isEmpty() || key.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0 ||
            key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0) {
            continue;
        }
        text += item.trimmed() + QLatin1Char(';');
    }
    return text;
}

// Room given to a text column whose declared size is 0 or above the limit below. Longer values
// still arrive whole, because wide() reads them again.
constexpr DBLENGTH kFirstTextChars = 256;
// Largest declared size for which the row buffer reserves the full length. It bounds the buffer:
// such a column takes (4000 + 1) * 2 = 8002 bytes, while one declared as 4001 characters gets the
// first size instead, 514 bytes.
constexpr DBLENGTH kLongestBoundTextChars = 4000;

// Where a column's value, length and status go in the row buffer, and as what type.
struct Column {
    // The provider's number for the column, from 1. It is not the position callers use, which is
    // the index into columns_.
    DBORDINAL ordinal = 0;
    // Kept for error messages even after the column has been bound as something else or dropped.
    DBTYPE declared = DBTYPE_EMPTY;
    DBTYPE bound = DBTYPE_EMPTY;  // DBTYPE_EMPTY: not bound, cannot be read
    // In bytes, and for WSTR including the terminator.
    DBLENGTH maxLength = 0;
    // This and the next two are byte offsets from the start of the row buffer, set by bind(). They
    // are laid out afresh on each of its attempts.
    DBBYTEOFFSET value = 0;
    DBBYTEOFFSET length = 0;
    DBBYTEOFFSET status = 0;
};

// The type a column of `declared` type is bound as, and the bytes its value takes.
std::pair<DBTYPE, DBLENGTH> bindingFor(DBTYPE declared, DBLENGTH columnSize) {
    switch (declared) {
        case DBTYPE_I1:
        case DBTYPE_UI1:
            return {declared, 1};
        case DBTYPE_I2:
        case DBTYPE_UI2:
        case DBTYPE_BOOL:
            return {declared, 2};
        case DBTYPE_I4:
        case DBTYPE_UI4:
        case DBTYPE_R4:
            return {declared, 4};
        case DBTYPE_I8:
        case DBTYPE_UI8:
        case DBTYPE_R8:
        case DBTYPE_DATE:
            return {declared, 8};
        case DBTYPE_FILETIME:
            return {declared, sizeof(FILETIME)};
        case DBTYPE_DBTIMESTAMP:
            return {declared, sizeof(DBTIMESTAMP)};
        // The buffer holds the pointer, not the characters. The string itself is allocated by the
        // provider and freed in clearRowData().
        case DBTYPE_BSTR:
            return {declared, sizeof(BSTR)};
        case DBTYPE_WSTR: {
            // One extra character leaves room for the terminator the provider writes. A column of
            // 10 characters takes (10 + 1) * 2 = 22 bytes.
            const DBLENGTH chars =
                columnSize > 0 && columnSize <= kLongestBoundTextChars ? columnSize : kFirstTextChars;
            return {declared, (chars + 1) * sizeof(wchar_t)};
        }
        default:
            // Asks the provider to convert. If it refuses, bind() drops the column and the rest of
            // the record set stays readable.
            return {DBTYPE_VARIANT, sizeof(VARIANT)};
    }
}

QString statusText(DBSTATUS status) {
    switch (status) {
        case DBSTATUS_E_CANTCONVERTVALUE:
            return QStringLiteral("the value cannot be converted");
        case DBSTATUS_E_DATAOVERFLOW:
            return QStringLiteral("the value does not fit");
        case DBSTATUS_E_SIGNMISMATCH:
            return QStringLiteral("the value's sign does not fit");
        case DBSTATUS_E_UNAVAILABLE:
            return QStringLiteral("the value is not available");
        default:
            return QStringLiteral("status %1").arg(status);
    }
}

// For failures found by this code itself, where there is no provider error object to ask.
[[noreturn]] void raiseText(const QString& text) {
    throw ArchiveError(text.toStdString());
}

class OleDbRecordSet final : public RecordSet {
  public:
    // The order matters: bind() lays out what readColumns() found, and fetch() reads through the
    // accessor that bind() made. Afterwards the set stands on row 0, or at its end with position_
    // 0 when the result is empty.
    explicit OleDbRecordSet(ComPtr<IRowset> rowset) : rowset_(std::move(rowset)) {
        readColumns();
        bind();
        fetch();
    }

    ~OleDbRecordSet() override {
        // The row and the accessor go back to the provider while the rowset is still held; the
        // members release their interfaces after this body has run.
        releaseRow();
        if (handle_ != DB_NULL_HACCESSOR) {
            accessor_->ReleaseAccessor(handle_, nullptr);
        }
    }

    OleDbRecordSet(const OleDbRecordSet&) = delete;
    OleDbRecordSet& operator=(const OleDbRecordSet&) = delete;
    OleDbRecordSet(OleDbRecordSet&&) = delete;
    OleDbRecordSet& operator=(OleDbRecordSet&&) = delete;

    bool eof() const override { return !hasRow_; }

    qint64 recordCount() override {
        if (!count_) {
            // At the end, position_ already equals the number of rows, so nothing is fetched. With
            // 3 rows, the three calls of moveNext() leave it at 3.
            count_ = hasRow_ ? countFromHere() : position_;
        }
        return *count_;
    }

    void moveFirst() override {
        // Covers the first row and an empty set alike. It also spares a provider the restart when
        // a caller begins by moving to the first row.
        if (position_ == 0) {
            return;
        }
        // The held row is given up before the restart, since a rowset may refuse to restart while
        // rows are still held.
        releaseRow();
        restart();
        fetch();
        position_ = 0;
    }

    void moveNext() override {
        if (!hasRow_) {
            raiseText(QStringLiteral("No current record: the record set stands at its end"));
        }
        fetch();
        // Counted even when fetch() reached the end, so that position_ then equals the number of
        // rows, as recordCount() relies on. It comes after fetch(), so a fetch that throws does
        // not advance it.
        ++position_;
    }

    FieldValue field(int position) const override {
        QString text;
        const FieldView view = read(position, &text);
        switch (view.kind) {
            case FieldView::Kind::Null:
                return std::monostate{};
            case FieldView::Kind::Integer:
                return view.integer;
            case FieldView::Kind::Real:
                return view.real;
            case FieldView::Kind::DateTime:
                // For this kind read() leaves milliseconds since the epoch in the integer member.
                return QDateTime::fromMSecsSinceEpoch(view.integer, Qt::UTC);
            case FieldView::Kind::Text:
                break;
        }
        // Also reached for an instant that names no day: read() marks it as text and leaves the
        // string empty, so the caller gets an empty string rather than a null.
        return text;
    }

    FieldView fieldView(int position) const override {
        QString text;
        FieldView view = read(position, &text);
        if (view.kind == FieldView::Kind::Text) {
            // The UTF-8 bytes are kept here because the local string ends with this call.
            // releaseRow() clears them, so they last until the set moves or recordCount() has to
            // count; asking for the same position again replaces them.
            QByteArray& bytes = utf8_[position];
            bytes = text.toUtf8();
            view.text = bytes;
        }
        return view;
    }

  private:
    void readColumns() {
        ComPtr<IColumnsInfo> info;
        HRESULT hr = rowset_->QueryInterface(IID_IColumnsInfo, info.putVoid());
        if (FAILED(hr)) {
            raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Asking the result for its columns"));
        }
        DBORDINAL count = 0;
        DBCOLUMNINFO* columns = nullptr;
        OLECHAR* names = nullptr;
        hr = info->GetColumnInfo(&count, &columns, &names);
        if (FAILED(hr)) {
            raise(hr, info.get(), IID_IColumnsInfo, QStringLiteral("Reading the columns of the result"));
        }
        for (DBORDINAL i = 0; i < count; ++i) {
            // Ordinal 0 is reserved by OLE DB for the bookmark. Skipping it makes columns_[0] the
            // first data column.
            if (columns[i].iOrdinal == 0) {
                continue;  // the bookmark
            }
            Column c;
            c.ordinal = columns[i].iOrdinal;
            c.declared = columns[i].wType;
            std::tie(c.bound, c.maxLength) = bindingFor(c.declared, columns[i].ulColumnSize);
            columns_.push_back(c);
        }
        // GetColumnInfo allocates both blocks with COM's allocator and leaves them to the caller.
        // The names are not used here, but their block has to be freed as well.
        CoTaskMemFree(columns);
        CoTaskMemFree(names);
    }

    // One accessor for every column the provider can give as asked; the others stay unbound.
    void bind() {
        HRESULT hr = rowset_->QueryInterface(IID_IAccessor, accessor_.putVoid());
        if (FAILED(hr)) {
            raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Asking the result for an accessor"));
        }
        // Runs again after a refusal, without the columns the provider rejected. A retry happens
        // only if at least one column was dropped, so the loop ends at the latest when no column
        // is left.
        for (;;) {
            std::vector<DBBINDING> bindings;
            std::vector<std::size_t> which;
            DBBYTEOFFSET offset = 0;
            const auto place = [&offset](DBLENGTH size) {
                // Rounds up to the next multiple of 8. On 64-bit, a first column of type I4 has
                // its 4-byte status at 0, its length at 8 and its value at 16, ending at 20; the
                // next column's status then goes to 24.
                const DBBYTEOFFSET at = (offset + 7) & ~DBBYTEOFFSET{7};
                offset = at + size;
                return at;
            };
            for (std::size_t i = 0; i < columns_.size(); ++i) {
                Column& c = columns_[i];
                if (c.bound == DBTYPE_EMPTY) {
                    continue;
                }
                c.status = place(sizeof(DBSTATUS));
                c.length = place(sizeof(DBLENGTH));
                c.value = place(c.maxLength);
                DBBINDING b{};
                b.iOrdinal = c.ordinal;
                b.obValue = c.value;
                b.obLength = c.length;
                b.obStatus = c.status;
                b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
                // Memory the provider allocates for a value, such as a BSTR, becomes ours to free.
                // clearRowData() depends on this.
                b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
                b.eParamIO = DBPARAMIO_NOTPARAM;
                b.cbMaxLen = c.maxLength;
                b.wType = c.bound;
                bindings.push_back(b);
                // Dropped columns have no binding, so the binding index and the column index drift
                // apart. This maps a binding's status back to its column.
                which.push_back(i);
            }
            // No column can be read. handle_ stays null, and fetch() then steps through the rows
            // without asking for data, so moving and counting still work.
            if (bindings.empty()) {
                return;
            }
            // Whole 8-byte words keep the offsets aligned in memory too. An end at 20 bytes needs
            // (20 + 7) / 8 = 3 words.
            buffer_.assign((offset + 7) / 8, 0);
            std::vector<DBBINDSTATUS> statuses(bindings.size(), DBBINDSTATUS_OK);
            hr = accessor_->CreateAccessor(DBACCESSOR_ROWDATA, bindings.size(), bindings.data(), 0, &handle_,
                                           statuses.data());
            if (SUCCEEDED(hr)) {
                return;
            }
            handle_ = DB_NULL_HACCESSOR;
            bool dropped = false;
            for (std::size_t k = 0; k < statuses.size(); ++k) {
                if (statuses[k] != DBBINDSTATUS_OK) {
                    columns_[which[k]].bound = DBTYPE_EMPTY;
                    dropped = true;
                }
            }
            // Any other error, or one that blames no particular column, would come back unchanged
            // on a retry, so it is raised.
            if (hr != DB_E_ERRORSOCCURRED || !dropped) {
                raise(hr, accessor_.get(), IID_IAccessor,
                      QStringLiteral("Binding the columns of the result"));
            }
        }
    }

    BYTE* at(DBBYTEOFFSET offset) const { return reinterpret_cast<BYTE*>(buffer_.data()) + offset; }

    template <typename T>
    T get(DBBYTEOFFSET offset) const {
        // Copying the bytes avoids reading the word buffer through a pointer of another type. T
        // must be trivially copyable and match the type the column was bound as.
        T value;
        std::memcpy(&value, at(offset), sizeof value);
        return value;
    }

    // Frees what the provider allocated for the row's values (BSTRs, VARIANTs).
    void clearRowData() {
        if (!dataRead_) {
            return;
        }
        // Cleared before anything is freed, so that a second call does not free the same strings
        // again.
        dataRead_ = false;
        for (const Column& c : columns_) {
            const DBSTATUS status = get<DBSTATUS>(c.status);
            // With any other status, null included, the value bytes were not filled for this row
            // and may be left from an earlier one. Freeing them would release memory twice.
            if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) {
                continue;
            }
            if (c.bound == DBTYPE_BSTR) {
                SysFreeString(get<BSTR>(c.value));
            } else if (c.bound == DBTYPE_VARIANT) {
                VariantClear(reinterpret_cast<VARIANT*>(at(c.value)));
            }
        }
    }

    void releaseRow() {
        // Comes first, while the buffer and its statuses still describe this row. The two text
        // caches are keyed by position alone, so they have to be emptied before another row is
        // read.
        clearRowData();
        utf8_.clear();
        longTexts_.clear();
        if (row_ != DB_NULL_HROW) {
            rowset_->ReleaseRows(1, &row_, nullptr, nullptr, nullptr);
            row_ = DB_NULL_HROW;
        }
        hasRow_ = false;
    }

    // Moves to the next row of the rowset and reads its values, or to the end.
    void fetch() {
        // Gives back the old row first: a rowset that cannot hold several rows refuses GetNextRows
        // until the earlier ones are released.
        releaseRow();
        DBCOUNTITEM obtained = 0;
        HROW fetched = DB_NULL_HROW;
        // Passing our own array keeps the provider from allocating one that would have to be
        // freed. One slot suffices because one row is asked for.
        HROW* rows = &fetched;
        HRESULT hr = rowset_->GetNextRows(DB_NULL_HCHAPTER, 0, 1, &obtained, &rows);
        if (FAILED(hr)) {
            raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Reading the rows of the result"));
        }
        // The end is reported by a success code with no row obtained, so the count decides, not
        // the HRESULT. releaseRow() has already set hasRow_ to false.
        if (obtained == 0) {
            return;
        }
        row_ = fetched;
        hasRow_ = true;
        if (handle_ == DB_NULL_HACCESSOR) {
            return;
        }
        // Statuses the provider does not write are errors, not a value left from another row.
        for (const Column& c : columns_) {
            if (c.bound != DBTYPE_EMPTY) {
                const DBSTATUS unset = DBSTATUS_E_UNAVAILABLE;
                std::memcpy(at(c.status), &unset, sizeof unset);
            }
        }
        hr = rowset_->GetData(row_, handle_, buffer_.data());
        // Per column (DB_S_/DB_E_ERRORSOCCURRED): a column that failed fails only when it is read.
        if (FAILED(hr) && hr != DB_E_ERRORSOCCURRED) {
            raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Reading a row of the result"));
        }
        // Set after a partial failure too, because columns that did succeed may own strings that
        // clearRowData() must free.
        dataRead_ = true;
    }

    void restart() {
        const HRESULT hr = rowset_->RestartPosition(DB_NULL_HCHAPTER);
        if (FAILED(hr)) {
            raise(hr, rowset_.get(), IID_IRowset,
                  QStringLiteral("Going back to the first row of the result"));
        }
    }

    // Fetches and releases up to `limit` rows (all that are left when negative); returns how many.
    qint64 pass(qint64 limit) {
        constexpr DBROWCOUNT kBatch = 64;
        std::array<HROW, kBatch> handles{};
        qint64 passed = 0;
        while (limit < 0 || passed < limit) {
            // With a limit of 100 the requests are 64 and then 36. The last one must not ask for
            // too much, or the rowset would stand beyond the row countFromHere() wants to return
            // to.
            const DBROWCOUNT want =
                limit < 0 ? kBatch : static_cast<DBROWCOUNT>(std::min<qint64>(kBatch, limit - passed));
            DBCOUNTITEM obtained = 0;
            HROW* rows = handles.data();
            const HRESULT hr = rowset_->GetNextRows(DB_NULL_HCHAPTER, 0, want, &obtained, &rows);
            if (FAILED(hr)) {
                raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Counting the rows of the result"));
            }
            if (obtained > 0) {
                rowset_->ReleaseRows(obtained, handles.data(), nullptr, nullptr, nullptr);
            }
            passed += static_cast<qint64>(obtained);
            // Fewer rows than asked for is taken as the end of the rowset.
            if (obtained < static_cast<DBCOUNTITEM>(want)) {
                break;
            }
        }
        return passed;
    }

    // The rows before this one, this one and those after it; the set stands on this row again.
    qint64 countFromHere() {
        // With 5 rows, standing on position 2: two rows lie ahead, so the total is 2 + 1 + 2 = 5.
        // After the restart two rows are skipped and fetch() reads position 2 again. position_
        // itself does not change.
        const qint64 here = position_;
        // The current row's data and cached texts go with it. fetch() below reads the values anew,
        // but bytes fieldView() kept for this row before the count are gone.
        releaseRow();
        const qint64 total = here + 1 + pass(-1);
        restart();
        pass(here);
        fetch();
        return total;
    }

    // The field at `position` of the current row; a text goes to `text`.
    FieldView read(int position, QString* text) const {
        if (!hasRow_) {
            raiseText(QStringLiteral("No current record: the record set stands at its end"));
        }
        if (position < 0 || static_cast<std::size_t>(position) >= columns_.size()) {
            raiseText(QStringLiteral("No field at position %1: the record set has %2 fields")
                          .arg(position)
                          .arg(columns_.size()));
        }
        const Column& c = columns_[static_cast<std::size_t>(position)];
        if (c.bound == DBTYPE_EMPTY || !dataRead_) {
            raiseText(QStringLiteral(
                          "The field at position %1 is of a type the program cannot read (OLE DB type %2)")
                          .arg(position)
                          .arg(c.declared));
        }
        const DBSTATUS status = get<DBSTATUS>(c.status);
        FieldView view;
        // A fresh view is returned untouched, and callers see it as a null. The test must precede
        // any look at the value, which is not filled for a null.
        if (status == DBSTATUS_S_ISNULL) {
            return view;
        }
        // A truncated value passes here because wide() can still obtain the full text.
        if (status != DBSTATUS_S_OK && status != DBSTATUS_S_TRUNCATED) {
            raiseText(QStringLiteral("The provider cannot give the field at position %1: %2")
                          .arg(position)
                          .arg(statusText(status)));
        }
        const auto integer = [&view](qint64 v) {
            view.kind = FieldView::Kind::Integer;
            view.integer = v;
            return view;
        };
        const auto real = [&view](double v) {
            view.kind = FieldView::Kind::Real;
            view.real = v;
            return view;
        };
        const auto instant = [&view](std::optional<std::int64_t> ms) {
            // An instant that names no day is empty text (RecordSet::fieldView).
            view.kind = ms ? FieldView::Kind::DateTime : FieldView::Kind::Text;
            // 0 is a mere filler when there is no instant; the kind, already set to text, tells
            // callers not to read it as 1970.
            view.integer = ms.value_or(0);
            return view;
        };
        const auto textValue = [&view, text](QString value) {
            view.kind = FieldView::Kind::Text;
            *text = std::move(value);
            return view;
        };
        switch (c.bound) {
            case DBTYPE_I1:
                return integer(get<signed char>(c.value));
            case DBTYPE_I2:
                return integer(get<SHORT>(c.value));
            case DBTYPE_I4:
                return integer(get<LONG>(c.value));
            case DBTYPE_I8:
                return integer(get<LONGLONG>(c.value));
            case DBTYPE_UI1:
                return integer(get<BYTE>(c.value));
            case DBTYPE_UI2:
                return integer(get<USHORT>(c.value));
            case DBTYPE_UI4:
                return integer(get<ULONG>(c.value));
            case DBTYPE_UI8: {
                const auto v = get<ULONGLONG>(c.value);
                // A qint64 ends at 2^63 - 1. The value 2^63 and those above it become reals, which
                // keep the magnitude but not every digit.
                return v <= static_cast<ULONGLONG>(std::numeric_limits<qint64>::max())
                           ? integer(static_cast<qint64>(v))
                           : real(static_cast<double>(v));
            }
            case DBTYPE_BOOL:
                // COM's true is -1 in 16 bits, so comparing with false yields 1 rather than -1.
                return integer(get<VARIANT_BOOL>(c.value) != VARIANT_FALSE ? 1 : 0);
            case DBTYPE_R4:
                return real(static_cast<double>(get<float>(c.value)));
            case DBTYPE_R8:
                return real(get<double>(c.value));
            case DBTYPE_DATE:
                return instant(oledb_time::fromDate(get<DATE>(c.value)));
            case DBTYPE_FILETIME:
                return instant(oledb_time::fromFileTime(get<FILETIME>(c.value)));
            case DBTYPE_DBTIMESTAMP:
                return instant(oledb_time::fromTimestamp(get<DBTIMESTAMP>(c.value)));
            case DBTYPE_BSTR:
                return textValue(bstrText(get<BSTR>(c.value)));
            case DBTYPE_WSTR:
                return textValue(wide(position, c, status));
            case DBTYPE_VARIANT:
                return variant(position, *reinterpret_cast<const VARIANT*>(at(c.value)), text);
            default:
                break;
        }
        raiseText(
            QStringLiteral("The field at position %1 is of a type the program cannot read (OLE DB type %2)")
                .arg(position)
                .arg(c.declared));
    }

    // A WSTR value; one longer than its buffer is read again, alone, into one of its length.
    QString wide(int position, const Column& c, DBSTATUS status) const {
        // The length is in bytes, without the terminator, and for a truncated value it is the full
        // length, not the part that fitted.
        const auto bytes = get<DBLENGTH>(c.length);
        // The terminator must have fitted as well. With a buffer of 514 bytes, 256 characters (512
        // + 2) are taken directly, and 257 characters go through the second reading.
        if (status != DBSTATUS_S_TRUNCATED && bytes + sizeof(wchar_t) <= c.maxLength) {
            return wideText(reinterpret_cast<const wchar_t*>(at(c.value)), bytes / sizeof(wchar_t));
        }
        // Saves another accessor and another read when the same field is asked for again on this
        // row.
        const auto known = longTexts_.constFind(position);
        if (known != longTexts_.constEnd()) {
            return *known;
        }
        // Status and length stand in front of the characters in a single block, so one binding
        // with fixed offsets describes it all.
        struct Long {
            DBSTATUS status;
            DBLENGTH length;
        };
        // On 64-bit, 300 characters need 16 + 600 + 2 = 618 bytes. (618 + 7) / 8 + 1 gives 79
        // words, 632 bytes, so rounding does not cut the terminator off.
        std::vector<std::uint64_t> space((sizeof(Long) + bytes + sizeof(wchar_t) + 7) / 8 + 1, 0);
        DBBINDING b{};
        b.iOrdinal = c.ordinal;
        b.obStatus = offsetof(Long, status);
        b.obLength = offsetof(Long, length);
        b.obValue = sizeof(Long);
        b.dwPart = DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS;
        b.dwMemOwner = DBMEMOWNER_CLIENTOWNED;
        b.eParamIO = DBPARAMIO_NOTPARAM;
        b.cbMaxLen = bytes + sizeof(wchar_t);
        b.wType = DBTYPE_WSTR;
        HACCESSOR one = DB_NULL_HACCESSOR;
        DBBINDSTATUS bindStatus = DBBINDSTATUS_OK;
        HRESULT hr = accessor_->CreateAccessor(DBACCESSOR_ROWDATA, 1, &b, 0, &one, &bindStatus);
        if (FAILED(hr)) {
            raise(hr, accessor_.get(), IID_IAccessor, QStringLiteral("Binding a long text of the result"));
        }
        // Reads from the row still held in row_, so this works only until releaseRow().
        hr = rowset_->GetData(row_, one, space.data());
        // Released before the result is examined, so that the raise below does not leave the
        // accessor behind.
        accessor_->ReleaseAccessor(one, nullptr);
        Long head{};
        std::memcpy(&head, space.data(), sizeof head);
        if (FAILED(hr) || (head.status != DBSTATUS_S_OK && head.status != DBSTATUS_S_TRUNCATED)) {
            raise(hr, rowset_.get(), IID_IRowset, QStringLiteral("Reading a long text of the result"));
        }
        const auto* chars =
            reinterpret_cast<const wchar_t*>(reinterpret_cast<const BYTE*>(space.data()) + sizeof(Long));
        // Limited to the bytes that were reserved, in case the provider reports a greater length
        // the second time.
        QString value = wideText(chars, std::min(head.length, bytes) / sizeof(wchar_t));
        longTexts_.insert(position, value);
        return value;
    }

    // Goes by the type of this one value, not of the column, so rows of the same column may give
    // different kinds. The VARIANT stays owned by the row buffer; texts are copied out.
    FieldView variant(int position, const VARIANT& v, QString* text) const {
        FieldView view;
        const auto integer = [&view](qint64 n) {
            view.kind = FieldView::Kind::Integer;
            view.integer = n;
            return view;
        };
        const auto real = [&view](double d) {
            view.kind = FieldView::Kind::Real;
            view.real = d;
            return view;
        };
        switch (v.vt) {
            // A VARIANT can be null although the column's status says there is a value, so null
            // has to be recognised here as well.
            case VT_EMPTY:
            case VT_NULL:
                return view;
            case VT_I1:
                return integer(v.cVal);
            case VT_I2:
                return integer(v.iVal);
            case VT_I4:
            case VT_INT:
                return integer(v.lVal);
            case VT_I8:
                return integer(v.llVal);
            case VT_UI1:
                return integer(v.bVal);
            case VT_UI2:
                return integer(v.uiVal);
            case VT_UI4:
            case VT_UINT:
                return integer(v.ulVal);
            case VT_UI8:
                return v.ullVal <= static_cast<ULONGLONG>(std::numeric_limits<qint64>::max())
                           ? integer(static_cast<qint64>(v.ullVal))
                           : real(static_cast<double>(v.ullVal));
            case VT_BOOL:
                return integer(v.boolVal != VARIANT_FALSE ? 1 : 0);
            case VT_R4:
                return real(static_cast<double>(v.fltVal));
            case VT_R8:
                return real(v.dblVal);
            case VT_CY:
            case VT_DECIMAL: {
                // The result is a plain double, so the temporary owns nothing and needs no
                // clearing. A currency value of 12.50 becomes 12.5; digits beyond a double's
                // precision are rounded. A failed conversion falls through to the error below.
                VARIANT asReal;
                VariantInit(&asReal);
                // The source is only read; the call's declaration lacks the const.
                if (SUCCEEDED(VariantChangeType(&asReal, const_cast<VARIANT*>(&v), 0, VT_R8))) {
                    return real(asReal.dblVal);
                }
                break;
            }
            case VT_DATE: {
                const std::optional<std::int64_t> ms = oledb_time::fromDate(v.date);
                view.kind = ms ? FieldView::Kind::DateTime : FieldView::Kind::Text;
                view.integer = ms.value_or(0);
                return view;
            }
            case VT_BSTR:
                view.kind = FieldView::Kind::Text;
                *text = bstrText(v.bstrVal);
                return view;
            default:
                break;
        }
        raiseText(
            QStringLiteral(
                "The field at position %1 holds a kind of value the program cannot read (VARIANT type %2)")
                .arg(position)
                .arg(v.vt));
    }

    ComApartment apartment_;  // declared first: COM stays until everything below is released
    ComPtr<IRowset> rowset_;
    ComPtr<IAccessor> accessor_;
    HACCESSOR handle_ = DB_NULL_HACCESSOR;
    std::vector<Column> columns_;
    mutable std::vector<std::uint64_t> buffer_;  // the row's values; 8-byte aligned
    HROW row_ = DB_NULL_HROW;
    bool hasRow_ = false;
    bool dataRead_ = false;  // the buffer holds the current row's values (and what they own)
    qint64 position_ = 0;    // the current row, from 0; the number of rows when at the end
    std::optional<qint64> count_;
    mutable QHash<int, QByteArray> utf8_;    // the texts fieldView() handed out, by position
    mutable QHash<int, QString> longTexts_;  // WSTR texts read again alone, by position
};

class OleDbConnection final : public ArchiveConnection {
  public:
    explicit OleDbConnection(const ConnectionString& where) {
        const std::wstring progId = where.provider.toStdWString();
        CLSID clsid{};
        // Fails before any object exists, so there is no error object worth asking and the text is
        // written directly.
        if (FAILED(CLSIDFromProgID(progId.c_str(), &clsid))) {
            raiseText(QStringLiteral("Provider cannot be found. It may not be properly installed (%1).")
                          .arg(where.provider));
        }
        HRESULT hr =
            CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDBInitialize, source_.putVoid());
        if (FAILED(hr)) {
            // There is no object yet to say whether an error text is meant for us, so null is
            // passed and the text names the HRESULT.
            raise(hr, nullptr, IID_IDBInitialize, QStringLiteral("Starting the provider ") + where.provider);
        }
        // Must precede Initialize, which opens the data source with the properties set by then.
        setProperties(where);
        hr = source_->Initialize();
        if (FAILED(hr)) {
            raise(hr, source_.get(), IID_IDBInitialize, QStringLiteral("Opening the archive"));
        }
        // Set only once Initialize has succeeded, so that the destructor does not uninitialise a
        // source that was not opened.
        initialized_ = true;
        ComPtr<IDBCreateSession> sessions;
        hr = source_->QueryInterface(IID_IDBCreateSession, sessions.putVoid());
        if (SUCCEEDED(hr)) {
            hr = sessions->CreateSession(nullptr, IID_IDBCreateCommand, session_.putUnknown());
        }
        // Handles both steps: a source without IDBCreateSession skips CreateSession and arrives
        // here with the failure of QueryInterface.
        if (FAILED(hr)) {
            raise(hr, sessions.get(), IID_IDBCreateSession,
                  QStringLiteral("Opening a session on the archive"));
        }
    }

    ~OleDbConnection() override {
        // The session goes first because OLE DB refuses to uninitialise a data source while a
        // session on it is open.
        session_.reset();
        if (initialized_) {
            source_->Uninitialize();
        }
    }

    OleDbConnection(const OleDbConnection&) = delete;
    OleDbConnection& operator=(const OleDbConnection&) = delete;
    OleDbConnection(OleDbConnection&&) = delete;
    OleDbConnection& operator=(OleDbConnection&&) = delete;

    // Makes a new command for each query. The record set returned is already on its first row, or
    // at the end, so errors in reading the columns or the first row surface here too.
    std::unique_ptr<RecordSet> execute(const QString& queryText) override {
        ComPtr<ICommandText> command;
        HRESULT hr = session_->CreateCommand(nullptr, IID_ICommandText, command.putUnknown());
        if (FAILED(hr)) {
            raise(hr, session_.get(), IID_IDBCreateCommand, QStringLiteral("Creating a command"));
        }
        const std::wstring text = queryText.toStdWString();
        hr = command->SetCommandText(DBGUID_DEFAULT, text.c_str());
        if (FAILED(hr)) {
            raise(hr, command.get(), IID_ICommandText, QStringLiteral("Setting the command text"));
        }
        ComPtr<IRowset> rowset;
        DBROWCOUNT affected = 0;
        hr = command->Execute(nullptr, IID_IRowset, nullptr, &affected, rowset.putUnknown());
        if (FAILED(hr)) {
            // Execute belongs to ICommand, from which ICommandText derives, so that is the
            // interface asked about error information.
            raise(hr, command.get(), IID_ICommand, QStringLiteral("Running the query"));
        }
        // A statement may succeed without producing a result.
        if (!rowset) {
            return nullptr;  // the channel says the record set is not open
        }
        return std::make_unique<OleDbRecordSet>(std::move(rowset));
    }

  private:
    void setProperties(const ConnectionString& where) {
        ComPtr<IDBProperties> properties;
        HRESULT hr = source_->QueryInterface(IID_IDBProperties, properties.putVoid());
        if (FAILED(hr)) {
            raise(hr, source_.get(), IID_IDBInitialize,
                  QStringLiteral("Asking the provider for its properties"));
        }
        // These holders must stay alive until SetProperties returns, since the property array
        // merely borrows their strings.
        const OwnedBstr dataSource(where.dataSource);
        const OwnedBstr catalog(where.catalog);
        const QString extra = providerString(where.text);
        const OwnedBstr provider(extra);
        std::vector<DBPROP> props;
        const auto add = [&props](DBPROPID id, BSTR value) {
            DBPROP p{};
            p.dwPropertyID = id;
            p.dwOptions = DBPROPOPTIONS_OPTIONAL;
            p.colid = DB_NULLID;
            p.vValue.vt = VT_BSTR;
            p.vValue.bstrVal = value;  // owned by the OwnedBstr above
            props.push_back(p);
        };
        add(DBPROP_INIT_DATASOURCE, dataSource.get());
        add(DBPROP_INIT_CATALOG, catalog.get());
        // Left out when no item remains, so the provider is not handed an empty provider string.
        if (!extra.isEmpty()) {
            add(DBPROP_INIT_PROVIDERSTRING, provider.get());
        }
        // Never a login prompt: the program runs unattended.
        DBPROP prompt{};
        prompt.dwPropertyID = DBPROP_INIT_PROMPT;
        prompt.dwOptions = DBPROPOPTIONS_OPTIONAL;
        prompt.colid = DB_NULLID;
        prompt.vValue.vt = VT_I2;
        prompt.vValue.iVal = DBPROMPT_NOPROMPT;
        props.push_back(prompt);
        DBPROPSET set{};
        set.guidPropertySet = DBPROPSET_DBINIT;
        set.cProperties = static_cast<ULONG>(props.size());
        // Taken after the last push_back, because growing the vector may move its elements.
        set.rgProperties = props.data();
        hr = properties->SetProperties(1, &set);
        // Optional properties the provider does not know are no failure, even when it knows none
        // of them: Initialize says whether it can open the archive without them.
        if (FAILED(hr) && hr != DB_E_ERRORSOCCURRED) {
            raise(hr, properties.get(), IID_IDBProperties,
                  QStringLiteral("Setting the archive's properties"));
        }
    }

    ComApartment apartment_;  // declared first: COM stays until everything below is released
    ComPtr<IDBInitialize> source_;
    ComPtr<IDBCreateCommand> session_;
    bool initialized_ = false;
};

}  // namespace

std::unique_ptr<ArchiveConnection> openOleDbConnection(const ConnectionString& where) {
    return std::make_unique<OleDbConnection>(where);
}

void registerOleDbProvider(ProviderRegistry& registry, const QString& progId) {
    // The maker does not use progId: openOleDbConnection() looks up the provider named in the
    // connection string it is given. Nothing of COM is touched at registration, so an unknown
    // provider shows up when a connection is opened.
    registry.add(progId, [](const ConnectionString& where) { return openOleDbConnection(where); });
}

}  // namespace bl::report
