// main() of the test programs that show the window: the application as the program makes it, named
// as the program is, and left running when a test closes its last window.
#include <gtest/gtest.h>

#include <QApplication>

#include "tests/support/TestProcess.h"

int main(int argc, char** argv) {
    test_support::prepareTestProcess(test_support::kTestZone);
    QApplication app(argc, argv);
    app.setApplicationName(QStringLiteral("Brisklane"));
    app.setQuitOnLastWindowClosed(false);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
