// The provider's rowset (OleDbServer.h): a record set read forwards, its rows copied as they are
// fetched so that a held row stays readable whatever the record set does next.
#include <oledberr.h>

#include <QStringDecoder>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <cwchar>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "report/OleDbTime.h"
#include "station/OleDbCom.h"

namespace bl::station::oledb {
namespace {

using bl::report::FieldView;
namespace otime = bl::report::oledb_time;

// A value as a fetched row holds it.
struct Value {
    // Says which member holds the value: integer serves Integer and DateTime, real serves Real,
    // text serves Text. copyRow() copies integer and real whatever the kind, so kind has to be
    // looked at first.
    FieldView::Kind kind = FieldView::Kind::Null;
    std::int64_t integer = 0;  // Integer; DateTime: milliseconds since 1970 UTC
    double real = 0;
    // Kept as UTF-16, so that put() can hand it out as WSTR or BSTR without converting it again on
    // each GetData.
    std::wstring text;
};

using Row = std::vector<Value>;

// Groups column types by what a fetched value can be converted to. convertible() compares families
// instead of type pairs, and Other stands for a type the rowset does not handle at all.
enum class Family { Whole, Real, Text, Instant, Variant, Other };

Family familyOf(DBTYPE type) {
    switch (type) {
        case DBTYPE_I1:
        case DBTYPE_I2:
        case DBTYPE_I4:
        case DBTYPE_I8:
        case DBTYPE_UI1:
        case DBTYPE_UI2:
        case DBTYPE_UI4:
        case DBTYPE_UI8:
        case DBTYPE_BOOL:
            return Family::Whole;
        case DBTYPE_R4:
        case DBTYPE_R8:
        case DBTYPE_CY:
        case DBTYPE_DECIMAL:
        case DBTYPE_NUMERIC:
            return Family::Real;
        case DBTYPE_WSTR:
        case DBTYPE_BSTR:
        case DBTYPE_STR:
            return Family::Text;
        case DBTYPE_DBTIMESTAMP:
        case DBTYPE_DATE:
        case DBTYPE_FILETIME:
        case DBTYPE_DBDATE:
            return Family::Instant;
        case DBTYPE_VARIANT:
            return Family::Variant;
        default:
            return Family::Other;
    }
}

// The types GetData writes.
bool written(DBTYPE type) {
    // These types are known to familyOf(), so a column may be declared with them, but put() has no
    // case that writes them. A DECIMAL column, for example, is read by binding it as R8 or
    // VARIANT.
    switch (type) {
        case DBTYPE_CY:
        case DBTYPE_DECIMAL:
        case DBTYPE_NUMERIC:
        case DBTYPE_STR:
        case DBTYPE_DBDATE:
            return false;
        default:
            return familyOf(type) != Family::Other;
    }
}

// Whether a column of `declared` type may be bound as `bound`.
bool convertible(DBTYPE declared, DBTYPE bound) {
    if (!written(bound)) {
        return false;
    }
    // Only the declared types are compared here, when an accessor is created. Whether one
    // particular value fits is decided later by put(), which reports it in that value's status.
    const Family from = familyOf(declared);
    const Family to = familyOf(bound);
    // Tested before the Variant rule below; otherwise a column of unknown type would be accepted
    // as soon as the caller bound it as VARIANT.
    if (from == Family::Other) {
        return false;
    }
    if (from == Family::Variant || to == Family::Variant || from == to) {
        return true;
    }
    // The one conversion between different families goes from whole to real: an I4 column may be
    // bound as R8, but an R8 column may not be bound as I4.
    return from == Family::Whole && to == Family::Real;
}

// A VARIANT counts as fixed, because its structure has one size whatever it holds. GetColumnInfo
// calls fixedSize() only for types that pass this test.
bool fixedLength(DBTYPE type) {
    return familyOf(type) != Family::Text && familyOf(type) != Family::Other;
}

DBLENGTH fixedSize(DBTYPE type) {
    switch (type) {
        case DBTYPE_I1:
        case DBTYPE_UI1:
            return 1;
        case DBTYPE_I2:
        case DBTYPE_UI2:
        case DBTYPE_BOOL:
            return 2;
        case DBTYPE_I4:
        case DBTYPE_UI4:
        case DBTYPE_R4:
            return 4;
        case DBTYPE_DBTIMESTAMP:
            return sizeof(DBTIMESTAMP);
        case DBTYPE_VARIANT:
            return sizeof(VARIANT);
        case DBTYPE_DECIMAL:
            return sizeof(DECIMAL);
        case DBTYPE_NUMERIC:
            return sizeof(DB_NUMERIC);
        case DBTYPE_DBDATE:
            return sizeof(DBDATE);
        default:
            // What is left among the fixed types takes 8 bytes: I8, UI8, R8, CY, DATE and
            // FILETIME. A new fixed type of another size needs its own case above.
            return 8;
    }
}

// Copies bytes instead of assigning through a typed pointer, because the offsets in a binding are
// the caller's choice and need not be aligned for T.
template <typename T>
void store(void* at, const T& value) {
    std::memcpy(at, &value, sizeof value);
}

// Narrows v to T or reports an overflow, leaving the target untouched. For BYTE, 255 is stored,
// while 300 exceeds the maximum and -1 lies below the minimum of 0.
template <typename T>
DBSTATUS putWhole(std::int64_t v, void* at) {
    // The upper bound is compared as unsigned, and only for positive v. The maximum of ULONGLONG
    // would turn into -1 as a signed 64-bit number, and then every positive value would seem too
    // large.
    if (v < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
        (v > 0 &&
         static_cast<std::uint64_t>(v) > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))) {
        return DBSTATUS_E_DATAOVERFLOW;
    }
    store(at, static_cast<T>(v));
    return DBSTATUS_S_OK;
}

// Builds the variant from the kind of the value, not from the declared column type, so values of
// one column may arrive with different vt. The caller owns the result and must clear it when it
// holds a BSTR.
DBSTATUS putVariant(const Value& v, void* at) {
    VARIANT var;
    VariantInit(&var);
    switch (v.kind) {
        case FieldView::Kind::Integer:
            var.vt = VT_I8;
            var.llVal = v.integer;
            break;
        case FieldView::Kind::Real:
            var.vt = VT_R8;
            var.dblVal = v.real;
            break;
        case FieldView::Kind::Text:
            var.vt = VT_BSTR;
            var.bstrVal = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
            if (var.bstrVal == nullptr) {
                throw std::bad_alloc();
            }
            break;
        case FieldView::Kind::DateTime:
            var.vt = VT_DATE;
            var.date = otime::toDate(v.integer);
            break;
        // put() answers a null before it gets here, so this case only completes the switch.
        case FieldView::Kind::Null:
            var.vt = VT_NULL;
            break;
    }
    // A plain byte copy hands the BSTR over to the caller's buffer. Clearing var afterwards would
    // free the string the caller has just received.
    store(at, var);
    return DBSTATUS_S_OK;
}

// Writes `v` as the binding asks; returns its status and sets the length.
DBSTATUS put(const Value& v, const DBBINDING& b, BYTE* data, DBLENGTH& length) {
    // A null leaves the length at 0 and the value bytes as they were. It is answered before the
    // bound type is looked at, so a null is never a conversion error; the caller learns of it
    // through the status.
    length = 0;
    if (v.kind == FieldView::Kind::Null) {
        return DBSTATUS_S_ISNULL;
    }
    // A binding may ask for the status or length alone. Then obValue need not point at usable
    // space, so nothing may be written through `at` unless wantValue is set.
    const bool wantValue = (b.dwPart & DBPART_VALUE) != 0;
    void* at = data + b.obValue;
    // Shared by the whole-number types. The argument only carries the type T and its value is
    // ignored. The length is set first, so it is reported even when the value cannot be converted.
    const auto whole = [&](auto typed) -> DBSTATUS {
        using T = decltype(typed);
        length = sizeof(T);
        if (v.kind != FieldView::Kind::Integer) {
            return DBSTATUS_E_CANTCONVERTVALUE;
        }
        if (!wantValue) {
            return DBSTATUS_S_OK;
        }
        return putWhole<T>(v.integer, at);
    };
    switch (b.wType) {
        case DBTYPE_VARIANT:
            length = sizeof(VARIANT);
            if (!wantValue) {
                return DBSTATUS_S_OK;
            }
            return putVariant(v, at);
        case DBTYPE_I1:
            return whole(static_cast<signed char>(0));
        case DBTYPE_I2:
            return whole(SHORT{});
        case DBTYPE_I4:
            return whole(LONG{});
        case DBTYPE_I8:
            return whole(LONGLONG{});
        case DBTYPE_UI1:
            return whole(BYTE{});
        case DBTYPE_UI2:
            return whole(USHORT{});
        case DBTYPE_UI4:
            return whole(ULONG{});
        case DBTYPE_UI8:
            return whole(ULONGLONG{});
        case DBTYPE_BOOL:
            length = sizeof(VARIANT_BOOL);
            if (v.kind != FieldView::Kind::Integer) {
                return DBSTATUS_E_CANTCONVERTVALUE;
            }
            if (wantValue) {
                // Any nonzero number becomes VARIANT_TRUE, which is -1 and not 1.
                store(at, static_cast<VARIANT_BOOL>(v.integer != 0 ? VARIANT_TRUE : VARIANT_FALSE));
            }
            return DBSTATUS_S_OK;
        case DBTYPE_R4:
        case DBTYPE_R8: {
            length = b.wType == DBTYPE_R4 ? sizeof(float) : sizeof(double);
            double d = 0;
            if (v.kind == FieldView::Kind::Real) {
                d = v.real;
            } else if (v.kind == FieldView::Kind::Integer) {
                // A double holds whole numbers exactly up to 2^53; larger ones are rounded to the
                // nearest double without an error status.
                d = static_cast<double>(v.integer);
            } else {
                return DBSTATUS_E_CANTCONVERTVALUE;
            }
            if (b.wType == DBTYPE_R4) {
                // Only finite values can overflow: 1e39 is above the float maximum of about 3.4e38
                // and is refused, whereas infinities and NaN pass through as they are.
                if (std::isfinite(d) &&
                    std::fabs(d) > static_cast<double>(std::numeric_limits<float>::max())) {
                    return DBSTATUS_E_DATAOVERFLOW;
                }
                if (wantValue) {
                    store(at, static_cast<float>(d));
                }
            } else if (wantValue) {
                store(at, d);
            }
            return DBSTATUS_S_OK;
        }
        case DBTYPE_WSTR: {
            if (v.kind != FieldView::Kind::Text) {
                return DBSTATUS_E_CANTCONVERTVALUE;
            }
            // The length is the full text in bytes, without the terminator, even when the copy
            // below is cut. The caller can thus tell how large a buffer would have been enough.
            length = v.text.size() * sizeof(wchar_t);
            if (!wantValue) {
                return DBSTATUS_S_OK;
            }
            // There is no room even for the terminator, so nothing is written. This also spares
            // the subtraction below from wrapping around at zero.
            if (b.cbMaxLen < sizeof(wchar_t)) {
                return DBSTATUS_S_TRUNCATED;
            }
            // One character is set aside for the terminator. With "Pump1" and cbMaxLen 8, room is
            // 3: "Pum" and a NUL are written, the length is 10 and the status is truncated. With
            // cbMaxLen 12 all five characters fit.
            const std::size_t room = b.cbMaxLen / sizeof(wchar_t) - 1;
            const std::size_t chars = std::min(room, v.text.size());
            std::memcpy(at, v.text.data(), chars * sizeof(wchar_t));
            static_cast<wchar_t*>(at)[chars] = L'\0';
            return chars < v.text.size() ? DBSTATUS_S_TRUNCATED : DBSTATUS_S_OK;
        }
        case DBTYPE_BSTR: {
            // The length of a BSTR binding is that of the pointer, not of the text, which carries
            // its own length.
            length = sizeof(BSTR);
            if (v.kind != FieldView::Kind::Text) {
                return DBSTATUS_E_CANTCONVERTVALUE;
            }
            if (wantValue) {
                // The caller gets its own string on every call and frees it with SysFreeString.
                // Passing the length keeps any NUL inside the text.
                BSTR copy = SysAllocStringLen(v.text.data(), static_cast<UINT>(v.text.size()));
                if (copy == nullptr) {
                    throw std::bad_alloc();
                }
                store(at, copy);
            }
            return DBSTATUS_S_OK;
        }
        case DBTYPE_DBTIMESTAMP:
        case DBTYPE_DATE:
        case DBTYPE_FILETIME: {
            if (v.kind != FieldView::Kind::DateTime) {
                return DBSTATUS_E_CANTCONVERTVALUE;
            }
            if (b.wType == DBTYPE_DATE) {
                length = sizeof(DATE);
                if (wantValue) {
                    store(at, otime::toDate(v.integer));
                }
                return DBSTATUS_S_OK;
            }
            if (b.wType == DBTYPE_FILETIME) {
                length = sizeof(FILETIME);
                // The conversion gives no value when it cannot express the instant, and that
                // becomes an overflow status. It runs before wantValue is tested, so a binding
                // without the value part still learns of it.
                const std::optional<FILETIME> t = otime::toFileTime(v.integer);
                if (!t) {
                    return DBSTATUS_E_DATAOVERFLOW;
                }
                if (wantValue) {
                    store(at, *t);
                }
                return DBSTATUS_S_OK;
            }
            length = sizeof(DBTIMESTAMP);
            const std::optional<DBTIMESTAMP> t = otime::toTimestamp(v.integer);
            if (!t) {
                return DBSTATUS_E_DATAOVERFLOW;
            }
            if (wantValue) {
                store(at, *t);
            }
            return DBSTATUS_S_OK;
        }
        default:
            // Not reached through an accessor made by CreateAccessor, since check() refuses the
            // types without a case above. A type newly allowed by written() needs its case here as
            // well.
            return DBSTATUS_E_CANTCONVERTVALUE;
    }
}

// A set of bindings that check() has accepted for this rowset's columns. The first reference
// belongs to the caller of CreateAccessor; ReleaseAccessor removes the entry when the last one
// goes.
struct Accessor {
    std::vector<DBBINDING> bindings;
    DBREFCOUNT references = 1;
};

// A copied row that the caller holds by its handle. It starts with one reference, owned by the
// caller of GetNextRows, and goes when ReleaseRows takes the last.
struct HeldRow {
    Row values;
    DBREFCOUNT references = 1;
};

// Serves one query result in two independent steps. GetNextRows moves through the record set and
// puts copies into held_ under new handles; GetData then combines a held row with an accessor and
// never touches the record set. Bindings are checked once, in CreateAccessor, and GetData relies
// on that for its column index. Handles, both of rows and of accessors, are keys into maps and not
// pointers, so an unknown one is recognised and refused.
class Rowset final : public ComObject<IRowset, IAccessor, IColumnsInfo, ISupportErrorInfo> {
  public:
    Rowset(Catalog::Result result, std::shared_ptr<Catalog> catalog, QString source)
        : catalog_(std::move(catalog)),
          columns_(std::move(result.columns)),
          rows_(std::move(result.rows)),
          source_(std::move(source)) {}

    // IRowset

    HRESULT STDMETHODCALLTYPE GetNextRows(HCHAPTER, DBROWOFFSET offset, DBROWCOUNT count,
                                          DBCOUNTITEM* obtained, HROW** handles) override {
        if (obtained == nullptr || handles == nullptr) {
            return E_INVALIDARG;
        }
        *obtained = 0;
        // The record set is only walked forwards here, so negative offsets and counts are refused
        // before it moves. Going back is possible only to the start, with RestartPosition.
        if (offset < 0) {
            return DB_E_CANTSCROLLBACKWARDS;
        }
        if (count < 0) {
            return DB_E_CANTFETCHBACKWARDS;
        }
        return guarded(IID_IRowset, source_, E_FAIL, [&]() -> HRESULT {
            // The offset counts from the current position, not from the start. Skipping past the
            // end leaves the record set there and reports the end with no rows obtained.
            for (DBROWOFFSET skipped = 0; skipped < offset; ++skipped) {
                if (rows_->eof()) {
                    return DB_S_ENDOFROWSET;
                }
                rows_->moveNext();
            }
            std::vector<Row> fetched;
            while (static_cast<DBROWCOUNT>(fetched.size()) < count && !rows_->eof()) {
                fetched.push_back(copyRow());
                rows_->moveNext();
            }
            if (fetched.empty()) {
                // Asking for no rows succeeds, even at the end; the handle array is then neither
                // allocated nor touched.
                return count == 0 ? S_OK : DB_S_ENDOFROWSET;
            }
            // A caller may pass its own array, which must have room for count handles. Otherwise
            // one is allocated for the rows actually fetched, and the caller frees it with
            // CoTaskMemFree.
            if (*handles == nullptr) {
                *handles = static_cast<HROW*>(CoTaskMemAlloc(fetched.size() * sizeof(HROW)));
                if (*handles == nullptr) {
                    return E_OUTOFMEMORY;
                }
            }
            for (Row& row : fetched) {
                const HROW handle = nextRow_++;
                held_.emplace(handle, HeldRow{std::move(row), 1});
                (*handles)[(*obtained)++] = handle;
            }
            // Fewer rows than asked for means the end was met. With count 10 and 4 rows left, this
            // call gives 4 handles and DB_S_ENDOFROWSET, and the next gives none with the same
            // code.
            return static_cast<DBROWCOUNT>(*obtained) < count ? DB_S_ENDOFROWSET : S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE AddRefRows(DBCOUNTITEM count, const HROW handles[], DBREFCOUNT references[],
                                         DBROWSTATUS statuses[]) override {
        return changeRows(count, handles, references, statuses, +1);
    }

    HRESULT STDMETHODCALLTYPE ReleaseRows(DBCOUNTITEM count, const HROW handles[], DBROWOPTIONS[],
                                          DBREFCOUNT references[], DBROWSTATUS statuses[]) override {
        return changeRows(count, handles, references, statuses, -1);
    }

    HRESULT STDMETHODCALLTYPE RestartPosition(HCHAPTER) override {
        return guarded(IID_IRowset, source_, E_FAIL, [&] {
            // Rows already held stay valid, as they are copies. Rows fetched again get new
            // handles, so one record can be held twice under different handles.
            rows_->moveFirst();
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE GetData(HROW handle, HACCESSOR accessor, void* data) override {
        const auto row = held_.find(handle);
        if (row == held_.end()) {
            return DB_E_BADROWHANDLE;
        }
        const auto found = accessors_.find(accessor);
        if (found == accessors_.end()) {
            return DB_E_BADACCESSORHANDLE;
        }
        const std::vector<DBBINDING>& bindings = found->second.bindings;
        // An accessor without bindings writes nothing, so only then may the buffer be null.
        if (data == nullptr && !bindings.empty()) {
            return E_INVALIDARG;
        }
        return guarded(IID_IRowset, source_, E_FAIL, [&] {
            std::size_t errors = 0;
            auto* bytes = static_cast<BYTE*>(data);
            for (const DBBINDING& b : bindings) {
                DBLENGTH length = 0;
                const DBSTATUS status = put(row->second.values[b.iOrdinal - 1], b, bytes, length);
                // Nulls and cut texts count as delivered. Other statuses are failures of a single
                // binding, and the loop goes on so that the remaining values are still written.
                if (status != DBSTATUS_S_OK && status != DBSTATUS_S_ISNULL &&
                    status != DBSTATUS_S_TRUNCATED) {
                    ++errors;
                }
                if ((b.dwPart & DBPART_STATUS) != 0) {
                    store(bytes + b.obStatus, status);
                }
                if ((b.dwPart & DBPART_LENGTH) != 0) {
                    store(bytes + b.obLength, length);
                }
            }
            // Must come before the comparison below: with no bindings both counts are 0, and an
            // empty accessor would be reported as a total failure.
            if (errors == 0) {
                return S_OK;
            }
            return errors == bindings.size() ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
        });
    }

    // IAccessor

    HRESULT STDMETHODCALLTYPE CreateAccessor(DBACCESSORFLAGS flags, DBCOUNTITEM count,
                                             const DBBINDING bindings[], DBLENGTH, HACCESSOR* accessor,
                                             DBBINDSTATUS statuses[]) override {
        if (accessor == nullptr || (count > 0 && bindings == nullptr)) {
            return E_INVALIDARG;
        }
        *accessor = DB_NULL_HACCESSOR;
        // Accessors here only describe row data in the caller's own buffer; those for parameters
        // or for passing by reference are refused.
        if ((flags & DBACCESSOR_ROWDATA) == 0 ||
            (flags & (DBACCESSOR_PARAMETERDATA | DBACCESSOR_PASSBYREF)) != 0) {
            return DB_E_BADACCESSORFLAGS;
        }
        return guarded(IID_IAccessor, source_, E_FAIL, [&] {
            bool failed = false;
            // Goes through all bindings even after a bad one, so that the caller gets a status for
            // each. The accessor is made only when every binding passed.
            for (DBCOUNTITEM i = 0; i < count; ++i) {
                const DBBINDSTATUS status = check(bindings[i]);
                failed = failed || status != DBBINDSTATUS_OK;
                if (statuses != nullptr) {
                    statuses[i] = status;
                }
            }
            if (failed) {
                return DB_E_ERRORSOCCURRED;
            }
            const HACCESSOR handle = nextAccessor_++;
            accessors_.emplace(handle, Accessor{std::vector<DBBINDING>(bindings, bindings + count), 1});
            *accessor = handle;
            return S_OK;
        });
    }

    HRESULT STDMETHODCALLTYPE AddRefAccessor(HACCESSOR accessor, DBREFCOUNT* references) override {
        const auto found = accessors_.find(accessor);
        if (found == accessors_.end()) {
            return DB_E_BADACCESSORHANDLE;
        }
        ++found->second.references;
        if (references != nullptr) {
            *references = found->second.references;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE ReleaseAccessor(HACCESSOR accessor, DBREFCOUNT* references) override {
        const auto found = accessors_.find(accessor);
        if (found == accessors_.end()) {
            return DB_E_BADACCESSORHANDLE;
        }
        // The count is taken out before the erase, which would leave `found` dangling.
        const DBREFCOUNT left = --found->second.references;
        if (left == 0) {
            accessors_.erase(found);
        }
        if (references != nullptr) {
            *references = left;
        }
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetBindings(HACCESSOR accessor, DBACCESSORFLAGS* flags, DBCOUNTITEM* count,
                                          DBBINDING** bindings) override {
        if (flags == nullptr || count == nullptr || bindings == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        *bindings = nullptr;
        const auto found = accessors_.find(accessor);
        if (found == accessors_.end()) {
            return DB_E_BADACCESSORHANDLE;
        }
        // The caller gets a copy of the bindings to free with CoTaskMemFree. The flags need no
        // record of their own, because CreateAccessor accepts nothing but row data accessors.
        const std::vector<DBBINDING>& held = found->second.bindings;
        *flags = DBACCESSOR_ROWDATA;
        if (held.empty()) {
            return S_OK;
        }
        *bindings = static_cast<DBBINDING*>(CoTaskMemAlloc(held.size() * sizeof(DBBINDING)));
        if (*bindings == nullptr) {
            return E_OUTOFMEMORY;
        }
        std::copy(held.begin(), held.end(), *bindings);
        *count = held.size();
        return S_OK;
    }

    // IColumnsInfo

    HRESULT STDMETHODCALLTYPE GetColumnInfo(DBORDINAL* count, DBCOLUMNINFO** info, OLECHAR** names) override {
        if (count == nullptr || info == nullptr || names == nullptr) {
            return E_INVALIDARG;
        }
        *count = 0;
        *info = nullptr;
        *names = nullptr;
        if (columns_.empty()) {
            return S_OK;
        }
        // All names share one block, each with its terminator: "State" and "Ms" need 6 + 3 = 9
        // characters. The caller receives that block and the array as two allocations and frees
        // both.
        std::size_t chars = 0;
        for (const Column& c : columns_) {
            chars += static_cast<std::size_t>(c.name.size()) + 1;
        }
        auto* out = static_cast<DBCOLUMNINFO*>(CoTaskMemAlloc(columns_.size() * sizeof(DBCOLUMNINFO)));
        auto* text = static_cast<OLECHAR*>(CoTaskMemAlloc(chars * sizeof(OLECHAR)));
        if (out == nullptr || text == nullptr) {
            // Either allocation may have succeeded alone; CoTaskMemFree ignores a null pointer, so
            // both can be passed.
            CoTaskMemFree(out);
            CoTaskMemFree(text);
            return E_OUTOFMEMORY;
        }
        OLECHAR* next = text;
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const Column& c = columns_[i];
            OLECHAR* name = next;
            // toWCharArray writes no terminator and returns the number of characters written,
            // which puts `next` where the NUL belongs.
            next += c.name.toWCharArray(name);
            *next++ = L'\0';
            DBCOLUMNINFO& d = out[i];
            d = DBCOLUMNINFO{};
            d.pwszName = name;
            d.iOrdinal = i + 1;
            // Every column is declared nullable, since put() can answer any of them with a null.
            d.dwFlags = DBCOLUMNFLAGS_ISNULLABLE | DBCOLUMNFLAGS_MAYBENULL |
                        (fixedLength(c.type) ? DBCOLUMNFLAGS_ISFIXEDLENGTH : 0);
            // Texts have no known upper length, which is expressed by all bits set.
            d.ulColumnSize = fixedLength(c.type) ? fixedSize(c.type) : ~DBLENGTH{0};
            d.wType = c.type;
            d.bPrecision = static_cast<BYTE>(~0);
            d.bScale = static_cast<BYTE>(~0);
            d.columnid.eKind = DBKIND_NAME;
            d.columnid.uName.pwszName = name;
        }
        *count = columns_.size();
        *info = out;
        *names = text;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE MapColumnIDs(DBORDINAL count, const DBID ids[], DBORDINAL ordinals[]) override {
        if (count > 0 && (ids == nullptr || ordinals == nullptr)) {
            return E_INVALIDARG;
        }
        DBORDINAL found = 0;
        for (DBORDINAL i = 0; i < count; ++i) {
            // Set first, so that an identifier which is not a name, or matches no column, keeps
            // this answer when the loop moves on.
            ordinals[i] = DB_INVALIDCOLUMN;
            if (ids[i].eKind != DBKIND_NAME || ids[i].uName.pwszName == nullptr) {
                continue;
            }
            const QString name = QString(reinterpret_cast<const QChar*>(ids[i].uName.pwszName),
                                         static_cast<qsizetype>(std::wcslen(ids[i].uName.pwszName)));
            // Names are compared without regard to case, and the first match wins when two columns
            // share a name. Ordinals start at 1.
            for (std::size_t c = 0; c < columns_.size(); ++c) {
                if (columns_[c].name.compare(name, Qt::CaseInsensitive) == 0) {
                    ordinals[i] = c + 1;
                    ++found;
                    break;
                }
            }
        }
        // Also covers a count of 0. Of three names, two matches give DB_S_ERRORSOCCURRED and none
        // gives DB_E_ERRORSOCCURRED.
        if (found == count) {
            return S_OK;
        }
        return found > 0 ? DB_S_ERRORSOCCURRED : DB_E_ERRORSOCCURRED;
    }

    HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
        return IsEqualIID(iid, IID_IRowset) || IsEqualIID(iid, IID_IAccessor) ||
                       IsEqualIID(iid, IID_IColumnsInfo)
                   ? S_OK
                   : S_FALSE;
    }

  protected:
    // The casts matter: each interface is a separate base with its own address inside the object,
    // so a bare `this` would not do for the void pointer. IUnknown is answered with the same
    // pointer every time, because COM compares those to tell whether two interfaces belong to one
    // object.
    void* find(REFIID iid) override {
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IRowset)) {
            return static_cast<IRowset*>(this);
        }
        if (IsEqualIID(iid, IID_IAccessor)) {
            return static_cast<IAccessor*>(this);
        }
        if (IsEqualIID(iid, IID_IColumnsInfo)) {
            return static_cast<IColumnsInfo*>(this);
        }
        if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
            return static_cast<ISupportErrorInfo*>(this);
        }
        return nullptr;
    }

  private:
    // The ordinal is tested first because the type test below uses it as an index. GetData later
    // does the same without a test of its own. Ordinal 0 is refused, as columns count from 1.
    DBBINDSTATUS check(const DBBINDING& b) const {
        if (b.iOrdinal < 1 || b.iOrdinal > columns_.size()) {
            return DBBINDSTATUS_BADORDINAL;
        }
        if ((b.dwPart & (DBPART_VALUE | DBPART_LENGTH | DBPART_STATUS)) == 0 ||
            b.dwMemOwner != DBMEMOWNER_CLIENTOWNED) {
            return DBBINDSTATUS_BADBINDINFO;
        }
        if ((b.wType & (DBTYPE_BYREF | DBTYPE_ARRAY | DBTYPE_VECTOR)) != 0 ||
            !convertible(columns_[b.iOrdinal - 1].type, b.wType)) {
            return DBBINDSTATUS_UNSUPPORTEDCONVERSION;
        }
        return DBBINDSTATUS_OK;
    }

    // The record set's current row, copied. Texts keep a byte-order mark at their start.
    Row copyRow() const {
        Row row(columns_.size());
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            const FieldView f = rows_->fieldView(static_cast<int>(i));
            Value& v = row[i];
            v.kind = f.kind;
            v.integer = f.integer;
            v.real = f.real;
            if (f.kind == FieldView::Kind::Text) {
                // Stateless, so that each text is decoded by itself. Without ConvertInitialBom the
                // decoder would drop a leading byte-order mark.
                QStringDecoder decode(QStringConverter::Utf8, QStringConverter::Flag::Stateless |
                                                                  QStringConverter::Flag::ConvertInitialBom);
                v.text = QString(decode(f.text)).toStdWString();
            }
        }
        return row;
    }

    // Shared by AddRefRows (by = +1) and ReleaseRows (by = -1). A bad handle does not stop the
    // loop; it gets an invalid status and a count of 0, and the others are still changed.
    HRESULT changeRows(DBCOUNTITEM count, const HROW handles[], DBREFCOUNT references[],
                       DBROWSTATUS statuses[], int by) {
        if (count > 0 && handles == nullptr) {
            return E_INVALIDARG;
        }
        DBCOUNTITEM bad = 0;
        for (DBCOUNTITEM i = 0; i < count; ++i) {
            const auto row = held_.find(handles[i]);
            DBREFCOUNT left = 0;
            DBROWSTATUS status = DBROWSTATUS_S_OK;
            if (row == held_.end()) {
                ++bad;
                status = DBROWSTATUS_E_INVALID;
            } else {
                // Handles are taken in order, so duplicates act one after another. Releasing a row
                // with one reference twice in a single call removes it the first time and reports
                // the second as invalid, giving DB_S_ERRORSOCCURRED.
                left = by > 0 ? ++row->second.references : --row->second.references;
                if (left == 0) {
                    held_.erase(row);
                }
            }
            if (references != nullptr) {
                references[i] = left;
            }
            if (statuses != nullptr) {
                statuses[i] = status;
            }
        }
        if (bad == 0) {
            return S_OK;
        }
        return bad == count ? DB_E_ERRORSOCCURRED : DB_S_ERRORSOCCURRED;
    }

    // Has to stay declared before rows_: members are destroyed in reverse order, so the record set
    // goes before the catalog it reads from.
    std::shared_ptr<Catalog> catalog_;  // what the record set reads stays open while it lives
    std::vector<Column> columns_;
    std::unique_ptr<bl::report::RecordSet> rows_;
    QString source_;
    std::map<HROW, HeldRow> held_;
    // Counts up from 1 and is not reset by RestartPosition, so 0 is never given out first and a
    // released handle is not soon taken for a newer row.
    HROW nextRow_ = 1;
    std::map<HACCESSOR, Accessor> accessors_;
    HACCESSOR nextAccessor_ = 1;
};

}  // namespace

HRESULT createRowset(Catalog::Result result, std::shared_ptr<Catalog> catalog, QString source, REFIID iid,
                     void** out) {
    // The error is reported for ICommand, since it is the command that asks for the rowset and its
    // caller who looks for the error object.
    if (!result.rows) {
        return setError(E_FAIL, QStringLiteral("The query gave no result"), IID_ICommand, source);
    }
    // A new Rowset starts with no references. handOut() holds one while it asks for the interface,
    // so the object deletes itself if `iid` is not supported.
    return handOut(new Rowset(std::move(result), std::move(catalog), std::move(source)), iid, out);
}

}  // namespace bl::station::oledb
