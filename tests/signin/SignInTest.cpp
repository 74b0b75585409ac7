// The sign-in's own pieces: the endpoints' JSON replies read as the program reads them, and the
// file that keeps the refresh token (a link is never followed, one size limit for saving and
// reading, a file others may read is told).
#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <QFile>
#include <QTemporaryDir>
#include <string>

#include "net/MailError.h"
#include "signin/EndpointReplies.h"
#include "signin/TokenFile.h"

using namespace bl::signin;
using bl::net::MailError;
using bl::net::MailFailure;

namespace {

// Gives the body a 200 status, so that what the parsers make of a reply in these tests depends on
// its JSON alone.
HttpsReply ok(const std::string& body) {
    return HttpsReply{200, "OK", body};
}

// A lifetime may come as a JSON number or as a string, and kMaxSeconds caps both. The two long
// strings part at the 64-bit limit: 9000000000000 still fits and is cut to the cap, while
// 99999999999999999999 is above 2^63 - 1 (about 9.2e18), does not convert and leaves the lifetime
// empty.
TEST(TokenReplies, LifetimesAreReadWithinAYear) {
    const struct {
        const char* name;
        std::string body;
        std::optional<qint64> expiresIn;
    } rows[] = {
        {"a number", R"({"access_token":"a","expires_in":3599})", 3599},
        {"a string, as some endpoints write it", R"({"access_token":"a","expires_in":"3600"})", 3600},
        {"a fraction is cut", R"({"access_token":"a","expires_in":59.9})", 59},
        {"1e300 is a year, not undefined behaviour", R"({"access_token":"a","expires_in":1e300})",
         kMaxSeconds},
        {"a string beyond 64 bits is no number",
         R"({"access_token":"a","expires_in":"99999999999999999999"})", std::nullopt},
        {"a long string is a year", R"({"access_token":"a","expires_in":"9000000000000"})", kMaxSeconds},
        {"negative is no lifetime", R"({"access_token":"a","expires_in":-5})", std::nullopt},
        {"absent", R"({"access_token":"a"})", std::nullopt},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        const TokenReply reply = parseTokenReply(ok(row.body));
        // The token must be granted in every row, also where the lifetime is negative, unreadable
        // or absent: a bad expires_in costs only the lifetime, not the access token beside it.
        EXPECT_TRUE(reply.granted()) << reply.description;
        EXPECT_EQ(reply.expiresInSeconds, row.expiresIn);
    }
}

TEST(TokenReplies, DeviceCodesLackingAFieldAreRefusalsOfTheEndpoint) {
    // The complete reply comes first, so that the refusals below are due to what each body lacks.
    // Its interval of 1e300 must come out as kMaxSeconds, the same cap as for token lifetimes.
    const std::string whole =
        R"({"device_code":"dc","user_code":"U","verification_uri":"https://x/d","expires_in":600,"interval":1e300})";
    const DeviceCode code = parseDeviceCode(ok(whole));
    EXPECT_EQ(code.deviceCode, "dc");
    EXPECT_EQ(code.intervalSeconds, kMaxSeconds);

    // In turn: no device_code, no expires_in, and a body that is no JSON at all. All three must
    // end in the same kind of error.
    for (const std::string& body :
         {std::string(R"({"user_code":"U","verification_uri":"https://x/d","expires_in":600})"),
          std::string(R"({"device_code":"dc","user_code":"U","verification_uri":"https://x/d"})"),
          std::string("not json")}) {
        SCOPED_TRACE(body);
        try {
            parseDeviceCode(ok(body));
            ADD_FAILURE() << "accepted";
        } catch (const MailError& e) {
            // The endpoint answered: `Brisklane --authorize` must not call it a lost connection.
            EXPECT_EQ(e.kind(), MailFailure::Refused);
        }
    }
}

// Each test gets its own fixture object and with it a new empty directory, so no token file or
// link carries over from one test to the next.
class TokenFile : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(dir.isValid()); }
    QString path(const char* name) const { return dir.filePath(QString::fromLatin1(name)); }
    // A failed assertion here leaves only this function, not the test that called it. The bytes
    // are on disk when it returns, because the destructor of QFile closes the file.
    static void write(const QString& file, const QByteArray& bytes) {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(bytes);
    }
    // Turns the outcome of a read into text: the error's message, or "read" when no MailError
    // came. "read" contains none of the messages searched for, so an unexpected success fails the
    // caller's check.
    static std::string readError(const QString& file) {
        try {
            readRefreshToken(file);
        } catch (const MailError& e) {
            EXPECT_EQ(e.kind(), MailFailure::NoToken);
            return e.what();
        }
        return "read";
    }
    QTemporaryDir dir;
};

TEST_F(TokenFile, ALinkAtTheTokensPlaceIsNeverFollowed) {
    // Anything the program may read would otherwise go to the token endpoint as a refresh token.
    const QString secret = path("other-file");
    // The text is easy to recognise, so the last check can tell whether any of the file's content
    // slipped into the error message.
    write(secret, "first line of some other file\n");
    const QString token = path("Brisklane.token");
#ifdef _WIN32
    GTEST_SKIP() << "a symbolic link on Windows needs a privilege a user has not by default "
                    "(QFile::link makes a shell shortcut, an ordinary file)";
#else
    ASSERT_EQ(::symlink(QFile::encodeName(secret).constData(), QFile::encodeName(token).constData()), 0);
#endif
    const std::string error = readError(token);
    EXPECT_NE(error.find("символьная ссылка"), std::string::npos) << error;
    EXPECT_EQ(error.find("first line"), std::string::npos);
}

TEST_F(TokenFile, OneSizeLimitForSavingAndReading) {
    const QString file = path("Brisklane.token");
    // The largest token that fits is saved and read back whole.
    const std::string largest(std::size_t(kMaxTokenFile - 1), 't');
    saveRefreshToken(file, largest);
    EXPECT_EQ(readRefreshToken(file), largest);
    // One byte more is refused before anything is written: the file keeps the token it had.
    try {
        saveRefreshToken(file, largest + "t");
        ADD_FAILURE() << "saved a token that could not be read back";
    } catch (const MailError& e) {
        EXPECT_NE(std::string(e.what()).find("64 КБ"), std::string::npos) << e.what();
    }
    EXPECT_EQ(readRefreshToken(file), largest);
    // No file.new may stay beside the token, neither from the save that succeeded nor from the
    // refused one.
    EXPECT_FALSE(QFile::exists(file + ".new"));
}

TEST_F(TokenFile, PermissionsBeyondTheOwnerAreTold) {
    const QString file = path("Brisklane.token");
    saveRefreshToken(file, "rt-1");
    EXPECT_FALSE(readableByOthers(file));
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no mode bits: the file is saved with an access list for its user "
                    "alone, and readableByOthers tells nothing else";
#else
    // 0640 and 0660 let the group read, 0604 lets everybody else. 0700 must not be told although
    // it differs from a plain 0600, since its extra bit belongs to the owner: only the group's and
    // the others' bits count.
    for (const mode_t mode : {0640, 0604, 0660, 0700}) {
        SCOPED_TRACE(mode);
        ASSERT_EQ(::chmod(QFile::encodeName(file).constData(), mode), 0);
        EXPECT_EQ(readableByOthers(file), mode != 0700);
    }
#endif
}

}  // namespace
