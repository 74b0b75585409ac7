// The spool keeps every request ever answered, and the report and SMTP ticks look for the first
// waiting one every minute: what such a look holds at once must not grow with the answered ones,
// or months of requests would raise the program's memory tick by tick. Counted here as the
// objects alive at once during the look: this program counts every operator new and delete (Qt
// makes the information of each directory entry with it).
#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <new>

#include "spool/Spool.h"

namespace {

std::atomic<long> gLive{0};
std::atomic<long> gPeak{0};

// The most objects alive at once while `look` runs, beyond those alive before it.
long peakObjectsDuring(const std::function<void()>& look) {
    const long before = gLive.load();
    gPeak.store(before);
    look();
    return gPeak.load() - before;
}

}  // namespace

void* operator new(std::size_t size) {
    void* p = std::malloc(size == 0 ? 1 : size);
    if (p == nullptr)
        throw std::bad_alloc();
    const long live = ++gLive;
    long peak = gPeak.load();
    while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
    }
    return p;
}

void operator delete(void* p) noexcept {
    if (p != nullptr) {
        --gLive;
        std::free(p);
    }
}

void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using bl::spool::RequestState;

// A spool of `answered` Sent requests, one a minute, beside two Pending and two Reported ones.
void makeSpool(const QString& dir, int answered) {
    const QDateTime first(QDate(2011, 3, 1), QTime(0, 0));
    for (int i = 0; i < answered; ++i)
        ASSERT_TRUE(
            QDir().mkdir(dir + u'/' + bl::spool::MailRequestName(RequestState::Sent, first.addSecs(60 * i))));
    for (const RequestState state : {RequestState::Pending, RequestState::Reported}) {
        for (int i = 0; i < 2; ++i)
            ASSERT_TRUE(QDir().mkdir(dir + u'/' +
                                     bl::spool::MailRequestName(state, first.addDays(400).addSecs(60 * i))));
    }
}

TEST(SpoolListing, LookingForWaitingRequestsHoldsNoMoreForThousandsAnsweredThanForTen) {
    struct Look {
        const char* what;
        std::function<QStringList(const QString& dir)> run;
    };
    const auto first = [](const QString& dir, RequestState state) {
        return QStringList{bl::spool::FindFirstRequest(dir, state).value_or(QString())};
    };
    const Look looks[] = {
        {"FindFirstRequest Pending (report tick)",
         [&](const QString& dir) { return first(dir, RequestState::Pending); }},
        {"FindFirstRequest Reported (SMTP tick)",
         [&](const QString& dir) { return first(dir, RequestState::Reported); }},
        {"listRequests Reported (SMTP tick)",
         [](const QString& dir) { return bl::spool::listRequests(dir, RequestState::Reported); }},
    };
    QTemporaryDir few;
    QTemporaryDir many;
    ASSERT_TRUE(few.isValid() && many.isValid());
    makeSpool(few.path(), 10);
    makeSpool(many.path(), 3000);
    for (const Look& look : looks) {
        SCOPED_TRACE(look.what);
        QStringList fromFew;
        QStringList fromMany;
        const long forFew = peakObjectsDuring([&] { fromFew = look.run(few.path()); });
        const long forMany = peakObjectsDuring([&] { fromMany = look.run(many.path()); });
        // The same waiting requests found in both.
        EXPECT_FALSE(fromFew.value(0).isEmpty());
        EXPECT_EQ(fromFew, fromMany);
        EXPECT_GT(forFew, 0);
        EXPECT_LE(forMany, forFew + 8) << "objects alive at once: " << forFew
                                       << " beside 10 answered requests, " << forMany << " beside 3,000";
    }
}

}  // namespace
