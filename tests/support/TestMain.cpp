// main() of the test programs that need no Qt application object.
#include <gtest/gtest.h>

#include "tests/support/TestProcess.h"

int main(int argc, char** argv) {
    test_support::prepareTestProcess(test_support::kTestZone);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
