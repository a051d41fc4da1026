// What a call printed on stdout (the "|" of each growth step, for instance), and stdout sent to
// stderr, where death tests look. Header-only; for GoogleTest programs.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "base/console.h"

// The console's open-line state is the real standard output's again afterwards: what f printed
// went into the capture.
inline std::string printed_by(const std::function<void()>& f)
{
    const bool line_open = console_line_open();
    std::fflush(stdout);
    testing::internal::CaptureStdout();
    f();
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    console_set_line_open(line_open);
    return printed;
}

// What f returns, its printing (growth marks that no test reads) captured and dropped.
template <class F>
auto quietly(F&& f)
{
    decltype(f()) result{};
    printed_by([&] { result = f(); });
    return result;
}

#define TO_STDERR dup2(2, 1)
