#pragma once
// The header of a mail as the intake reads it: from the raw text that TOP or RETR gave, not through
// a parser that decodes encoded words field by field (which keeps blanks between adjacent words and
// breaks characters split across two words).
#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <optional>

namespace bl::mail {

class MailHeader {
  public:
    // Reads the header fields of `mail` up to its first empty line (the whole text when there is
    // none). Folded lines are unfolded; a line that is neither a field nor a continuation is passed
    // over.
    static MailHeader parse(const QByteArray& mail);

    // The unfolded value of the first field of that name (without regard to case), blanks around it
    // removed; nullopt when there is no such field.
    std::optional<QByteArray> field(const QByteArray& name) const;

    // Every field in its order in the mail: the name as written and the unfolded value.
    const QList<QPair<QByteArray, QByteArray>>& fields() const { return fields_; }

    // The Subject with its encoded words decoded; empty when there is none.
    QString subject() const;
    // The bare address of the From field: what stands between the first angle brackets outside
    // quotes and comments, otherwise the value without comments up to its first comma; empty when
    // there is no From field.
    QString senderAddress() const;
    // The Date as local time; nullopt when it is missing or unreadable.
    std::optional<QDateTime> date() const;

    // Where the body begins in the parsed text: just after the empty line (the text's size when
    // there is no body).
    qsizetype bodyOffset() const { return bodyOffset_; }

  private:
    QList<QPair<QByteArray, QByteArray>> fields_;
    qsizetype bodyOffset_ = 0;
};

}  // namespace bl::mail
