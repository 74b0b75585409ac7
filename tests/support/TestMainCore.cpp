// main() of the test programs that run Qt's event loop without a window.
#include <gtest/gtest.h>

#include <QCoreApplication>

#include "tests/support/TestProcess.h"

int main(int argc, char** argv) {
    test_support::prepareTestProcess(test_support::kTestZone);
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
