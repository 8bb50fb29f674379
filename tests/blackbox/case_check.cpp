/*
 * Judges one run of the tool against expected text, status and directory contents. Expected
 * streams pass through console_text and are then compared by matches, which lets ANY_NUMBER stand
 * for a run of digits. run_refusal ties the pieces together: it snapshots the directory after
 * setup and requires the same snapshot after the run.
 */
#include "case_check.h"

#include <gtest/gtest.h>

#include <cctype>
#include <string_view>

namespace {

bool matches(std::string_view pattern, std::string_view actual) {
    const std::string_view hole = ANY_NUMBER;
    // Without a hole the texts must be equal. With one, the literal part before it must agree, at
    // least one digit must follow, and the rest is matched recursively: "a <m> b" against "a 12 b"
    // consumes "a ", then "12", and compares " b" with " b".
    size_t at = pattern.find(hole);
    if (at == std::string_view::npos)
        return pattern == actual;
    if (actual.substr(0, at) != pattern.substr(0, at))
        return false;
    size_t digits = at;
    while (digits < actual.size() && std::isdigit(static_cast<unsigned char>(actual[digits])))
        ++digits;
    if (digits == at)
        return false;
    return matches(pattern.substr(at + hole.size()), actual.substr(digits));
}

}  // namespace

void expect_streams(const RunResult& run, const std::string& out, const std::string& err,
                    int status) {
    EXPECT_FALSE(run.timed_out) << "the tool did not finish in time";
    EXPECT_EQ(run.status, status) << "stdout: " << run.out << "\nstderr: " << run.err;
    EXPECT_TRUE(matches(console_text(out), run.out))
        << "stdout differs\n  expected: " << testing::PrintToString(console_text(out))
        << "\n  actual:   " << testing::PrintToString(run.out);
    EXPECT_TRUE(matches(console_text(err), run.err))
        << "stderr differs\n  expected: " << testing::PrintToString(console_text(err))
        << "\n  actual:   " << testing::PrintToString(run.err);
}

void expect_files(const ScratchDir& dir, const Snapshot& expected) {
    std::string diff = snapshot_diff(expected, take_snapshot(dir));
    EXPECT_TRUE(diff.empty()) << "files left in the directory differ:\n" << diff;
}

void run_refusal(const RefusalCase& refusal) {
    if (refusal.unsupported) {
        SKIP_WITH_REASON(refusal.unsupported());
    }
    ScratchDir dir;
    if (refusal.setup)
        refusal.setup(dir);
    Snapshot before = take_snapshot(dir);
    ChildSetup child = refusal.child ? refusal.child(dir) : ChildSetup{};
    RunResult run = run_tool(dir.path(), refusal.args, child);
    expect_streams(run, refusal.out, refusal.err, 1);
    expect_files(dir, before);
}
