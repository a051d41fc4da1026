// What a call printed on stdout (the "|" of each growth step, for instance), and stdout sent to
// stderr, where death tests look. Header-only; for GoogleTest programs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

inline std::string printed_by(const std::function<void()>& f)
{
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

#define TO_STDERR dup2(2, 1)
