// On a terminal, a long conversion shows a status line on standard error and erases it before
// anything else is printed; the terminal then shows exactly what it would have without it.
// Standard error is a pseudo-terminal here, standard output a pipe unless a test puts it on the
// same terminal.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "case_check.h"
#include "map_builder.h"

namespace {

// Long enough at level 19 for the status line's first second.
const std::string SLOW_MAP = plain_map(HeaderFields{}, sample_body(6 << 20, "text"));
// Long enough for several redraws and an estimate of the time left.
const std::string LONG_MAP = plain_map(HeaderFields{}, sample_body(16 << 20, "text"));

struct TerminalRun {
    std::string terminal;  // every byte written to the pseudo-terminal
    std::string out;       // standard output, when it is a pipe
    int status = -1;
};

struct TerminalSetup {
    unsigned short columns = 80;
    bool output_on_terminal = false;      // standard output on the same terminal as standard error
    std::vector<std::string> launcher{};  // words before the tool's, e.g. strace's
};

// Runs the tool with standard error on a pseudo-terminal. `on_terminal_output` sees the
// terminal's bytes so far as they arrive, and may act on the child (send it a signal).
TerminalRun run_on_terminal(
    const ScratchDir& dir, const std::vector<std::string>& args, TerminalSetup setup = {},
    const std::function<void(pid_t, const std::string&)>& on_terminal_output = nullptr) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = setup.columns;
    size.ws_row = 24;
    if (openpty(&master, &slave, nullptr, nullptr, &size) != 0) {
        ADD_FAILURE() << "openpty failed";
        return run;
    }
    std::array<int, 2> out_pipe{};
    if (pipe(out_pipe.data()) != 0) {
        ADD_FAILURE() << "pipe failed";
        return run;
    }
    // The case's own launcher (strace) first, then the tool's: qemu-user when there is one
    // (SetUp skips Wine).
    std::vector<std::string> words = setup.launcher;
    words.insert(words.end(), tool_config().launcher.begin(), tool_config().launcher.end());
    words.push_back(tool_config().binary.string());
    words.insert(words.end(), args.begin(), args.end());
    const std::string program = find_on_path(words.front());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
            dup2(setup.output_on_terminal ? slave : out_pipe[1], STDOUT_FILENO) < 0 ||
            dup2(slave, STDERR_FILENO) < 0 || chdir(dir.path().c_str()) != 0)
            _exit(125);
        signal(SIGINT, SIG_DFL);
        execv(program.c_str(), argv.data());
        _exit(126);
    }
    close(slave);
    close(out_pipe[1]);
    std::array<pollfd, 2> fds{{{master, POLLIN, 0}, {out_pipe[0], POLLIN, 0}}};
    std::array<std::string*, 2> sinks{&run.terminal, &run.out};
    while (fds[0].fd >= 0 || fds[1].fd >= 0) {
        if (poll(fds.data(), fds.size(), 100) <= 0)
            continue;
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            std::array<char, 4096> chunk{};
            const ssize_t got = read(fds[i].fd, chunk.data(), chunk.size());
            if (got <= 0) {  // a pseudo-terminal reports EIO once its last writer is gone
                close(fds[i].fd);
                fds[i].fd = -1;
                continue;
            }
            sinks[i]->append(chunk.data(), static_cast<size_t>(got));
            if (i == 0 && on_terminal_output)
                on_terminal_output(child, run.terminal);
        }
    }
    int wait_status = 0;
    waitpid(child, &wait_status, 0);
    run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : 128 + WTERMSIG(wait_status);
    return run;
}

// What a person sees: the rows of the terminal once every byte has been drawn, a carriage return
// going back to the row's start and later characters covering earlier ones. Trailing blanks are
// invisible, so they are dropped.
std::vector<std::string> screen_rows(const std::string& bytes) {
    std::vector<std::string> rows{""};
    size_t column = 0;
    for (char c : bytes) {
        if (c == '\n') {
            rows.emplace_back();
            column = 0;
        } else if (c == '\r') {
            column = 0;
        } else {
            std::string& row = rows.back();
            if (column < row.size())
                row[column] = c;
            else
                row.push_back(c);
            ++column;
        }
    }
    for (std::string& row : rows)
        row.erase(row.find_last_not_of(' ') + 1);
    return rows;
}

// Each text the status line drew, in order: a redraw starts with a carriage return, and its
// trailing blanks only cover a longer line drawn before.
std::vector<std::string> drawn_texts(const std::string& terminal) {
    std::vector<std::string> texts;
    size_t start = 0;
    while ((start = terminal.find('\r', start)) != std::string::npos) {
        ++start;
        const size_t end = std::min(terminal.find('\r', start), terminal.size());
        std::string text = terminal.substr(start, end - start);
        text.erase(text.find_last_not_of(' ') + 1);
        if (!text.empty() && text.find('\n') == std::string::npos) {
            texts.push_back(text);
        }
    }
    return texts;
}

// A status text taken apart: the percent, and the seconds left when an estimate is shown.
struct Status {
    int percent = -1;
    std::optional<long> seconds_left;
};

// Reads `digits` digits (any number of them when 0) at `at`, moving past them.
std::optional<long> read_number(std::string_view text, size_t& at, size_t digits = 0) {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && at - start < 9)
        ++at;
    if (at == start || (digits != 0 && at - start != digits))
        return std::nullopt;
    return std::stol(std::string(text.substr(start, at - start)));
}

bool read_word(std::string_view text, size_t& at, std::string_view word) {
    if (text.substr(at, word.size()) != word)
        return false;
    at += word.size();
    return true;
}

// "45 s", "1 min 10 s" or "2 h 05 min", in seconds.
std::optional<long> read_duration(std::string_view text, size_t& at) {
    const std::optional<long> first = read_number(text, at);
    if (!first)
        return std::nullopt;
    if (read_word(text, at, " s"))
        return *first;
    std::optional<long> second;
    if (read_word(text, at, " min ") && (second = read_number(text, at, 2)) && *second < 60 &&
        read_word(text, at, " s"))
        return *first * 60 + *second;
    if (read_word(text, at, " h ") && (second = read_number(text, at, 2)) && *second < 60 &&
        read_word(text, at, " min"))
        return *first * 3600 + *second * 60;
    return std::nullopt;
}

std::optional<Status> parse_status(std::string_view text,
                                   std::string_view start = "Compressing a.map... ") {
    size_t at = 0;
    if (!read_word(text, at, start))
        return std::nullopt;
    const std::optional<long> percent = read_number(text, at);
    if (!percent || *percent > 100 || !read_word(text, at, " %"))
        return std::nullopt;
    Status status;
    status.percent = static_cast<int>(*percent);
    if (at == text.size())
        return status;
    if (!read_word(text, at, ", about "))
        return std::nullopt;
    status.seconds_left = read_duration(text, at);
    if (!status.seconds_left || !read_word(text, at, " left") || at != text.size())
        return std::nullopt;
    return status;
}

class StatusLine : public testing::Test {
  protected:
    void SetUp() override {
        // qemu-user passes the terminal through; Wine gives the program a console of its own.
        if (tool_config().windows || (!tool_config().launcher.empty() && !tool_config().emulated))
            GTEST_SKIP() << "a console cannot be driven headless under Wine; the status line is "
                            "tested on the native build";
    }
};

TEST_F(StatusLine, ShowsARisingPercentThenTheTimeLeftThenLeavesTheTerminalAsBefore) {
    ScratchDir dir;
    dir.write("a.map", LONG_MAP);
    const TerminalRun run = run_on_terminal(dir, {"compress", "a.map", "b.map"});
    EXPECT_EQ(run.status, 0);

    const std::vector<std::string> texts = drawn_texts(run.terminal);
    ASSERT_FALSE(texts.empty()) << describe_bytes(run.terminal);
    std::vector<Status> statuses;
    for (const std::string& text : texts) {
        const std::optional<Status> status = parse_status(text);
        ASSERT_TRUE(status.has_value()) << "drawn: \"" << text << '"';
        statuses.push_back(*status);
    }
    // The first redraw comes after one second, too early for an estimate.
    EXPECT_FALSE(statuses.front().seconds_left.has_value()) << texts.front();
    std::vector<int> percents;
    bool estimated = false;
    for (const Status& status : statuses) {
        if (percents.empty() || status.percent != percents.back()) {
            EXPECT_TRUE(percents.empty() || status.percent > percents.back())
                << "went back to " << status.percent << " %";
            percents.push_back(status.percent);
        }
        EXPECT_LT(status.percent, 100);
        if (status.seconds_left) {
            estimated = true;
            // 16 MiB take well under an hour even on a crowded machine.
            EXPECT_LT(*status.seconds_left, 3600) << status.percent << " %";
        }
    }
    EXPECT_GE(percents.size(), 3U) << describe_bytes(run.terminal);
    EXPECT_TRUE(estimated) << describe_bytes(run.terminal);

    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
    // Standard output is not the terminal: not one byte changes there.
    const std::string written = dir.read("b.map");
    EXPECT_EQ(run.out,
              progress_line(Operation::compress, "a.map", LONG_MAP.size(), written.size()));
}

// Restored bytes are written while the body is decoded, and the last of them after the decoder
// is done; on a slow disk that takes a while, and the line must not claim the run is over while
// it is still there.
TEST_F(StatusLine, NeverShowsAHundredPercentWhileTheOutputIsStillBeingWritten) {
    SKIP_WITH_REASON(strace_unavailable());
    ScratchDir dir;
    dir.write("a.map", SLOW_MAP);
    ASSERT_EQ(run_on_terminal(dir, {"compress", "a.map", "b.map"}).status, 0);
    const TerminalRun run = run_on_terminal(dir, {"decompress", "b.map", "c.map"},
                                            {.launcher = strace_delay("pwrite64", 500'000)});
    EXPECT_EQ(run.status, 0);
    EXPECT_TRUE(dir.read("c.map").substr(2048) == SLOW_MAP.substr(2048)) << "restored body differs";

    const std::vector<std::string> texts = drawn_texts(run.terminal);
    ASSERT_FALSE(texts.empty()) << describe_bytes(run.terminal);
    for (const std::string& text : texts) {
        const std::optional<Status> status = parse_status(text, "Decompressing b.map... ");
        ASSERT_TRUE(status.has_value()) << "drawn: \"" << text << '"';
        EXPECT_LT(status->percent, 100) << text;
    }
    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
}

// With both streams on one terminal, a status line left behind would run into the progress line.
TEST_F(StatusLine, IsErasedBeforeTheProgressLineOnTheSameTerminal) {
    ScratchDir dir;
    dir.write("a.map", SLOW_MAP);
    const TerminalRun run =
        run_on_terminal(dir, {"compress", "a.map", "b.map"}, {.output_on_terminal = true});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.terminal.find("\rCompressing a.map... "), std::string::npos)
        << describe_bytes(run.terminal);
    std::string progress =
        progress_line(Operation::compress, "a.map", SLOW_MAP.size(), dir.read("b.map").size());
    progress.pop_back();
    EXPECT_EQ(screen_rows(run.terminal), (std::vector<std::string>{progress, ""}))
        << describe_bytes(run.terminal);
}

TEST_F(StatusLine, DropsTheTimeLeftOrTheWholeLineWhenTooNarrow) {
    // "Compressing a.map... 3 %" is 24 wide; with the time left the line is about 50.
    {
        ScratchDir dir;
        dir.write("a.map", SLOW_MAP);
        const TerminalRun run = run_on_terminal(dir, {"compress", "a.map"}, {.columns = 24});
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.terminal, "") << describe_bytes(run.terminal);
    }
    ScratchDir dir;
    dir.write("a.map", LONG_MAP);
    // Stopped once an estimate would long have been due.
    const auto start = std::chrono::steady_clock::now();
    bool interrupted = false;
    const TerminalRun run = run_on_terminal(
        dir, {"compress", "a.map"}, {.columns = 30}, [&](pid_t child, const std::string&) {
            if (!interrupted &&
                std::chrono::steady_clock::now() - start > std::chrono::seconds(6)) {
                interrupted = kill(child, SIGINT) == 0;
            }
        });
    ASSERT_TRUE(interrupted) << describe_bytes(run.terminal);
    const std::vector<std::string> texts = drawn_texts(run.terminal);
    EXPECT_GE(texts.size(), 5U) << describe_bytes(run.terminal);
    for (const std::string& text : texts) {
        EXPECT_LT(text.size(), 30U) << text;
        const std::optional<Status> status = parse_status(text);
        ASSERT_TRUE(status.has_value()) << text;
        EXPECT_FALSE(status->seconds_left.has_value()) << text;
    }
    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
}

TEST_F(StatusLine, IsErasedBeforeAFailureIsPrinted) {
    ScratchDir dir;
    dir.write("a.map", SLOW_MAP);
    const TerminalRun run = run_on_terminal(dir, {"compress", "a.map", "nodir/b.map"});
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.terminal.find("Compressing a.map... "), std::string::npos);
    // The pseudo-terminal turns each "\n" into "\r\n".
    EXPECT_EQ(screen_rows(run.terminal),
              (std::vector<std::string>{"Failed to open output nodir/b.map for writing", ""}))
        << describe_bytes(run.terminal);
}

TEST_F(StatusLine, InterruptLeavesNoHalfLine) {
    ScratchDir dir;
    dir.write("a.map", LONG_MAP);
    bool interrupted = false;
    // Interrupted once the line is at its longest, with the time left.
    const TerminalRun run =
        run_on_terminal(dir, {"compress", "a.map"}, {}, [&](pid_t child, const std::string& shown) {
            if (!interrupted && shown.find(" left") != std::string::npos) {
                interrupted = kill(child, SIGINT) == 0;
            }
        });
    ASSERT_TRUE(interrupted) << describe_bytes(run.terminal);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
    EXPECT_EQ(dir.read("a.map"), LONG_MAP);
    EXPECT_EQ(run.out, "");
}

// The signals each thread of a process blocks, by thread id, from /proc.
std::map<std::string, unsigned long long> blocked_signals(pid_t process) {
    std::map<std::string, unsigned long long> blocked;
    const std::filesystem::path tasks = "/proc/" + std::to_string(process) + "/task";
    std::error_code gone;
    for (const auto& task : std::filesystem::directory_iterator(tasks, gone)) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);)
            if (line.rfind("SigBlk:", 0) == 0)
                blocked[task.path().filename().string()] = std::stoull(line.substr(7), nullptr, 16);
    }
    return blocked;
}

bool blocks(unsigned long long mask, int signal_number) {
    return (mask >> (signal_number - 1) & 1) != 0;
}

// Only the main thread takes an interrupt: every thread the tool starts (here the status line's)
// blocks the interrupt signals and the lease's, so the one handler never runs beside the main
// thread's own steps. Looked at while the status line is drawn, from its second draw on.
TEST_F(StatusLine, OnlyTheMainThreadTakesInterrupts) {
    if (tool_config().emulated)
        GTEST_SKIP() << "under qemu-user the host threads' masks are the emulator's";
    ScratchDir dir;
    dir.write("a.map", SLOW_MAP);
    std::map<std::string, unsigned long long> blocked;
    pid_t tool = 0;
    const TerminalRun run =
        run_on_terminal(dir, {"compress", "a.map"}, {}, [&](pid_t child, const std::string& shown) {
            if (blocked.empty() && shown.find("Compressing a.map... ") != std::string::npos) {
                tool = child;
                blocked = blocked_signals(child);
                kill(child, SIGINT);  // seen enough
            }
        });
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(dir.read("a.map"), SLOW_MAP);
    ASSERT_GE(blocked.size(), 2U) << "no second thread was seen";
    for (const auto& [thread, mask] : blocked) {
        const bool main_thread = thread == std::to_string(tool);
        for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGIO})
            EXPECT_EQ(blocks(mask, signal_number), !main_thread)
                << "thread " << thread << (main_thread ? " (main)" : "") << ", signal "
                << signal_number;
    }
}

}  // namespace
