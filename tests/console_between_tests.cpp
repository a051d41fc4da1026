// Every test starts with the console's line closed. The "|" growth marks that a test's labelling
// prints in this process leave the line open, and the fatal line of a later test's child would
// then begin with a newline of its own: a test would see the state an earlier one left.
#include <gtest/gtest.h>

#include <cstdio>

#include "base/console.h"

namespace {

class close_the_console_line : public testing::EmptyTestEventListener {
    void OnTestStart(const testing::TestInfo&) override
    {
        if (!console_line_open()) return;
        std::fflush(stdout);
        testing::internal::CaptureStdout();
        console_printf("\n");
        std::fflush(stdout);
        testing::internal::GetCapturedStdout();
    }
};

const bool registered = [] {
    testing::UnitTest::GetInstance()->listeners().Append(new close_the_console_line);
    return true;
}();

}  // namespace
