/*
 * Turns a connection string into an open archive connection and runs query texts on it, one result
 * set at a time. The string is cut into parts, its provider name picks a registered factory, and
 * the connection that factory makes answers the queries. A connection must be opened before a
 * query is run, and each new query ends the result set before it.
 */
#include "report/ArchiveChannel.h"

#include <QStringList>

namespace bl::report {

FieldView RecordSet::fieldView(int position) const {
    const FieldValue value = field(position);
    FieldView view;
    if (const auto* n = std::get_if<qint64>(&value)) {
        view.kind = FieldView::Kind::Integer;
        view.integer = *n;
    } else if (const auto* d = std::get_if<double>(&value)) {
        view.kind = FieldView::Kind::Real;
        view.real = *d;
    } else if (const auto* t = std::get_if<QDateTime>(&value); t != nullptr && t->isValid()) {
        view.kind = FieldView::Kind::DateTime;
        view.integer = t->toMSecsSinceEpoch();
    } else if (!std::holds_alternative<std::monostate>(value)) {
        // An invalid date-time also lands here: it is no QString, so s is null and the text is
        // empty.
        const auto* s = std::get_if<QString>(&value);
        // The view only points at bytes, and value dies on return, so the UTF-8 copy is kept per
        // position.
        QByteArray& text = texts_[position];
        text = s != nullptr ? s->toUtf8() : QByteArray();
        view.kind = FieldView::Kind::Text;
        view.text = text;
    }
    return view;
}

ConnectionString ConnectionString::parse(const QString& text) {
    ConnectionString parts;
    parts.text = text;
    for (const QString& item : text.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        // Only the first '=' divides, so "Catalog=A=B" gives the value "A=B"; of a repeated key
        // the last value stays.
        const qsizetype eq = item.indexOf(QLatin1Char('='));
        if (eq < 0) {
            continue;
        }
        const QString key = item.left(eq).trimmed();
        const QString value = item.mid(eq + 1).trimmed();
        if (key.compare(QLatin1String("Provider"), Qt::CaseInsensitive) == 0) {
            parts.provider = value;
        } else if (key.compare(QLatin1String("Data Source"), Qt::CaseInsensitive) == 0) {
            parts.dataSource = value;
        } else if (key.compare(QLatin1String("Catalog"), Qt::CaseInsensitive) == 0) {
            parts.catalog = value;
        }
    }
    return parts;
}

void ProviderRegistry::add(const QString& progId, ProviderFactory factory) {
    // Keys are lower-cased here and in open(), so case does not matter; adding the same ProgID
    // again replaces its factory.
    factories_.emplace(progId.toLower(), std::move(factory));
}

std::unique_ptr<ArchiveConnection> ProviderRegistry::open(const ConnectionString& where) const {
    const auto found = factories_.constFind(where.provider.toLower());
    if (found == factories_.constEnd()) {
        throw ArchiveError(QStringLiteral("Provider cannot be found. It may not be properly installed (%1).")
                               .arg(where.provider)
                               .toStdString());
    }
    return (*found)(where);
}

QString ArchiveConnectionString(const QString& archiveCatalog) {
    return QStringLiteral("Provider=WinCCOLEDBProvider.1;Data Source=.\\WinCC;Catalog=") + archiveCatalog +
           QStringLiteral("R;");
}

void ArchiveChannel::close() {
    // The result set goes first, while the connection it came from still exists.
    result_.reset();
    connection_.reset();
}

void ArchiveChannel::reopen(const QString& connectionString) {
    close();
    // If this throws, connection_ stays null and execute() refuses until a later reopen succeeds.
    connection_ = providers_.open(ConnectionString::parse(connectionString));
}

RecordSet& ArchiveChannel::execute(const QString& queryText) {
    if (!connection_) {
        throw ArchiveError("Operation is not allowed when the object is closed.");
    }
    // References returned earlier end here, and a failing query leaves no old rows behind.
    result_.reset();
    result_ = connection_->execute(queryText);
    if (!result_) {
        throw ArchiveError("Recordset is not open");
    }
    return *result_;
}

}  // namespace bl::report
