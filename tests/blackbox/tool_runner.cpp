/*
 * Runs the tool under test in a child process and returns its output, its exit status and whether
 * it ran out of time. Settings come from environment variables and are read once; from them and a
 * ChildSetup, run_tool builds the argument and environment arrays, forks, and collects both pipes
 * while the child sets itself up and execs. Other functions build strace command lines to be used
 * as extra launcher words, and read back the logs strace writes. The rest tell whether a kind of
 * test can run here: they return an empty string when it can and the reason when it cannot,
 * sometimes after a trial run whose answer is kept.
 */
#include "tool_runner.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>

#include "expected_lines.h"
#include "scratch_dir.h"

namespace fs = std::filesystem;

namespace {

// Splits at white space only and gives quotes no meaning, so a launcher word cannot contain a
// space. Null, as from an unset variable, gives no words.
std::vector<std::string> split_words(const char* text) {
    std::vector<std::string> words;
    std::istringstream stream(text == nullptr ? "" : text);
    std::string word;
    while (stream >> word)
        words.push_back(word);
    return words;
}

// An unset or empty MAPCOMP_BIN leaves `binary` empty, which run_tool reports as a failure. The
// two flags are on only for exactly "1"; "true" or "yes" leaves them off.
ToolConfig load_config() {
    ToolConfig config;
    const char* binary = std::getenv("MAPCOMP_BIN");
    // Made absolute because the child changes directory before it execs.
    if (binary != nullptr && *binary != '\0')
        config.binary = fs::absolute(binary);
    config.launcher = split_words(std::getenv("MAPCOMP_LAUNCHER"));
    const char* windows = std::getenv("MAPCOMP_WINDOWS");
    config.windows = windows != nullptr && std::string(windows) == "1";
    const char* emulated = std::getenv("MAPCOMP_EMULATED");
    config.emulated = emulated != nullptr && std::string(emulated) == "1";
    return config;
}

// Everything the child needs, built before fork so that the child only
// makes system calls between fork and exec.
struct ExecPlan {
    // The file given to execve. It can differ from words[0] when a test sets its own argv0.
    std::string path;
    std::vector<std::string> words;
    // Points into `words` and ends with a null. Adding to or changing `words` afterwards, or
    // copying the plan, would leave these pointers aimed at the wrong strings.
    std::vector<char*> argv;
    std::vector<std::string> environment;
    // Points into `environment` under the same rule as `argv`.
    std::vector<char*> envp;
};

// Wine refuses a prefix its user does not own, so the Windows build run as another user needs
// a prefix of that user's own (.ci/windows.sh makes one for uid 65534).
const char* const OTHER_USER_PREFIX = "MAPCOMP_WINEPREFIX_AS_NOBODY";

// Copies this process's environment. WINEPREFIX and HOME are replaced only when a Windows build
// runs as another user and that user's prefix is named.
std::vector<std::string> child_environment(const ChildSetup& setup) {
    std::vector<std::string> environment;
    const char* other_prefix = std::getenv(OTHER_USER_PREFIX);
    const bool own_prefix = setup.run_as && tool_config().windows && other_prefix != nullptr;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string variable(*entry);
        // The inherited entries are dropped, not just followed by new ones: two entries for one
        // name would leave it to the reader which one counts.
        if (own_prefix &&
            (variable.rfind("WINEPREFIX=", 0) == 0 || variable.rfind("HOME=", 0) == 0))
            continue;
        environment.push_back(variable);
    }
    if (own_prefix) {
        environment.push_back(std::string("WINEPREFIX=") + other_prefix);
        environment.push_back(std::string("HOME=") + other_prefix);
    }
    return environment;
}

// Puts the words in the order in which the programs start each other: the case's launcher, the
// configured launcher, the tool, its arguments. With "strace -f" from the case and "qemu"
// configured, the child runs strace -f qemu TOOL ARGS.
ExecPlan plan_exec(const std::vector<std::string>& args, const ChildSetup& setup) {
    const ToolConfig& tool = tool_config();
    ExecPlan plan;
    const std::string binary = setup.binary.value_or(tool.binary).string();
    plan.words = setup.extra_launcher;
    plan.words.insert(plan.words.end(), tool.launcher.begin(), tool.launcher.end());
    // Without a launcher the tool is executed directly, so argv[0] can be set freely. With one,
    // the launcher finds the tool by the word it is given, so `argv0` has no effect and `program`
    // may replace that word instead.
    if (plan.words.empty()) {
        plan.path = binary;
        plan.words.push_back(setup.argv0.value_or(plan.path));
    } else {
        plan.path = find_on_path(plan.words.front());
        plan.words.push_back(setup.program.value_or(binary));
    }
    plan.words.insert(plan.words.end(), args.begin(), args.end());
    // Pointers are taken only after the last insertion, since a growing vector moves its strings
    // and short ones keep their characters inside the object.
    for (std::string& word : plan.words)
        plan.argv.push_back(word.data());
    plan.argv.push_back(nullptr);
    plan.environment = child_environment(setup);
    for (std::string& variable : plan.environment)
        plan.envp.push_back(variable.data());
    plan.envp.push_back(nullptr);
    return plan;
}

// Uses plain write rather than a stream, because it runs between fork and exec, where another
// thread's lock may have been copied in a held state.
void write_all_to_stderr(const char* text) {
    ssize_t ignored = write(STDERR_FILENO, text, std::strlen(text));
    (void)ignored;
}

// Ends the child with _exit, so that neither the parent's exit handlers nor its copied stream
// buffers run a second time. Standard error is already the pipe by then, so the message arrives in
// the result's `err` with status 125.
[[noreturn]] void child_fail(const char* what) {
    write_all_to_stderr("blackbox harness: child setup failed: ");
    write_all_to_stderr(what);
    write_all_to_stderr("\n");
    _exit(125);
}

// Lowers the soft and the hard limit together, so an unprivileged tool cannot raise it again. For
// the child only: a failure ends the process.
void set_limit(int resource, unsigned long long bytes) {
    rlimit limit{};
    limit.rlim_cur = static_cast<rlim_t>(bytes);
    limit.rlim_max = static_cast<rlim_t>(bytes);
    if (setrlimit(resource, &limit) != 0)
        child_fail("setrlimit");
}

[[noreturn]] void become_tool(const fs::path& cwd, const ExecPlan& plan, const ChildSetup& setup,
                              int null_in, int out, int err) {
    // The child leads a process group whose id is its own pid, which lets collect kill the
    // launcher and its helpers together through -child.
    setpgid(0, 0);
    // The copies made by dup2 lack the close-on-exec flag, so just these three outlive the exec
    // while the originals close. A failure here exits without a message, as standard error may not
    // be in place yet.
    if (dup2(null_in, STDIN_FILENO) < 0 || dup2(out, STDOUT_FILENO) < 0 ||
        dup2(err, STDERR_FILENO) < 0)
        _exit(125);
    if (chdir(cwd.c_str()) != 0)
        child_fail("chdir");
    umask(setup.umask_value);
    // An ignored signal stays ignored across exec, so both are reset in case the test process or
    // its parent ignores them.
    signal(SIGPIPE, SIG_DFL);
    signal(SIGINT, SIG_DFL);
    if (setup.file_size_limit) {
        // Ignoring the signal also survives exec, so a write past the limit fails with EFBIG in
        // the tool instead of killing it.
        signal(SIGXFSZ, SIG_IGN);
        set_limit(RLIMIT_FSIZE, *setup.file_size_limit);
    }
    if (setup.address_space_limit)
        set_limit(RLIMIT_AS, *setup.address_space_limit);
    if (setup.run_as) {
        // The order matters: setuid comes last because it gives up the right to make the other two
        // calls. The group id gets the same number as the user id.
        if (setgroups(0, nullptr) != 0 || setgid(*setup.run_as) != 0 || setuid(*setup.run_as) != 0)
            child_fail("setuid");
    }
    // Returns only on failure, so reaching the next line means that the tool did not start.
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    child_fail("execve");
}

// Follows the shell's convention: exit code 3 gives 3, death by SIGKILL (9) gives 128 + 9 = 137.
int decode_status(int wait_status) {
    if (WIFEXITED(wait_status))
        return WEXITSTATUS(wait_status);
    if (WIFSIGNALED(wait_status))
        return 128 + WTERMSIG(wait_status);
    return -1;
}

// Makes a single read of at most 64 KiB, so one busy pipe cannot starve the other. False means end
// of file or a real error; an interrupted read returns true and is tried again after the next
// poll.
bool drain(int fd, std::string& into) {
    std::array<char, 65536> chunk{};
    ssize_t got = read(fd, chunk.data(), chunk.size());
    if (got > 0)
        into.append(chunk.data(), static_cast<size_t>(got));
    return got > 0 || (got < 0 && errno == EINTR);
}

// Reads both pipes until they close, the child has exited and a short grace
// period has passed (a launcher may leave a helper holding the pipes), or
// the deadline kills the child's process group.
void collect(pid_t child, int out_fd, int err_fd, int timeout_seconds, RunResult& result) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + std::chrono::seconds(timeout_seconds);
    std::array<pollfd, 2> fds{{{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&result.out, &result.err};
    std::optional<Clock::time_point> exited_at;
    int wait_status = 0;
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        // Once the child is reaped `exited_at` is set, which also keeps waitpid from being called
        // for it again.
        if (!exited_at && waitpid(child, &wait_status, WNOHANG) == child)
            exited_at = Clock::now();
        if (exited_at && Clock::now() - *exited_at > std::chrono::milliseconds(500))
            break;
        // The loop goes on after the kill, so that output already in the pipes is still read and
        // the exit is noticed.
        if (!exited_at && Clock::now() > deadline) {
            kill(-child, SIGKILL);
            result.timed_out = true;
        }
        // The 50 ms limit brings the loop back to the exit and deadline checks even when the tool
        // prints nothing.
        if (poll(fds.data(), fds.size(), 50) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // poll skips negative descriptors, so -1 retires this entry. Closing the descriptor is
            // left to run_tool.
            if (!drain(fds[i].fd, *sinks[i]))
                fds[i].fd = -1;
        }
    }
    // Both pipes can close before the exit has been seen; the child must still be reaped to get
    // its status.
    if (!exited_at) {
        while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
        }
    }
    result.status = decode_status(wait_status);
}

// Runs the tool without arguments, which should print the usage text and exit with 1. Returns ""
// if it did. The directory is opened to everyone because the setup may switch to another user.
std::string probe_usage(const ChildSetup& setup) {
    ScratchDir dir;
    dir.open_to_everyone();
    RunResult run = run_tool(dir.path(), {}, setup);
    std::string expected = console_text(usage_text(program_display_name()));
    if (run.status == 1 && run.out == expected && run.err.empty())
        return "";
    return "status " + std::to_string(run.status) + ", stderr: " + run.err;
}

}  // namespace

// Read on the first call and kept, so later changes to the environment variables have no effect.
const ToolConfig& tool_config() {
    static const ToolConfig config = load_config();
    return config;
}

int wait_for_exit(pid_t child) {
    int wait_status = 0;
    while (waitpid(child, &wait_status, 0) < 0 && errno == EINTR) {
    }
    return decode_status(wait_status);
}

// A word containing a slash is returned unchecked, as a shell would do; otherwise the first
// executable match in PATH order wins. Returns "" when there is none.
std::string find_on_path(const std::string& word) {
    if (word.find('/') != std::string::npos)
        return word;
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path == nullptr ? "/usr/bin:/bin" : path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // An empty PATH entry stands for the current directory.
        fs::path candidate = fs::path(dir.empty() ? "." : dir) / word;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate.string();
    }
    return "";
}

// Trouble in the harness itself is recorded as a test failure, and the result then comes back as
// it was initialised. How the tool fared is left to the caller to judge.
RunResult run_tool(const fs::path& cwd, const std::vector<std::string>& args,
                   const ChildSetup& setup) {
    RunResult result;
    if (tool_config().binary.empty()) {
        ADD_FAILURE() << "MAPCOMP_BIN is not set: point it at the mapcomp binary to test";
        return result;
    }
    ExecPlan plan = plan_exec(args, setup);
    if (plan.path.empty()) {
        ADD_FAILURE() << "launcher not found on PATH: " << plan.words.front();
        return result;
    }
    int out_pipe[2];
    int err_pipe[2];
    // Close-on-exec keeps the original descriptors out of the tool; a stray write end there would
    // hold back the end of file.
    int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (null_in < 0 || pipe2(out_pipe, O_CLOEXEC) != 0 || pipe2(err_pipe, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "cannot make pipes: " << std::strerror(errno);
        return result;
    }
    pid_t child = fork();
    if (child == 0)
        become_tool(cwd, plan, setup, null_in, out_pipe[1], err_pipe[1]);
    close(null_in);
    // The parent must close its own write ends, or the pipes would never report end of file while
    // it reads them.
    close(out_pipe[1]);
    close(err_pipe[1]);
    if (child < 0) {
        ADD_FAILURE() << "fork failed: " << std::strerror(errno);
    } else {
        collect(child, out_pipe[0], err_pipe[0], setup.timeout_seconds, result);
    }
    close(out_pipe[0]);
    close(err_pipe[0]);
    return result;
}

// Turns expected text into what the Windows build prints: "a\nb\n" becomes "a\r\nb\r\n".
std::string console_text(const std::string& text) {
    if (!tool_config().windows)
        return text;
    std::string converted;
    for (char c : text) {
        if (c == '\n')
            converted += '\r';
        converted += c;
    }
    return converted;
}

std::string program_display_name() {
    std::string name = tool_config().binary.string();
    // A Windows path may use either separator, while on POSIX a backslash is an ordinary character
    // in a name.
    size_t cut = name.find_last_of(tool_config().windows ? "/\\" : "/");
    return cut == std::string::npos ? name : name.substr(cut + 1);
}

// LeakSanitizer cannot run under ptrace; a sanitized tool traced by strace keeps every other check.
static std::vector<std::string> strace_launcher() {
    // The record goes to /dev/null to keep it off the tool's standard error. traced_on replaces
    // the words at indexes 2 and 4, so their positions must stay.
    std::vector<std::string> words{"strace", "-f", "-qq", "-o", "/dev/null"};
    if (const char* asan = std::getenv("ASAN_OPTIONS")) {
        words.push_back("-E");
        // Appended last so that it wins over an earlier detect_leaks in the same variable.
        words.push_back(std::string("ASAN_OPTIONS=") + asan + ":detect_leaks=0");
    }
    return words;
}

// Holds up each matching call before it starts. For "pwrite64" and 500000 the added words are -e
// trace=pwrite64 -e inject=pwrite64:delay_enter=500000.
std::vector<std::string> strace_delay(const std::string& syscalls, int microseconds) {
    std::vector<std::string> words = strace_launcher();
    for (const std::string& word : {"trace=" + syscalls, "inject=" + syscalls + ":delay_enter=" +
                                                             std::to_string(microseconds)}) {
        words.push_back("-e");
        words.push_back(word);
    }
    return words;
}

// Makes one matching call, the one numbered `when` counting from 1, return `error` without being
// carried out. With `file`, only calls on that path match and count.
std::vector<std::string> strace_fault(const std::string& syscalls, const std::string& error,
                                      const std::optional<fs::path>& file, int when) {
    std::vector<std::string> words = strace_launcher();
    if (file) {
        // An absolute, resolved path: strace announces on stderr any path it
        // has to resolve itself, which would pollute the tool's stderr.
        words.push_back("-P");
        words.push_back(fs::weakly_canonical(*file).string());
    }
    words.push_back("-e");
    words.push_back("trace=" + syscalls);
    words.push_back("-e");
    words.push_back("inject=" + syscalls + ":error=" + error + ":when=" + std::to_string(when));
    return words;
}

// strace watching the calls on one name as the tool is given it (relative to `cwd`) and on
// what it resolves to, with its record in `log`. A relative name must be named as such too:
// strace compares path arguments as written.
static std::vector<std::string> traced_on(const fs::path& cwd, const std::string& name,
                                          const fs::path& log) {
    std::vector<std::string> words = strace_launcher();
    // -qq does not silence the notice about resolving a path, which the relative name below would
    // cause on the tool's standard error.
    words[2] = "--quiet=attach,personality,exit,path-resolution";  // in place of -qq
    words[4] = log.string();                                       // in place of /dev/null
    // weakly_canonical also accepts a name that does not exist yet, such as an output file.
    const std::string resolved = fs::weakly_canonical(cwd / name).string();
    for (const std::string& path : {resolved, name}) {
        words.push_back("-P");
        words.push_back(path);
    }
    return words;
}

// Like strace_fault, but for a name as the tool is given it and with the record kept, so that
// injected_calls can show whether the fault was really hit.
std::vector<std::string> strace_fault_logged(const std::string& syscall, const std::string& error,
                                             const fs::path& cwd, const std::string& name, int when,
                                             const fs::path& log) {
    std::vector<std::string> words = traced_on(cwd, name, log);
    for (const std::string& word : {"trace=" + syscall, "inject=" + syscall + ":error=" + error +
                                                            ":when=" + std::to_string(when)}) {
        words.push_back("-e");
        words.push_back(word);
    }
    return words;
}

namespace {

// A file that cannot be opened gives no lines.
std::vector<std::string> read_lines(const fs::path& path) {
    std::ifstream in(path);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

// "1234 newfstatat(AT_FDCWD, ..." gives "newfstatat"; strace -f starts each line with the pid.
std::string syscall_of(const std::string& line) {
    // A line without a parenthesis, such as "1234 +++ exited with 0 +++", is not a call and gives
    // "".
    size_t start = line.find_first_not_of("0123456789 ");
    size_t paren = line.find('(', start);
    if (start == std::string::npos || paren == std::string::npos)
        return "";
    return line.substr(start, paren - start);
}

}  // namespace

// Makes a run without faults to learn which call a later run should fail. The first line with all
// of `words` and none of `unwanted` is returned with its position among calls of the same name:
// after openat, fstat, a matching openat gives {"openat", 2}.
std::optional<TracedCall> find_traced_call(const fs::path& cwd,
                                           const std::vector<std::string>& args,
                                           const std::string& syscalls, const std::string& name,
                                           const std::vector<std::string>& words,
                                           const std::vector<std::string>& unwanted) {
    // The log lies beside the working directory, not in it, so the tool's directory gains no extra
    // file: /tmp/x is traced to /tmp/x.trace.
    const fs::path log = cwd.parent_path() / (cwd.filename().string() + ".trace");
    ChildSetup setup;
    setup.extra_launcher = traced_on(cwd, name, log);
    setup.extra_launcher.push_back("-e");
    setup.extra_launcher.push_back("trace=" + syscalls);
    run_tool(cwd, args, setup);
    const std::vector<std::string> lines = read_lines(log);
    fs::remove(log);
    std::map<std::string, int> seen;
    for (const std::string& line : lines) {
        const std::string name = syscall_of(line);
        if (name.empty())
            continue;
        // Counted before the words are compared, because strace's `when` also counts the calls
        // that do not match them.
        const int number = ++seen[name];
        bool wanted = true;
        for (const std::string& word : words)
            wanted = wanted && line.find(word) != std::string::npos;
        for (const std::string& word : unwanted)
            wanted = wanted && line.find(word) == std::string::npos;
        if (wanted)
            return TracedCall{name, number};
    }
    return std::nullopt;
}

// strace marks each call it tampered with. An empty result means that the fault was never reached,
// or that there is no log.
std::vector<std::string> injected_calls(const fs::path& log) {
    std::vector<std::string> injected;
    for (const std::string& line : read_lines(log)) {
        if (line.find("(INJECTED)") != std::string::npos)
            injected.push_back(line);
    }
    return injected;
}

// Sends `signal` to the tool at the matching call numbered `when`, which places an interrupt at an
// exact step rather than at a moment in time.
std::vector<std::string> strace_signal(const std::string& syscalls, const std::string& signal,
                                       int when) {
    std::vector<std::string> words = strace_launcher();
    words.push_back("-e");
    words.push_back("trace=" + syscalls);
    words.push_back("-e");
    words.push_back("inject=" + syscalls + ":signal=" + signal + ":when=" + std::to_string(when));
    return words;
}

std::vector<std::string> strace_delay(const std::string& syscalls, long microseconds) {
    std::vector<std::string> words = strace_launcher();
    words.push_back("-e");
    words.push_back("trace=" + syscalls);
    words.push_back("-e");
    words.push_back("inject=" + syscalls + ":delay_enter=" + std::to_string(microseconds));
    return words;
}

// Runs the usage probe once per setting named by `key`, and remembers why it failed ("" when
// the tool ran), so a table of cases pays for one probe.
std::string probe_once(const std::string& key, const ChildSetup& setup, const std::string& why) {
    // The key alone decides whether a probe is run, so it must name everything in `setup` that
    // affects the answer.
    static std::map<std::string, std::string> probes;
    auto [found, first_time] = probes.try_emplace(key);
    if (first_time) {
        const std::string failure = probe_usage(setup);
        found->second = failure.empty() ? failure : why + failure;
    }
    return found->second;
}

std::string posix_only(const char* what) {
    if (!tool_config().windows)
        return "";
    return std::string(what) + " cannot apply to the Windows build";
}

// The cheap checks come first. The trial run at the end catches systems where strace is installed
// but may not trace.
std::string strace_unavailable() {
    if (std::string reason = posix_only("system call fault injection"); !reason.empty())
        return reason;
    if (tool_config().emulated)
        return "under qemu-user strace would trace and fail the emulator's own calls, not the "
               "tool's";
    if (find_on_path("strace").empty())
        return "strace is not installed";
    ChildSetup setup;
    setup.extra_launcher = strace_launcher();
    return probe_once("strace", setup, "the tool does not run under strace here: ");
}

std::string cannot_run_as(uid_t uid, bool under_wine_too) {
    if (tool_config().windows && !under_wine_too)
        return posix_only("running as another user");
    // The Wine prefix belongs to one user, so no other uid can be used with the Windows build.
    if (tool_config().windows && (uid != 65534 || std::getenv(OTHER_USER_PREFIX) == nullptr))
        return std::string(
                   "the Windows build runs as uid 65534 only in a Wine prefix of that "
                   "user's own, named by ") +
               OTHER_USER_PREFIX + " (see .ci/windows.sh)";
    if (geteuid() != 0)
        return "the suite is not running as root, so it cannot switch users";
    ChildSetup setup;
    setup.run_as = uid;
    const std::string who = "uid " + std::to_string(uid);
    return probe_once(who, setup, "the tool cannot run as " + who + " here: ");
}

std::string cannot_start_within(unsigned long long address_space) {
    if (std::string reason = posix_only("an address-space limit"); !reason.empty())
        return reason;
    if (tool_config().emulated)
        return "under qemu-user an address-space limit caps the emulator, whose guest memory "
               "it does not bound";
    ChildSetup setup;
    setup.address_space_limit = address_space;
    // Also serves as the probe's key: 268435456 >> 20 gives "256 MiB of address space". Limits
    // that differ by less than a whole MiB can therefore share one answer.
    const std::string limit = std::to_string(address_space >> 20) + " MiB of address space";
    return probe_once(limit, setup,
                      "the tool cannot start within " + limit + " (a sanitizer build?): ");
}

// The path is fixed when the tests are compiled, not read from the environment.
fs::path corrupting_binary() {
    return MAPCOMP_CORRUPTING_BIN;
}

std::string corrupting_binary_missing() {
    if (tool_config().windows)
        return "the build that corrupts its frames is a native test build only";
    if (access(corrupting_binary().c_str(), X_OK) != 0)
        return "the test build " + corrupting_binary().string() + " is missing";
    return "";
}

// Looks through /proc for a process with `file` open, passing over this process and those in
// `except`. Returns the first one found, or nothing when there is none or the file does not exist.
std::optional<pid_t> process_holding(const fs::path& file, const std::vector<pid_t>& except) {
    std::error_code error;
    // The links under /proc name resolved paths, so the file's path must be resolved before the
    // two can be compared.
    const fs::path wanted = fs::canonical(file, error);
    if (error)
        return std::nullopt;
    for (const auto& process : fs::directory_iterator("/proc", error)) {
        // Only the entries made up entirely of digits are processes.
        const std::string name = process.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        if (pid == getpid() || std::find(except.begin(), except.end(), pid) != except.end())
            continue;
        // A process may exit during the scan or belong to another user; its directory then fails
        // to open and counts as empty. A link that cannot be read gives an empty path, which never
        // equals `wanted`.
        std::error_code gone;
        for (const auto& fd : fs::directory_iterator(process.path() / "fd", gone)) {
            std::error_code unreadable;
            if (fs::read_symlink(fd.path(), unreadable) == wanted)
                return pid;
        }
    }
    return std::nullopt;
}
