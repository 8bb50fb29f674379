// Checks shared by every table of cases: exact streams and status, and the
// exact set of files a run leaves behind.
#pragma once

#include <concepts>
#include <functional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "expected_lines.h"
#include "scratch_dir.h"
#include "tool_runner.h"

// In an expected stream, "<m>" stands for one decimal number (a compressed
// size the suite learns from the written file or cannot know in advance).
constexpr const char* ANY_NUMBER = "<m>";

// Checks stdout, stderr and status; the texts are given with "\n" endings.
void expect_streams(const RunResult& run, const std::string& out, const std::string& err,
                    int status);

// Checks that the directory holds exactly `expected`, bytes and modes.
void expect_files(const ScratchDir& dir, const Snapshot& expected);

// A run that must fail with status 1 and leave every file as it was.
struct RefusalCase {
    std::string name;
    std::function<void(const ScratchDir&)> setup;
    std::vector<std::string> args;
    std::string err;
    std::string out = "";
    // Child adjustments; may depend on the directory (absolute paths for strace).
    std::function<ChildSetup(const ScratchDir&)> child = nullptr;
    // Why the case cannot run here, or an empty string.
    std::function<std::string()> unsupported = nullptr;
};

void run_refusal(const RefusalCase& refusal);

// Cases print as their names in test listings and failure messages. gtest looks for PrintTo
// only in the case type's own namespace, so a file whose cases sit in an unnamed namespace
// brings this one in there with `using ::PrintTo;`.
template <typename Case>
requires requires(const Case& c) {
    { c.name } -> std::convertible_to<std::string_view>;
}
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Test names for parameterised tables: each case's own name.
template <typename Info>
std::string case_name(const Info& info) {
    return info.param.name;
}
