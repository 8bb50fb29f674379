// Runs the mapcomp binary under test as a child process, the way a user
// would from a shell: in a given working directory, with relative names.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// Which binary to run and how, taken from the environment once.
struct ToolConfig {
    std::filesystem::path binary;       // MAPCOMP_BIN, made absolute
    std::vector<std::string> launcher;  // MAPCOMP_LAUNCHER split on spaces
    bool windows = false;               // MAPCOMP_WINDOWS=1
    bool emulated = false;              // MAPCOMP_EMULATED=1: the launcher is qemu-user
};

const ToolConfig& tool_config();

// What the child changes about itself between fork and exec.
struct ChildSetup {
    mode_t umask_value = 022;
    std::optional<unsigned long long> file_size_limit;      // with SIGXFSZ ignored
    std::optional<unsigned long long> address_space_limit;  // RLIMIT_AS in bytes
    std::optional<uid_t> run_as;                            // setgid+setuid to this id
    std::vector<std::string> extra_launcher;                // e.g. strace words
    std::optional<std::string> argv0;                       // only without launchers
    std::optional<std::string> program;           // what a launcher runs in place of MAPCOMP_BIN
    std::optional<std::filesystem::path> binary;  // another build of the tool to run instead
    int timeout_seconds = 180;
};

struct RunResult {
    std::string out;
    std::string err;
    int status = -1;  // exit status, or 128 + signal number
    bool timed_out = false;
};

// Runs the tool with `args` (after the program name) in `cwd`.
RunResult run_tool(const std::filesystem::path& cwd, const std::vector<std::string>& args,
                   const ChildSetup& setup = {});

// The text the tool prints, as it arrives through its console streams:
// a Windows build writes each "\n" as "\r\n".
std::string console_text(const std::string& text);

// The final component of the invocation name as the tool should print it.
std::string program_display_name();

// Words that make strace fail the `when`-th call of `syscalls` with `error`:
// only calls on `file` when it is given (strace matches descriptors by path),
// otherwise every call the tool makes.
std::vector<std::string> strace_fault(const std::string& syscalls, const std::string& error,
                                      const std::optional<std::filesystem::path>& file,
                                      int when = 1);

// Words that make strace fail the `when`-th call of `syscall` on `name`, the name as the tool is
// given it in `cwd`, keeping strace's record of the traced calls in `log`: a case can then check
// that the call it failed was the one it meant (see injected_calls).
std::vector<std::string> strace_fault_logged(const std::string& syscall, const std::string& error,
                                             const std::filesystem::path& cwd,
                                             const std::string& name, int when,
                                             const std::filesystem::path& log);

// One call the tool makes: its system call's name and its number among the calls of that name
// on one file, which is how strace counts `when`.
struct TracedCall {
    std::string syscall;
    int when = 0;
};

// Runs the tool once in `cwd` under strace, tracing `syscalls` on `name` only, and finds the
// first call whose line in the trace holds every one of `words` and none of `unwanted`. Which
// call glibc uses (stat, newfstatat, statx) and how many come first then need no guessing.
std::optional<TracedCall> find_traced_call(const std::filesystem::path& cwd,
                                           const std::vector<std::string>& args,
                                           const std::string& syscalls, const std::string& name,
                                           const std::vector<std::string>& words,
                                           const std::vector<std::string>& unwanted = {});

// The lines of a strace log whose call strace failed on purpose.
std::vector<std::string> injected_calls(const std::filesystem::path& log);

// Words that make strace hold up every call of `syscalls` on entry by `microseconds`: a disk far
// slower than the decoder.
std::vector<std::string> strace_delay(const std::string& syscalls, int microseconds);

// Words that make strace deliver `signal` (e.g. "TERM") to the tool as it enters its
// `when`-th call of `syscalls`, as if the user interrupted it right then.
std::vector<std::string> strace_signal(const std::string& syscalls, const std::string& signal,
                                       int when);

// Words that make strace hold the tool for `microseconds` as it enters each call of `syscalls`,
// as a slow disk would.
std::vector<std::string> strace_delay(const std::string& syscalls, long microseconds);

// A process other than this suite (and than the processes in `except`) that has `file` open,
// from /proc; nothing when there is none.
std::optional<pid_t> process_holding(const std::filesystem::path& file,
                                     const std::vector<pid_t>& except = {});

// The test build, made beside this suite, whose every new frame has one byte flipped before it
// is read back.
std::filesystem::path corrupting_binary();

// Skips the running test when `reason` (one of the functions below) says why it cannot run here.
#define SKIP_WITH_REASON(reason)                  \
    do {                                          \
        const std::string skip_reason = (reason); \
        if (!skip_reason.empty())                 \
            GTEST_SKIP() << skip_reason;          \
    } while (false)

// Returns an empty string when the case can run here, otherwise why not.
std::string posix_only(const char* what);
std::string strace_unavailable();
// The Windows build runs as another user only where a case asks for it: under Wine that needs
// a prefix of that user's own.
std::string cannot_run_as(uid_t uid, bool under_wine_too = false);
std::string cannot_start_within(unsigned long long address_space);
std::string corrupting_binary_missing();

// Absolute path of `word` found on PATH, or empty.
std::string find_on_path(const std::string& word);

// Waits for a child of the suite to end, through interruptions: its exit status, or 128 + the
// signal that ended it.
int wait_for_exit(pid_t child);
