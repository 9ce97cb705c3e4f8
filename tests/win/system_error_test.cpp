/*
 * Checks that two Windows error codes come back as short English texts ready for use inside a
 * sentence.
 */
#include "win/system_error.h"

#include <gtest/gtest.h>

TEST(SystemMessage, EnglishTextWithoutTrailingFullStopOrLineBreak) {
    EXPECT_EQ(fix::win::SystemMessage(ERROR_FILE_NOT_FOUND), L"File not found");
    EXPECT_EQ(fix::win::SystemMessage(ERROR_ACCESS_DENIED), L"Access denied");
}
