/*
 * Keeps the first stop request's name and announces every request.
 */
#include "shell/StopSignals.h"

namespace bl::shell {

void StopSignals::arrived(const QString& name) {
    if (stopAsked_.isEmpty())
        stopAsked_ = name;
    emit received(name);
}

}  // namespace bl::shell
