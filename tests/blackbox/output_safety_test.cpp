// Writing the output: failures at that stage leave the map and any existing
// output intact with no stray file; successes keep modes, owners, links and
// special files as they were.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>
#include <utility>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace {

using ::PrintTo;

constexpr uid_t NOBODY = 65534;

const std::string BODY = sample_body(200000);

HeaderFields version609() {
    HeaderFields f;
    f.cache_version = 609;
    return f;
}

const std::string PACKED = packed_map(version609(), BODY, make_frame(BODY));
const std::string RESTORED = [] {
    HeaderFields f = version609();
    f.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + BODY.size());
    return build_header(f) + BODY;
}();
const std::string RANDOM_MAP = plain_map(version609(), sample_body(65536, "random"));

std::string decompressed_line(const std::string& name) {
    return progress_line(Operation::decompress, name, PACKED.size(), RESTORED.size());
}

// A map whose restored body goes to disk in several pieces while it is still being decoded. It is
// larger than the tool's write buffers and decoding window together, so a write held up at the
// first piece holds the decoding up too, before the progress line. Made only by the cases that
// use it: the whole suite need not pay for it.
constexpr size_t BIG_BODY_SIZE = (size_t{20} << 20) + 4321;

const std::string& big_body() {
    static const std::string body = sample_body(BIG_BODY_SIZE);
    return body;
}

const std::string& big_frame() {
    static const std::string frame = make_frame(big_body());
    return frame;
}

std::string big_restored() {
    HeaderFields f = version609();
    f.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + BIG_BODY_SIZE);
    return build_header(f) + big_body();
}

void write_big(const ScratchDir& dir) {
    dir.write("a.map", packed_map(version609(), big_body(), big_frame()));
}

// The frame cut short by one byte: all but its last block decodes before the end shows that the
// body is not good.
void write_big_cut_short(const ScratchDir& dir) {
    const std::string& frame = big_frame();
    dir.write("a.map", packed_map(version609(), big_body(), frame.substr(0, frame.size() - 1)));
}

std::string big_decompressed_line(const std::string& name) {
    return progress_line(Operation::decompress, name, ANY_NUMBER,
                         std::to_string(HEADER_BYTES + BIG_BODY_SIZE));
}

const std::string BIG_NOT_GOOD = "a.map could not be decompressed\n";

void write_packed(const ScratchDir& dir) {
    dir.write("a.map", PACKED);
}

// Output-stage failures: the progress line has already been printed.
RefusalCase late_failure(std::string name, std::function<void(const ScratchDir&)> setup,
                         std::vector<std::string> args, std::string err) {
    RefusalCase refusal{std::move(name), std::move(setup), args, std::move(err)};
    refusal.out = decompressed_line(args[1]);
    return refusal;
}

// The same, for the large map written while it decodes.
RefusalCase big_late_failure(std::string name, std::function<void(const ScratchDir&)> setup,
                             std::vector<std::string> args, std::string err) {
    RefusalCase refusal{std::move(name), std::move(setup), args, std::move(err)};
    refusal.out = big_decompressed_line(args[1]);
    return refusal;
}

// A body that is not good gets its one message whatever happened to the output meanwhile.
RefusalCase big_not_good(std::string name, std::function<void(const ScratchDir&)> setup,
                         std::vector<std::string> args) {
    return RefusalCase{std::move(name), std::move(setup), std::move(args), BIG_NOT_GOOD};
}

RefusalCase full_disk(RefusalCase refusal, unsigned long long limit) {
    refusal.child = [limit](const ScratchDir&) {
        ChildSetup setup;
        setup.file_size_limit = limit;
        return setup;
    };
    refusal.unsupported = [] { return posix_only("a file-size limit"); };
    return refusal;
}

RefusalCase as_nobody(RefusalCase refusal) {
    auto setup = refusal.setup;
    refusal.setup = [setup](const ScratchDir& dir) {
        dir.open_to_everyone();
        setup(dir);
    };
    refusal.child = [](const ScratchDir&) {
        ChildSetup child;
        child.run_as = NOBODY;
        return child;
    };
    refusal.unsupported = [] { return cannot_run_as(NOBODY); };
    return refusal;
}

RefusalCase with_fault(RefusalCase refusal, std::string syscalls) {
    refusal.child = [syscalls](const ScratchDir&) {
        ChildSetup setup;
        setup.extra_launcher = strace_fault(syscalls, "EIO", std::nullopt);
        return setup;
    };
    refusal.unsupported = strace_unavailable;
    return refusal;
}

std::vector<RefusalCase> output_failures() {
    auto packed_and_old_output = [](const ScratchDir& dir) {
        write_packed(dir);
        dir.write("b.map", "an older map that must survive", 0640);
    };
    auto big_and_old_output = [](const ScratchDir& dir) {
        write_big(dir);
        dir.write("b.map", "an older map that must survive", 0640);
    };
    auto big_cut_short_and_old_output = [](const ScratchDir& dir) {
        write_big_cut_short(dir);
        dir.write("b.map", "an older map that must survive", 0640);
    };
    RefusalCase compress_full{"FullDiskCompressingInPlace",
                              [](const ScratchDir& dir) { dir.write("a.map", RANDOM_MAP); },
                              {"compress", "a.map"},
                              "Failed to write to output a.map\n"};
    compress_full.out = progress_line(Operation::compress, "a.map", RANDOM_MAP.size(), ANY_NUMBER);
    return {
        full_disk(late_failure("FullDiskInPlace", write_packed, {"decompress", "a.map"},
                               "Failed to write to output a.map\n"),
                  100000),
        full_disk(late_failure("FullDiskNewOutput", write_packed, {"decompress", "a.map", "b.map"},
                               "Failed to write to output b.map\n"),
                  100000),
        full_disk(
            late_failure("FullDiskExistingOutput", packed_and_old_output,
                         {"decompress", "a.map", "b.map"}, "Failed to write to output b.map\n"),
            100000),
        full_disk(compress_full, 32768),
        late_failure("MissingDirectory", write_packed, {"decompress", "a.map", "nodir/b.map"},
                     "Failed to open output nodir/b.map for writing\n"),
        late_failure(
            "OutputIsADirectory",
            [](const ScratchDir& dir) {
                write_packed(dir);
                dir.make_dir("maps");
                dir.write("maps/inside.map", "stays");
            },
            // Not a regular file, so it is opened directly, and that fails.
            {"decompress", "a.map", "maps"}, "Failed to open output maps for writing\n"),
        as_nobody(late_failure(
            "DirectoryNotWritable",
            [](const ScratchDir& dir) {
                write_packed(dir);
                dir.make_dir("ro", 0555);
            },
            {"decompress", "a.map", "ro/b.map"}, "Failed to open output ro/b.map for writing\n")),
        as_nobody(late_failure(
            "InPlaceInDirectoryNotWritable",
            [](const ScratchDir& dir) {
                dir.make_dir("ro", 0755);
                dir.write("ro/a.map", PACKED, 0666);
                dir.set_mode("ro", 0555);
            },
            {"decompress", "ro/a.map"}, "Failed to open output ro/a.map for writing\n")),
        // A read-only map is there so that nothing overwrites it, and replacing it through a
        // rename would get round that; root may write anything, hence an unprivileged user.
        as_nobody(late_failure(
            "ReadOnlyOutputIsNotReplaced",
            [](const ScratchDir& dir) {
                dir.write("a.map", PACKED, 0644);
                dir.write("b.map", "a read-only map", 0444);
            },
            {"decompress", "a.map", "b.map"}, "Failed to open output b.map for writing\n")),
        as_nobody(late_failure(
            "ReadOnlyMapInPlace", [](const ScratchDir& dir) { dir.write("a.map", PACKED, 0444); },
            {"decompress", "a.map"}, "Failed to open output a.map for writing\n")),
        with_fault(late_failure("FlushFailsReplacingInPlace", write_packed, {"decompress", "a.map"},
                                "Failed to write to output a.map\n"),
                   "fsync,fdatasync"),
        with_fault(
            late_failure("RenameFails", packed_and_old_output, {"decompress", "a.map", "b.map"},
                         "Failed to write to output b.map\n"),
            "rename,renameat,renameat2"),
        // Written while decoding: the output fails part way, the decoding goes on to the end.
        full_disk(big_late_failure("StreamedFullDiskInPlace", write_big, {"decompress", "a.map"},
                                   "Failed to write to output a.map\n"),
                  1 << 20),
        // The map's bytes go out with pwrite; the progress line's write is left alone.
        with_fault(
            big_late_failure("StreamedWriteFails", big_and_old_output,
                             {"decompress", "a.map", "b.map"}, "Failed to write to output b.map\n"),
            "pwrite64"),
        with_fault(big_late_failure("StreamedFlushFails", write_big, {"decompress", "a.map"},
                                    "Failed to write to output a.map\n"),
                   "fsync,fdatasync"),
        with_fault(
            big_late_failure("StreamedRenameFails", big_and_old_output,
                             {"decompress", "a.map", "b.map"}, "Failed to write to output b.map\n"),
            "rename,renameat,renameat2"),
        as_nobody(big_late_failure(
            "StreamedDirectoryNotWritable",
            [](const ScratchDir& dir) {
                write_big(dir);
                dir.make_dir("ro", 0555);
            },
            {"decompress", "a.map", "ro/b.map"}, "Failed to open output ro/b.map for writing\n")),
        // A body that turns out not to be good, with the output failing first or not at all.
        big_not_good("NotGoodInPlace", write_big_cut_short, {"decompress", "a.map"}),
        big_not_good("NotGoodOverExistingOutput", big_cut_short_and_old_output,
                     {"decompress", "a.map", "b.map"}),
        as_nobody(big_not_good("NotGoodWhileDirectoryNotWritable",
                               [](const ScratchDir& dir) {
                                   write_big_cut_short(dir);
                                   dir.make_dir("ro", 0555);
                               },
                               {"decompress", "a.map", "ro/b.map"})),
        full_disk(
            big_not_good("NotGoodWhileDiskFull", write_big_cut_short, {"decompress", "a.map"}),
            1 << 20),
        with_fault(big_not_good("NotGoodWhileWriteFails", big_cut_short_and_old_output,
                                {"decompress", "a.map", "b.map"}),
                   "pwrite64"),
    };
}

class OutputFailure : public testing::TestWithParam<RefusalCase> {};

TEST_P(OutputFailure, KeepsEveryFileAsItWas) {
    run_refusal(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Output, OutputFailure, testing::ValuesIn(output_failures()),
                         case_name<testing::TestParamInfo<RefusalCase>>);

// One fault aimed at one call the tool makes on one file (or on the directory, "."). A first
// run of the same case, traced, finds which call that is, so the case does not depend on which
// stat call this C library makes or on how many come first; the faulted run's own trace then
// shows that exactly that call was failed.
struct AimedFault {
    std::string name;
    std::function<void(const ScratchDir&)> setup;
    std::vector<std::string> args;
    std::string file;
    std::string syscalls;
    std::vector<std::string> words;     // what the call's traced line holds
    std::vector<std::string> unwanted;  // and does not
    std::string out;
    std::string err;
    int status;
    // The files after the run, from those before it.
    std::function<void(Snapshot&)> changes = [](Snapshot&) {};
};

class FaultOnOneCall : public testing::TestWithParam<AimedFault> {};

TEST_P(FaultOnOneCall, IsReportedAsItMatters) {
    SKIP_WITH_REASON(strace_unavailable());
    const AimedFault& c = GetParam();
    ScratchDir probe;
    c.setup(probe);
    const std::optional<TracedCall> call =
        find_traced_call(probe.path(), c.args, c.syscalls, c.file, c.words, c.unwanted);
    ASSERT_TRUE(call) << "no traced call on " << c.file << " matches";

    ScratchDir dir;
    ScratchDir logs;
    c.setup(dir);
    Snapshot expected = take_snapshot(dir);
    ChildSetup setup;
    setup.extra_launcher =
        strace_fault_logged(call->syscall, "EIO", dir.path(), c.file, call->when, logs / "trace");
    RunResult run = run_tool(dir.path(), c.args, setup);
    expect_streams(run, c.out, c.err, c.status);
    c.changes(expected);
    expect_files(dir, expected);

    const std::vector<std::string> injected = injected_calls(logs / "trace");
    ASSERT_EQ(injected.size(), 1u) << "strace failed " << injected.size() << " calls";
    for (const std::string& word : c.words)
        EXPECT_NE(injected[0].find(word), std::string::npos) << injected[0];
    for (const std::string& word : c.unwanted)
        EXPECT_EQ(injected[0].find(word), std::string::npos) << injected[0];
}

std::vector<AimedFault> aimed_faults() {
    const std::string text_map = plain_map(version609(), BODY);
    auto map_0640 = [text_map](const ScratchDir& dir) { dir.write("a.map", text_map, 0640); };
    auto packed_and_old_output = [](const ScratchDir& dir) {
        write_packed(dir);
        dir.write("b.map", "an older map that must survive", 0640);
    };
    auto packed_and_link = [](const ScratchDir& dir) {
        write_packed(dir);
        dir.write("real.map", "an older map that must survive", 0640);
        dir.make_symlink("b.map", "real.map");
    };
    const std::string compressed_line =
        "a.map: Compressed " + std::to_string(text_map.size()) + " bytes --> <m> bytes\n";
    // The status of the name itself, links followed: not lstat, not fstat of the open input.
    const std::vector<std::string> not_lstat_or_fstat{"AT_SYMLINK_NOFOLLOW", "AT_EMPTY_PATH",
                                                      "lstat("};
    const std::string not_synced = " was written, but its directory could not be synced to disk\n";
    return {
        // An output whose status cannot be read is not a new file: it would get a new file's
        // permissions and a private map would become readable by all.
        {"StatusOfTheMapInPlace",
         map_0640,
         {"compress", "a.map"},
         "a.map",
         "%%stat",
         {"\"a.map\""},
         not_lstat_or_fstat,
         compressed_line,
         "Failed to open output a.map for writing\n",
         1},
        {"StatusOfTheExistingOutput",
         packed_and_old_output,
         {"decompress", "a.map", "b.map"},
         "b.map",
         "%%stat",
         {"\"b.map\""},
         not_lstat_or_fstat,
         decompressed_line("a.map"),
         "Failed to open output b.map for writing\n",
         1},
        // Taken for a file, a link would be replaced by the new map instead of its target.
        {"LinkCheckOfTheExistingOutput",
         packed_and_link,
         {"decompress", "a.map", "b.map"},
         "b.map",
         "%%stat",
         {"\"b.map\"", "AT_SYMLINK_NOFOLLOW"},
         {},
         decompressed_line("a.map"),
         "Failed to open output b.map for writing\n",
         1},
        // After the rename the new map is in place: a directory that cannot be synced is
        // worth a warning, not a failure.
        {"DirectorySyncInPlace",
         write_packed,
         {"decompress", "a.map"},
         ".",
         "fsync",
         {"fsync("},
         {},
         decompressed_line("a.map"),
         "Warning: a.map" + not_synced,
         0,
         [](Snapshot& files) { files["a.map"] = regular_entry(RESTORED); }},
        {"DirectorySyncExistingOutput",
         packed_and_old_output,
         {"decompress", "a.map", "b.map"},
         ".",
         "fsync",
         {"fsync("},
         {},
         decompressed_line("a.map"),
         "Warning: b.map" + not_synced,
         0,
         [](Snapshot& files) { files["b.map"] = regular_entry(RESTORED, 0640); }},
        {"DirectoryCloseInPlace",
         write_packed,
         {"decompress", "a.map"},
         ".",
         "close",
         {"close("},
         {},
         decompressed_line("a.map"),
         "",
         0,
         [](Snapshot& files) { files["a.map"] = regular_entry(RESTORED); }},
    };
}

INSTANTIATE_TEST_SUITE_P(Output, FaultOnOneCall, testing::ValuesIn(aimed_faults()),
                         case_name<testing::TestParamInfo<AimedFault>>);

// An interrupt while the map is being written: the tool dies of that signal, and the map it was
// replacing and the directory are exactly as before, with no temporary file left.
struct Interrupt {
    std::string name;
    int signal;
};

void PrintTo(const Interrupt& interrupt, std::ostream* os) {
    *os << "SIG" << interrupt.name;
}

class InterruptedWrite : public testing::TestWithParam<Interrupt> {};

// The signal comes while the new map's first write is held up (the new map's bytes are the only
// ones written with pwrite, on the writing thread), sent to the process as a user's interrupt is:
// only the main thread takes it, and undoes what is under way. The conversion ends only once its
// output is written, so the progress line never comes out first, for a map decoded in one piece
// or in many.
TEST_P(InterruptedWrite, LeavesTheMapAndNoTemporaryFile) {
    SKIP_WITH_REASON(strace_unavailable());
    for (void (*write_map)(const ScratchDir&) : {write_packed, write_big}) {
        ScratchDir dir;
        write_map(dir);
        const Snapshot before = take_snapshot(dir);
        ChildSetup setup;
        setup.extra_launcher = strace_delay("pwrite64", 2000000);
        std::atomic<bool> sent{false};
        std::atomic<bool> ended{false};
        std::thread interrupter([&] {
            while (!ended && !sent) {
                for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
                    if (entry.path().filename().string().rfind(".mapcomp-", 0) != 0)
                        continue;
                    if (const std::optional<pid_t> tool = process_holding(entry.path()))
                        sent = kill(*tool, GetParam().signal) == 0;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            }
        });
        RunResult run = run_tool(dir.path(), {"decompress", "a.map"}, setup);
        ended = true;
        interrupter.join();
        EXPECT_TRUE(sent) << "the temporary file was never seen";
        // strace's own complaint about a thread it was holding when the process died; the
        // tool's standard error comes after it, and must be empty.
        const std::string held = "has delayed wait data set already\n";
        if (run.err.rfind("strace: dispatch_event: ", 0) == 0 &&
            run.err.find(held) != std::string::npos)
            run.err.erase(0, run.err.find(held) + held.size());
        expect_streams(run, "", "", 128 + GetParam().signal);
        expect_files(dir, before);
    }
}

INSTANTIATE_TEST_SUITE_P(Signals, InterruptedWrite,
                         testing::Values(Interrupt{"INT", SIGINT}, Interrupt{"TERM", SIGTERM},
                                         Interrupt{"HUP", SIGHUP}),
                         case_name<testing::TestParamInfo<Interrupt>>);

// A map restored in many pieces while it decodes comes out byte for byte, wherever it goes.
struct StreamedCase {
    std::string name;
    std::vector<std::string> args;
    std::string written;
    std::optional<mode_t> existing;  // mode of an output already there, kept by its replacement
};

class StreamedDecompression : public testing::TestWithParam<StreamedCase> {};

TEST_P(StreamedDecompression, WritesTheExactMap) {
    const StreamedCase& c = GetParam();
    ScratchDir dir;
    write_big(dir);
    if (c.existing && c.written != "a.map")
        dir.write(c.written, "older", *c.existing);
    Snapshot expected = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), c.args);
    expect_streams(run, big_decompressed_line("a.map"), "", 0);
    const std::string written = dir.read(c.written);
    EXPECT_EQ(byte_difference(big_restored(), written), "");
    expected[c.written] = regular_entry(written, c.existing.value_or(0644));
    expect_files(dir, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Output, StreamedDecompression,
    testing::Values(
        StreamedCase{"InPlace", {"decompress", "a.map"}, "a.map", 0644},
        StreamedCase{"NewOutput", {"decompress", "a.map", "b.map"}, "b.map", std::nullopt},
        StreamedCase{"ExistingOutput", {"decompress", "a.map", "b.map"}, "b.map", 0640}),
    case_name<testing::TestParamInfo<StreamedCase>>);

// A replacement's writeback is started as it is written, but that is only a hint: with every such
// call failing, the map is still replaced whole, synced, with the usual line.
TEST(WritebackHint, FailingChangesNothing) {
    SKIP_WITH_REASON(strace_unavailable());
    ScratchDir dir;
    ScratchDir logs;
    write_big(dir);
    ChildSetup setup;
    setup.extra_launcher = strace_fault("sync_file_range", "EIO", std::nullopt);
    *std::find(setup.extra_launcher.begin(), setup.extra_launcher.end(), "/dev/null") =
        (logs / "trace").string();
    setup.extra_launcher.back() += "+";  // every call, not only the first
    RunResult run = run_tool(dir.path(), {"decompress", "a.map"}, setup);
    expect_streams(run, big_decompressed_line("a.map"), "", 0);
    EXPECT_EQ(byte_difference(big_restored(), dir.read("a.map")), "");
    EXPECT_GT(injected_calls(logs / "trace").size(), 1u);
}

// The writeback hints cover exactly what was written: each range the temporary file was written
// in, and nothing ahead of it.
TEST(WritebackHint, CoversTheRangesWritten) {
    SKIP_WITH_REASON(strace_unavailable());
    if (tool_config().windows)
        GTEST_SKIP() << "the writeback hint is Linux's";
    ScratchDir dir;
    ScratchDir logs;
    write_big(dir);
    ChildSetup setup;
    setup.extra_launcher = strace_delay("pwrite64,sync_file_range", 0);
    *std::find(setup.extra_launcher.begin(), setup.extra_launcher.end(), "/dev/null") =
        (logs / "trace").string();
    RunResult run = run_tool(dir.path(), {"decompress", "a.map"}, setup);
    expect_streams(run, big_decompressed_line("a.map"), "", 0);
    // "pwrite64(3, "..."..., 1048576, 2048) = 1048576": the last two arguments are the length
    // and the offset; "sync_file_range(3, 2048, 1048576, SYNC_FILE_RANGE_WRITE) = 0": the second
    // and third.
    std::vector<std::pair<long long, long long>> written;
    std::vector<std::pair<long long, long long>> hinted;
    std::ifstream trace(logs / "trace");
    for (std::string line; std::getline(trace, line);) {
        const size_t call = line.find("pwrite64(") != std::string::npos
                                ? line.find("pwrite64(")
                                : line.find("sync_file_range(");
        const size_t end = line.rfind(") = ");
        if (call == std::string::npos || end == std::string::npos)
            continue;
        std::vector<std::string> args;
        std::string rest = line.substr(0, end);
        for (size_t comma; (comma = rest.rfind(", ")) != std::string::npos && args.size() < 3;) {
            args.push_back(rest.substr(comma + 2));
            rest.resize(comma);
        }
        ASSERT_EQ(args.size(), 3u) << line;
        if (line.compare(call, 8, "pwrite64") == 0)
            written.emplace_back(std::stoll(args[0]), std::stoll(args[1]));
        else
            hinted.emplace_back(std::stoll(args[2]), std::stoll(args[1]));
    }
    EXPECT_GT(hinted.size(), 3u);
    EXPECT_EQ(hinted, written);
}

// A frame whose matches reach back most of its window, restored onto a disk far slower than the
// decoder: the decoder must wait for the writer rather than decode over what is still being
// written. Both windows the halves are sized from: the 8 MiB of level 19 and the 32 MiB that
// `zstd --long=25` makes.
struct SlowDiskCase {
    std::string name;
    int window_log;
    size_t part;  // each stretch of noise comes twice, this far apart
};

class SlowDisk : public testing::TestWithParam<SlowDiskCase> {};

TEST_P(SlowDisk, GetsTheExactMap) {
    SKIP_WITH_REASON(strace_unavailable());
    const SlowDiskCase& c = GetParam();
    std::string body;
    for (uint32_t seed = 1; seed <= 3; ++seed) {
        const std::string noise = sample_body(c.part, "random", seed);
        body += noise + noise;
    }
    const std::string frame = make_frame(body, {1, false, true, c.window_log, true});
    ASSERT_LT(frame.size(), body.size() * 6 / 10) << "the repeats were not found";
    ScratchDir dir;
    dir.write("a.map", packed_map(version609(), body, frame));
    ChildSetup setup;
    setup.extra_launcher = strace_delay("pwrite64", 20000);
    RunResult run = run_tool(dir.path(), {"decompress", "a.map", "b.map"}, setup);
    HeaderFields restored = version609();
    restored.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + body.size());
    expect_streams(run,
                   progress_line(Operation::decompress, "a.map", ANY_NUMBER,
                                 std::to_string(HEADER_BYTES + body.size())),
                   "", 0);
    EXPECT_EQ(byte_difference(build_header(restored) + body, dir.read("b.map")), "");
}

INSTANTIATE_TEST_SUITE_P(Windows, SlowDisk,
                         testing::Values(SlowDiskCase{"Window8MiB", 23, size_t{6} << 20},
                                         SlowDiskCase{"Window32MiB", 25, size_t{12} << 20}),
                         case_name<testing::TestParamInfo<SlowDiskCase>>);

struct ModeCase {
    std::string name;
    mode_t umask_value;
    std::optional<mode_t> existing;  // mode of an output already there
    bool in_place;
    mode_t expected;
};

class OutputMode : public testing::TestWithParam<ModeCase> {};

TEST_P(OutputMode, IsKeptOrFollowsTheUmask) {
    SKIP_WITH_REASON(posix_only("POSIX permission bits"));
    const ModeCase& c = GetParam();
    ScratchDir dir;
    dir.write("a.map", PACKED, c.in_place ? *c.existing : 0644);
    if (!c.in_place && c.existing)
        dir.write("b.map", "older", *c.existing);
    Snapshot expected = take_snapshot(dir);
    ChildSetup setup;
    setup.umask_value = c.umask_value;
    std::vector<std::string> args{"decompress", "a.map"};
    if (!c.in_place)
        args.push_back("b.map");
    RunResult run = run_tool(dir.path(), args, setup);
    expect_streams(run, decompressed_line("a.map"), "", 0);
    expected[c.in_place ? "a.map" : "b.map"] = regular_entry(RESTORED, c.expected);
    expect_files(dir, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Modes, OutputMode,
    testing::Values(ModeCase{"ExistingOutput0640", 022, 0640, false, 0640},
                    ModeCase{"ExistingOutput0600UnderUmask0", 0, 0600, false, 0600},
                    ModeCase{"ExistingOutput0755UnderUmask077", 077, 0755, false, 0755},
                    ModeCase{"InPlace0640", 022, 0640, true, 0640},
                    ModeCase{"InPlace0604", 077, 0604, true, 0604},
                    ModeCase{"NewOutputUmask022", 022, std::nullopt, false, 0644},
                    ModeCase{"NewOutputUmask077", 077, std::nullopt, false, 0600},
                    ModeCase{"NewOutputUmask027", 027, std::nullopt, false, 0640},
                    ModeCase{"NewOutputUmask0", 0, std::nullopt, false, 0666}),
    case_name<testing::TestParamInfo<ModeCase>>);

struct OwnerCase {
    std::string name;
    mode_t mode;
};

class OutputOwner : public testing::TestWithParam<OwnerCase> {};

// The owner is given back before the mode: changing the owner clears the set-user-ID and
// set-group-ID bits, so the other order would lose them.
TEST_P(OutputOwner, IsKeptWithItsModeWhenReplacingAFile) {
    SKIP_WITH_REASON(posix_only("POSIX ownership"));
    if (geteuid() != 0)
        GTEST_SKIP() << "only root can give the output another owner";
    const OwnerCase& c = GetParam();
    ScratchDir dir;
    write_packed(dir);
    dir.write("b.map", "older");
    ASSERT_EQ(chown((dir / "b.map").c_str(), NOBODY, NOBODY), 0);
    ASSERT_EQ(chmod((dir / "b.map").c_str(), c.mode), 0);
    RunResult run = run_tool(dir.path(), {"decompress", "a.map", "b.map"});
    expect_streams(run, decompressed_line("a.map"), "", 0);
    struct stat info {};
    ASSERT_EQ(stat((dir / "b.map").c_str(), &info), 0);
    EXPECT_EQ(info.st_uid, NOBODY);
    EXPECT_EQ(info.st_gid, NOBODY);
    EXPECT_EQ(info.st_mode & 07777, c.mode);
    EXPECT_EQ(byte_difference(RESTORED, dir.read("b.map")), "");
}

INSTANTIATE_TEST_SUITE_P(Owners, OutputOwner,
                         testing::Values(OwnerCase{"Mode0640", 0640},
                                         OwnerCase{"SetUserId04755", 04755},
                                         OwnerCase{"SetGroupId02750", 02750}),
                         case_name<testing::TestParamInfo<OwnerCase>>);

struct LinkCase {
    std::string name;
    std::string link_target;
    std::vector<std::string> args;
    bool target_holds_the_input;
};

class SymlinkOutput : public testing::TestWithParam<LinkCase> {};

TEST_P(SymlinkOutput, StaysALinkAndItsTargetIsReplaced) {
    SKIP_WITH_REASON(posix_only("symbolic links"));
    const LinkCase& c = GetParam();
    ScratchDir dir;
    dir.make_dir("sub");
    dir.write(c.link_target, c.target_holds_the_input ? PACKED : "older");
    dir.make_symlink("link.map", c.link_target);
    if (!c.target_holds_the_input)
        write_packed(dir);
    Snapshot expected = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), c.args);
    expect_streams(run, decompressed_line(c.args[1]), "", 0);
    expected[c.link_target] = regular_entry(RESTORED);
    expect_files(dir, expected);
}

INSTANTIATE_TEST_SUITE_P(
    Links, SymlinkOutput,
    testing::Values(
        LinkCase{"ToFileBeside", "real.map", {"decompress", "a.map", "link.map"}, false},
        LinkCase{
            "ToFileInSubdirectory", "sub/real.map", {"decompress", "a.map", "link.map"}, false},
        LinkCase{"InPlaceThroughLink", "sub/real.map", {"decompress", "link.map"}, true}),
    case_name<testing::TestParamInfo<LinkCase>>);

// Collects what a writer sends into a FIFO until told the writer is done.
class FifoReader {
  public:
    explicit FifoReader(const std::filesystem::path& fifo)
        : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)) {
        if (fd_ >= 0)
            thread_ = std::thread([this] { collect(); });
    }
    ~FifoReader() { finish(); }
    bool is_open() const { return fd_ >= 0; }
    std::string finish() {
        done_ = true;
        if (thread_.joinable())
            thread_.join();
        if (fd_ >= 0)
            close(fd_);
        fd_ = -1;
        return received_;
    }

  private:
    void collect() {
        char chunk[65536];
        for (;;) {
            bool finishing = done_;
            ssize_t got = read(fd_, chunk, sizeof chunk);
            if (got > 0) {
                received_.append(chunk, static_cast<size_t>(got));
                continue;
            }
            if (finishing)
                return;
            usleep(5000);
        }
    }

    int fd_;
    std::atomic<bool> done_{false};
    std::string received_;
    std::thread thread_;
};

struct FifoRun {
    RunResult run;
    std::string received;
};

// Decompresses the map `write_map` puts in place into a FIFO, read as the tool writes it; the
// scratch directory must be left as it was.
FifoRun decompress_into_fifo(void (*write_map)(const ScratchDir&)) {
    ScratchDir dir;
    write_map(dir);
    dir.make_fifo("out.fifo");
    const Snapshot expected = take_snapshot(dir);
    FifoReader reader(dir / "out.fifo");
    EXPECT_TRUE(reader.is_open());
    RunResult run = run_tool(dir.path(), {"decompress", "a.map", "out.fifo"});
    std::string received = reader.finish();
    expect_files(dir, expected);
    return {std::move(run), std::move(received)};
}

TEST(SpecialOutput, FifoIsWrittenDirectly) {
    SKIP_WITH_REASON(posix_only("a FIFO"));
    const FifoRun fifo = decompress_into_fifo(write_packed);
    expect_streams(fifo.run, decompressed_line("a.map"), "", 0);
    EXPECT_EQ(byte_difference(RESTORED, fifo.received), "");
}

// A FIFO cannot be taken back: a body that turns out not to be good must not have sent it a
// byte, however much of it decoded first.
TEST(SpecialOutput, FifoGetsNothingOfABodyThatIsNotGood) {
    SKIP_WITH_REASON(posix_only("a FIFO"));
    const FifoRun fifo = decompress_into_fifo(write_big_cut_short);
    expect_streams(fifo.run, "", BIG_NOT_GOOD, 1);
    EXPECT_EQ(fifo.received.size(), 0u) << "the FIFO received part of the body";
}

TEST(SpecialOutput, DevNullIsWrittenDirectly) {
    SKIP_WITH_REASON(posix_only("a device"));
    ScratchDir dir;
    write_packed(dir);
    Snapshot expected = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), {"decompress", "a.map", "/dev/null"});
    expect_streams(run, decompressed_line("a.map"), "", 0);
    expect_files(dir, expected);
    struct stat info {};
    ASSERT_EQ(stat("/dev/null", &info), 0);
    EXPECT_TRUE(S_ISCHR(info.st_mode)) << "/dev/null was replaced";
}

}  // namespace
