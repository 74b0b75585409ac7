#include "shell/EventLogPresenter.h"

#include "base/LogText.h"

namespace bl::shell {

namespace {

// Long enough for any box the program shows; an outside text (a path, a provider's error) is
// what could make one longer.
constexpr qsizetype kLongestText = 2000;

}  // namespace

QString EventLogPresenter::eventText(const QString& boxText) {
    return QStringLiteral(": ") + bl::printableLine(boxText, kLongestText);
}

void EventLogPresenter::showError(QWidget* /*parent*/, const QString& /*title*/, const QString& text,
                                  std::function<void()> closed) {
    log_.append(eventText(text));
    if (closed) {
        closed();
    }
}

}  // namespace bl::shell
