// A test that ran its cases but had to leave one out (it needs root, or the system would not
// set it up) passes and says what it left out: a line on standard output and the property
// "left_out" in the XML report. GTEST_SKIP after the cases would report the whole test skipped,
// as if none had run. Header-only; for GoogleTest programs.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

inline void left_out(const std::string& what)
{
    testing::Test::RecordProperty("left_out", what);
    std::printf("left out: %s\n", what.c_str());
    std::fflush(stdout);
}
