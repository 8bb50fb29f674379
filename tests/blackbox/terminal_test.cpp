// On a terminal, a long conversion shows a status line on standard error and erases it before
// anything else is printed; the terminal then shows exactly what it would have without it.
// Standard error is a pseudo-terminal here, standard output a pipe.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "case_check.h"
#include "map_builder.h"

namespace {

// Long enough at level 19 for the status line's first second.
const std::string SLOW_MAP = plain_map(HeaderFields{}, sample_body(6 << 20, "text"));

struct TerminalRun {
    std::string terminal;  // every byte written to the pseudo-terminal
    std::string out;
    int status = -1;
};

// Runs the tool with standard error on an 80-column pseudo-terminal. `on_terminal_output` sees
// the terminal's bytes so far as they arrive, and may act on the child (send it a signal).
TerminalRun run_on_terminal(
    const ScratchDir& dir, const std::vector<std::string>& args,
    const std::function<void(pid_t, const std::string&)>& on_terminal_output = nullptr) {
    TerminalRun run;
    int master = -1;
    int slave = -1;
    winsize size{};
    size.ws_col = 80;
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
    std::vector<std::string> words{tool_config().binary.string()};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(word.data());
    argv.push_back(nullptr);

    const pid_t child = fork();
    if (child == 0) {
        const int null_in = open("/dev/null", O_RDONLY);
        if (null_in < 0 || dup2(null_in, STDIN_FILENO) < 0 ||
            dup2(out_pipe[1], STDOUT_FILENO) < 0 || dup2(slave, STDERR_FILENO) < 0 ||
            chdir(dir.path().c_str()) != 0)
            _exit(125);
        signal(SIGINT, SIG_DFL);
        execv(argv[0], argv.data());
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

class StatusLine : public testing::Test {
  protected:
    void SetUp() override {
        if (tool_config().windows || !tool_config().launcher.empty())
            GTEST_SKIP() << "a console cannot be driven headless under Wine; the status line is "
                            "tested on the native build";
    }
};

TEST_F(StatusLine, ShowsHowFarItIsThenLeavesTheTerminalAsBefore) {
    ScratchDir dir;
    dir.write("a.map", SLOW_MAP);
    const TerminalRun run = run_on_terminal(dir, {"compress", "a.map", "b.map"});
    EXPECT_EQ(run.status, 0);
    EXPECT_NE(run.terminal.find("\rCompressing a.map... "), std::string::npos)
        << describe_bytes(run.terminal);
    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
    // Standard output is not the terminal: not one byte changes there.
    const std::string written = dir.read("b.map");
    EXPECT_EQ(run.out,
              progress_line(Operation::compress, "a.map", SLOW_MAP.size(), written.size()));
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
    dir.write("a.map", SLOW_MAP);
    bool interrupted = false;
    const TerminalRun run =
        run_on_terminal(dir, {"compress", "a.map"}, [&](pid_t child, const std::string& shown) {
            if (!interrupted && shown.find("Compressing a.map... ") != std::string::npos) {
                interrupted = kill(child, SIGINT) == 0;
            }
        });
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(run.status, 128 + SIGINT);
    EXPECT_EQ(screen_rows(run.terminal), std::vector<std::string>{""})
        << describe_bytes(run.terminal);
    EXPECT_EQ(dir.read("a.map"), SLOW_MAP);
    EXPECT_EQ(run.out, "");
}

}  // namespace
