// A map that another program is writing while the tool runs is never replaced, and no second
// output is written from it: the run is refused with one line naming the map, and the map ends
// exactly as that program wrote it. A map that others only read, or that its writer closed
// before the run, converts as any other.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <thread>
#include <utility>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace {

using ::PrintTo;
namespace fs = std::filesystem;

constexpr uid_t NOBODY = 65534;

HeaderFields version609() {
    HeaderFields f;
    f.cache_version = 609;
    return f;
}

// Long enough to compress (about a second at level 19) that another program can act meanwhile.
const std::string& long_map() {
    static const std::string map = plain_map(version609(), sample_body(size_t{3} << 20));
    return map;
}

const std::string& packed_body() {
    static const std::string body = sample_body(size_t{20} << 20);
    return body;
}

const std::string& packed() {
    static const std::string map =
        packed_map(version609(), packed_body(), make_frame(packed_body()));
    return map;
}

std::string restored() {
    HeaderFields f = version609();
    f.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + packed_body().size());
    return build_header(f) + packed_body();
}

std::string in_use_line(const std::string& name) {
    return name + " is open for writing in another program, so it was left as it is\n";
}

std::string changed_line(const std::string& name) {
    return name +
           " was changed by another program while it was being converted, so it was left as it "
           "is\n";
}

// What the other program does, run in a child process of its own (a lease notices only another
// open of the file). `ready` tells the suite it may start the tool; `tool_exited` waits up to
// `timeout` for the suite to say the tool has exited, and says whether it has.
struct Signals {
    std::function<void()> ready;
    std::function<bool(std::chrono::milliseconds timeout)> tool_exited;
};
using Act = std::function<int(const Signals&)>;

class OtherProgram {
  public:
    explicit OtherProgram(const Act& act) {
        int to_suite[2];
        int to_child[2];
        if (pipe(to_suite) != 0 || pipe(to_child) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        pid_ = fork();
        if (pid_ == 0) {
            close(to_suite[0]);
            close(to_child[1]);
            const int ready_fd = to_suite[1];
            const int exited_fd = to_child[0];
            Signals signals{[ready_fd] { (void)!write(ready_fd, "r", 1); },
                            [exited_fd](std::chrono::milliseconds timeout) {
                                pollfd fd{exited_fd, POLLIN, 0};
                                return poll(&fd, 1, static_cast<int>(timeout.count())) > 0;
                            }};
            _exit(act(signals));
        }
        close(to_suite[1]);
        close(to_child[0]);
        from_child_ = to_suite[0];
        to_child_ = to_child[1];
    }

    ~OtherProgram() {
        if (pid_ > 0)
            (void)finish();
    }

    // Until the program says the tool may start; false when it ended without saying so.
    bool wait_ready() {
        char byte = 0;
        return read(from_child_, &byte, 1) == 1;
    }

    // Tells the program the tool has exited and waits for it to end; its exit status.
    int finish() {
        if (to_child_ >= 0) {
            close(to_child_);
            to_child_ = -1;
        }
        const int status = wait_for_exit(std::exchange(pid_, -1));
        close(from_child_);
        return status;
    }

  private:
    pid_t pid_ = -1;
    int from_child_ = -1;
    int to_child_ = -1;
};

bool write_fully(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t put = write(fd, bytes.data() + done, bytes.size() - done);
        if (put <= 0)
            return false;
        done += static_cast<size_t>(put);
    }
    return true;
}

constexpr size_t PIECE = 256 << 10;

// Saves `map` piece by piece, a piece every tenth of a second, and says the tool may start once
// the header and a few pieces are there; it goes on until the tool has exited, then writes the
// rest at once.
Act saves_in_pieces(fs::path path, std::string map) {
    return [path, map](const Signals& signals) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return 2;
        size_t written = 0;
        auto piece = [&] {
            const size_t size = std::min(PIECE, map.size() - written);
            const bool put = write_fully(fd, map.substr(written, size));
            written += size;
            return put;
        };
        for (int i = 0; i < 4; ++i)
            if (!piece())
                return 3;
        signals.ready();
        while (written < map.size() && !signals.tool_exited(std::chrono::milliseconds(100)))
            if (!piece())
                return 3;
        return write_fully(fd, map.substr(written)) && close(fd) == 0 ? 0 : 3;
    };
}

// Has all of `map` but its last piece written, keeps it open for writing, and writes the last
// piece only once the tool has exited: a download that stalls, a game that saves in two steps.
Act writes_last_piece_after_the_tool(fs::path path, std::string map) {
    return [path, map](const Signals& signals) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !write_fully(fd, map.substr(0, map.size() - PIECE)))
            return 2;
        signals.ready();
        (void)signals.tool_exited(std::chrono::minutes(5));
        return write_fully(fd, map.substr(map.size() - PIECE)) && close(fd) == 0 ? 0 : 3;
    };
}

// Waits until the tool has the map open, lets it work a little, then appends `tail`.
Act appends_once_the_tool_has_it_open(fs::path path, std::string tail) {
    return [path, tail](const Signals& signals) {
        signals.ready();
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
        while (!process_holding(path, {getppid()})) {
            if (std::chrono::steady_clock::now() > give_up)
                return 2;
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        return fd >= 0 && write_fully(fd, tail) && close(fd) == 0 ? 0 : 3;
    };
}

Act holds_it_open_for_reading(fs::path path) {
    return [path](const Signals& signals) {
        const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return 2;
        signals.ready();
        (void)signals.tool_exited(std::chrono::minutes(5));
        return close(fd) == 0 ? 0 : 3;
    };
}

Act saves_and_closes(fs::path path, std::string map) {
    return [path, map](const Signals& signals) {
        const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0 || !write_fully(fd, map) || close(fd) != 0)
            return 2;
        signals.ready();
        return 0;
    };
}

// Whether the tool can take a lease here: the suite tries on a file of its own, as the same
// user on the same filesystem. The Windows build takes none.
bool leases_here(const ScratchDir& dir) {
    if (tool_config().windows)
        return false;
    dir.write("lease-probe", "probe");
    const int fd = open((dir / "lease-probe").c_str(), O_RDONLY | O_CLOEXEC);
    const bool taken = fd >= 0 && fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
    if (taken)
        (void)fcntl(fd, F_SETLEASE, F_UNLCK);
    if (fd >= 0)
        close(fd);
    fs::remove(dir / "lease-probe");
    return taken;
}

enum class Outcome {
    refused_at_once,   // with a lease: open for writing when the run begins
    refused_at_end,    // after the progress line: changed, or opened for writing, meanwhile
    refused_by_lease,  // at once with a lease; after the progress line without one
    converted,
};

struct InUseCase {
    std::string name;
    std::function<void(const ScratchDir&)> setup;  // the map as it is before the other program
    std::function<Act(const ScratchDir&)> other;   // what the other program does
    std::vector<std::string> args;
    std::string final_map;  // the map once the other program is done
    Outcome outcome;
    bool slow_disk = false;        // the run is slowed by strace, so a decompression lasts
    bool needs_lease = false;      // only a lease can tell (or Windows' share modes)
    bool as_another_user = false;  // a map owned by root, run as uid 65534: no lease to be had
};

class InputInUse : public testing::TestWithParam<InUseCase> {};

std::string progress_for(const InUseCase& c) {
    const Operation operation =
        c.args[0] == "compress" ? Operation::compress : Operation::decompress;
    return progress_line(operation, c.args[1], ANY_NUMBER, ANY_NUMBER);
}

TEST_P(InputInUse, NeverReplacesItNorWritesASecondOutput) {
    const InUseCase& c = GetParam();
    if (c.slow_disk)
        SKIP_WITH_REASON(strace_unavailable());
    if (c.as_another_user)
        SKIP_WITH_REASON(cannot_run_as(NOBODY));
    ScratchDir dir;
    const bool lease = leases_here(dir) && !c.as_another_user;
    if (c.needs_lease && !lease)
        GTEST_SKIP() << "no lease can be had here, and nothing else tells of a map open for "
                        "writing that is written only after the tool has exited (the Windows "
                        "build keeps such a writer out by its share mode: WindowsShareMode; "
                        "under Wine that holds only for Windows programs)";
    if (c.as_another_user)
        dir.open_to_everyone();
    c.setup(dir);

    ChildSetup setup;
    if (c.slow_disk)
        setup.extra_launcher = strace_delay("pwrite64", 100000);
    if (c.as_another_user)
        setup.run_as = NOBODY;
    OtherProgram other(c.other(dir));
    ASSERT_TRUE(other.wait_ready());
    const RunResult run = run_tool(dir.path(), c.args, setup);
    EXPECT_EQ(other.finish(), 0) << "the other program did not do all it meant to";

    const std::string& map = c.args[1];
    Outcome outcome = c.outcome;
    if (outcome == Outcome::refused_by_lease)
        outcome = lease ? Outcome::refused_at_once : Outcome::refused_at_end;
    if (outcome == Outcome::refused_at_once && !lease)
        outcome = Outcome::refused_at_end;
    Snapshot expected{{map, regular_entry(c.final_map, c.as_another_user ? 0666 : 0644)}};
    switch (outcome) {
        case Outcome::refused_at_once:
            expect_streams(run, "", in_use_line(map), 1);
            break;
        case Outcome::refused_at_end:
            expect_streams(run, progress_for(c), changed_line(map), 1);
            break;
        case Outcome::converted:
        case Outcome::refused_by_lease:
            expect_streams(run, progress_for(c), "", 0);
            const std::string& output = c.args.back();
            expected[output] = regular_entry(dir.read(output));
            if (c.args[0] == "decompress") {
                EXPECT_EQ(byte_difference(restored(), dir.read(output)), "");
            }
            break;
    }
    expect_files(dir, expected);
}

void write_packed(const ScratchDir& dir) {
    dir.write("live.map", packed());
}

void write_long(const ScratchDir& dir) {
    dir.write("live.map", long_map());
}

void nothing_yet(const ScratchDir&) {}

const std::string TAIL = "bytes another program appended";

std::vector<InUseCase> in_use_cases() {
    auto pieces = [](const ScratchDir& dir) {
        return saves_in_pieces(dir / "live.map", long_map());
    };
    auto last_piece_later = [](const ScratchDir& dir) {
        return writes_last_piece_after_the_tool(dir / "live.map", long_map());
    };
    auto appends = [](const ScratchDir& dir) {
        return appends_once_the_tool_has_it_open(dir / "live.map", TAIL);
    };
    auto reads = [](const ScratchDir& dir) { return holds_it_open_for_reading(dir / "live.map"); };
    auto closes_first = [](const ScratchDir& dir) {
        return saves_and_closes(dir / "live.map", packed());
    };
    const std::string appended = long_map() + TAIL;
    const std::string packed_appended = packed() + TAIL;
    InUseCase as_nobody{"AppendedWhileCompressingAMapOfAnotherUser",
                        [](const ScratchDir& dir) { dir.write("live.map", long_map(), 0666); },
                        appends,
                        {"compress", "live.map", "out.map"},
                        appended,
                        Outcome::refused_at_end};
    as_nobody.as_another_user = true;
    InUseCase decompressing{"AppendedWhileDecompressing", write_packed,    appends,
                            {"decompress", "live.map"},   packed_appended, Outcome::refused_at_end};
    decompressing.slow_disk = true;
    InUseCase decompressing_two{
        "AppendedWhileDecompressingToASecondName", write_packed,    appends,
        {"decompress", "live.map", "out.map"},     packed_appended, Outcome::refused_at_end};
    decompressing_two.slow_disk = true;
    InUseCase last_later{"WrittenOnlyAfterTheToolExits", nothing_yet, last_piece_later,
                         {"compress", "live.map"},       long_map(),  Outcome::refused_at_once};
    last_later.needs_lease = true;
    InUseCase last_later_two{
        "WrittenOnlyAfterTheToolExitsToASecondName", nothing_yet, last_piece_later,
        {"compress", "live.map", "out.map"},         long_map(),  Outcome::refused_at_once};
    last_later_two.needs_lease = true;
    return {
        {"SavedInPiecesDuringTheRun",
         nothing_yet,
         pieces,
         {"compress", "live.map"},
         long_map(),
         Outcome::refused_by_lease},
        {"SavedInPiecesDuringTheRunToASecondName",
         nothing_yet,
         pieces,
         {"compress", "live.map", "out.map"},
         long_map(),
         Outcome::refused_by_lease},
        last_later,
        last_later_two,
        {"AppendedWhileCompressing",
         write_long,
         appends,
         {"compress", "live.map"},
         appended,
         Outcome::refused_at_end},
        {"AppendedWhileCompressingToASecondName",
         write_long,
         appends,
         {"compress", "live.map", "out.map"},
         appended,
         Outcome::refused_at_end},
        decompressing,
        decompressing_two,
        as_nobody,
        {"HeldOpenOnlyForReading",
         write_packed,
         reads,
         {"decompress", "live.map", "out.map"},
         packed(),
         Outcome::converted},
        {"HeldOpenOnlyForReadingInPlace",
         write_packed,
         reads,
         {"decompress", "live.map"},
         restored(),
         Outcome::converted},
        {"ClosedJustBefore",
         nothing_yet,
         closes_first,
         {"decompress", "live.map"},
         restored(),
         Outcome::converted},
    };
}

INSTANTIATE_TEST_SUITE_P(Input, InputInUse, testing::ValuesIn(in_use_cases()),
                         case_name<testing::TestParamInfo<InUseCase>>);

// The lease's and the last check's own failures, made real with strace: a lease refused because
// the map is open for writing somewhere refuses the run before any work; a lease refused for any
// other reason (a map of another user, a filesystem without leases) leaves the status check alone
// to tell, and the map converts; a status that cannot be read at the end replaces nothing.
struct LeaseFault {
    std::string name;
    std::string syscalls;
    std::vector<std::string> words;     // what the failed call's traced line holds
    std::vector<std::string> unwanted;  // and does not
    std::string error;
    std::string out;
    std::string err;
    int status;
    bool written;  // out.map holds the restored map
};

class LeaseOrStatusFault : public testing::TestWithParam<LeaseFault> {};

TEST_P(LeaseOrStatusFault, IsReportedAsItMatters) {
    SKIP_WITH_REASON(strace_unavailable());
    if (tool_config().windows)
        GTEST_SKIP()
            << "the lease is Linux's; the Windows build keeps writers out by its share mode";
    const LeaseFault& c = GetParam();
    const std::vector<std::string> args{"decompress", "live.map", "out.map"};
    ScratchDir probe;
    write_packed(probe);
    const std::optional<TracedCall> call =
        find_traced_call(probe.path(), args, c.syscalls, "live.map", c.words, c.unwanted);
    ASSERT_TRUE(call) << "no traced call on live.map matches";

    ScratchDir dir;
    ScratchDir logs;
    write_packed(dir);
    ChildSetup setup;
    setup.extra_launcher = strace_fault_logged(call->syscall, c.error, dir.path(), "live.map",
                                               call->when, logs / "trace");
    const RunResult run = run_tool(dir.path(), args, setup);
    expect_streams(run, c.out, c.err, c.status);
    Snapshot expected{{"live.map", regular_entry(packed())}};
    if (c.written)
        expected["out.map"] = regular_entry(restored());
    expect_files(dir, expected);
    EXPECT_EQ(injected_calls(logs / "trace").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Input, LeaseOrStatusFault,
    testing::Values(
        LeaseFault{"LeaseRefusedWhileOpenForWriting",
                   "fcntl",
                   {"F_SETLEASE", "F_RDLCK"},
                   {},
                   "EAGAIN",
                   "",
                   in_use_line("live.map"),
                   1,
                   false},
        LeaseFault{"LeaseRefusedToAnotherUser",
                   "fcntl",
                   {"F_SETLEASE", "F_RDLCK"},
                   {},
                   "EACCES",
                   progress_line(Operation::decompress, "live.map", ANY_NUMBER, ANY_NUMBER),
                   "",
                   0,
                   true},
        LeaseFault{"NoLeasesOnThisFilesystem",
                   "fcntl",
                   {"F_SETLEASE", "F_RDLCK"},
                   {},
                   "EINVAL",
                   progress_line(Operation::decompress, "live.map", ANY_NUMBER, ANY_NUMBER),
                   "",
                   0,
                   true},
        // The status of the name itself at the end, not of the open file.
        LeaseFault{"StatusAtTheEndUnreadable",
                   "%%stat",
                   {"\"live.map\""},
                   {"AT_SYMLINK_NOFOLLOW", "AT_EMPTY_PATH", "lstat("},
                   "EIO",
                   progress_line(Operation::decompress, "live.map", ANY_NUMBER, ANY_NUMBER),
                   "Failed to write to output out.map\n",
                   1,
                   false},
        LeaseFault{"GoneAtTheEnd",
                   "%%stat",
                   {"\"live.map\""},
                   {"AT_SYMLINK_NOFOLLOW", "AT_EMPTY_PATH", "lstat("},
                   "ENOENT",
                   progress_line(Operation::decompress, "live.map", ANY_NUMBER, ANY_NUMBER),
                   changed_line("live.map"),
                   1,
                   false}),
    case_name<testing::TestParamInfo<LeaseFault>>);

// Under Wine: a map that another Windows program holds open for writing cannot be opened without
// sharing writing, so the tool refuses it at once, even though that program writes only after
// the tool has exited. Wine keeps share modes among its own processes only, so the other program
// is a Windows one (tests/windows/hold_for_writing.cpp, named by MAPCOMP_WINDOWS_HOLDER); on
// Windows itself any program's handle counts.
class WindowsHolder {
  public:
    WindowsHolder(const ScratchDir& dir, const std::string& map, const std::string& tail) {
        int to_holder[2];
        int from_holder[2];
        if (pipe(to_holder) != 0 || pipe(from_holder) != 0) {
            ADD_FAILURE() << "pipe: " << std::strerror(errno);
            return;
        }
        std::vector<std::string> words = tool_config().launcher;
        words.push_back(std::getenv("MAPCOMP_WINDOWS_HOLDER"));
        words.push_back(map);
        words.push_back(tail);
        const std::string program = find_on_path(words.front());
        std::vector<char*> argv;
        for (std::string& word : words)
            argv.push_back(word.data());
        argv.push_back(nullptr);
        pid_ = fork();
        if (pid_ == 0) {
            if (dup2(to_holder[0], STDIN_FILENO) < 0 || dup2(from_holder[1], STDOUT_FILENO) < 0 ||
                chdir(dir.path().c_str()) != 0)
                _exit(125);
            close(to_holder[1]);
            close(from_holder[0]);
            execv(program.c_str(), argv.data());
            _exit(126);
        }
        close(to_holder[0]);
        close(from_holder[1]);
        to_holder_ = to_holder[1];
        from_holder_ = from_holder[0];
    }

    // True once the holder has the map open.
    bool wait_open() {
        std::string said;
        char c = 0;
        while (said.find("open") == std::string::npos && read(from_holder_, &c, 1) == 1)
            said += c;
        return said.find("open") != std::string::npos;
    }

    // Lets the holder write its tail and close; its exit status.
    int finish() {
        close(to_holder_);
        const int status = wait_for_exit(pid_);
        close(from_holder_);
        return status;
    }

  private:
    pid_t pid_ = -1;
    int to_holder_ = -1;
    int from_holder_ = -1;
};

class WindowsShareMode : public testing::TestWithParam<std::vector<std::string>> {};

TEST_P(WindowsShareMode, KeepsAMapOpenForWritingElsewhereAsItIs) {
    if (!tool_config().windows)
        GTEST_SKIP() << "only the Windows build keeps writers out by its share mode";
    if (std::getenv("MAPCOMP_WINDOWS_HOLDER") == nullptr)
        GTEST_SKIP() << "MAPCOMP_WINDOWS_HOLDER does not name hold_for_writing.exe (see "
                        ".ci/windows.sh)";
    const std::vector<std::string>& args = GetParam();
    ScratchDir dir;
    write_long(dir);
    WindowsHolder holder(dir, "live.map", TAIL);
    ASSERT_TRUE(holder.wait_open());
    const RunResult run = run_tool(dir.path(), args);
    EXPECT_EQ(holder.finish(), 0) << "the other program did not do all it meant to";
    expect_streams(run, "", in_use_line("live.map"), 1);
    expect_files(dir, {{"live.map", regular_entry(long_map() + TAIL, 0)}});
}

INSTANTIATE_TEST_SUITE_P(Input, WindowsShareMode,
                         testing::Values(std::vector<std::string>{"compress", "live.map"},
                                         std::vector<std::string>{"compress", "live.map",
                                                                  "out.map"}),
                         [](const testing::TestParamInfo<std::vector<std::string>>& info) {
                             return info.param.size() == 2 ? std::string("InPlace")
                                                           : std::string("ToASecondName");
                         });

}  // namespace
