// Conversions that must fail without writing anything, and zstd's own golden
// frames, which the tool must accept or refuse exactly as the zstd release it requires does.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace fs = std::filesystem;

namespace {

// Defined ahead of the functions that build the tables, which all share it as the content of their
// maps.
const std::string BODY = sample_body(12000);
// Starts with a space because failing() puts the file name in front of it.
const std::string INVALID_SIZE =
    " has an invalid uncompressed size and its real uncompressed size cannot be determined\n";

HeaderFields standard() {
    HeaderFields f;
    f.cache_version = 609;
    return f;
}

// A compressed map whose uncompressed size field says `size`.
std::string packed_with_size(uint32_t size, const std::string& stored) {
    std::string map = packed_map(standard(), BODY, stored);
    // The size is overwritten after packed_map has built the file, so the rest of the header and
    // the stored body stay as they would be in a good map.
    map.replace(0x008, 4, store_le32(size));
    return map;
}

// Builds a case that names b.map as output although setup never creates it, so any output left
// behind, even a partial one, shows up as a difference in the snapshot. The map is captured by
// value since setup runs long after this call.
RefusalCase failing(std::string name, std::string map, std::string message,
                    std::string verb = "decompress") {
    return RefusalCase{std::move(name),
                       [map](const ScratchDir& dir) { dir.write("a.map", map); },
                       {verb, "a.map", "b.map"},
                       "a.map" + message};
}

// Needs a non-empty string, because back() is undefined on an empty one. XOR with a non-zero value
// changes the byte whatever it was.
std::string flip_last_byte(std::string bytes) {
    bytes.back() = static_cast<char>(bytes.back() ^ 0x5A);
    return bytes;
}

std::vector<RefusalCase> failure_cases() {
    const std::string frame = make_frame(BODY);
    // The size a correct header would state: it counts the header as well as the body. The cases
    // below use it when the body is to be at fault, and move it by one to make a good frame
    // disagree with its header.
    const uint32_t right = static_cast<uint32_t>(HEADER_BYTES + BODY.size());
    const std::string undecodable = " could not be decompressed\n";
    // The cases fall into two groups. Those expecting INVALID_SIZE are refused for the size alone:
    // the decompressing ones carry a good frame, and the two large values are negative when read
    // as signed 32-bit numbers. The others state a positive size larger than the header, so the
    // refusal has to come from decoding the body or from comparing its length. In the checksum
    // case the flipped byte belongs to the checksum, which ends a zstd frame, so the compressed
    // data itself is intact.
    return {
        failing("CompressingHeaderOnly", build_header(standard()), INVALID_SIZE, "compress"),
        failing("SizeZero", packed_with_size(0, frame), INVALID_SIZE),
        failing("SizeOfHeaderOnly", packed_with_size(2048, frame), INVALID_SIZE),
        failing("SizeNegativeSmallest", packed_with_size(0x80000000, frame), INVALID_SIZE),
        failing("SizeNegativeOne", packed_with_size(0xFFFFFFFF, frame), INVALID_SIZE),
        failing("BodyDecodesToOneByteFewer", packed_with_size(right + 1, frame), undecodable),
        failing("BodyDecodesToOneByteMore", packed_with_size(right - 1, frame), undecodable),
        failing("NoBody", packed_with_size(right, ""), undecodable),
        failing("GarbageBody", packed_with_size(right, sample_body(5000, "random")), undecodable),
        failing("TruncatedFrame", packed_with_size(right, frame.substr(0, frame.size() - 1)),
                undecodable),
        failing("TrailingGarbage", packed_with_size(right, frame + "junk"), undecodable),
        failing("ChecksumMismatch",
                packed_with_size(right, flip_last_byte(make_frame(BODY, {3, true, true}))),
                undecodable),
        failing("OnlySkippableFrame", packed_with_size(right, skippable_frame(BODY)), undecodable),
        failing("UncompressedBodyStoredAsIs", packed_with_size(right, BODY), undecodable),
    };
}

// The test build flips one byte of every frame it makes before reading it back: whatever the
// output, the map and every other file stay exactly as they were and nothing is announced.
RefusalCase with_corrupted_frame(std::string name, std::function<void(const ScratchDir&)> setup,
                                 std::vector<std::string> args) {
    // The message names a.map, so each caller has to use that as the input name.
    RefusalCase refusal{std::move(name), std::move(setup), std::move(args),
                        "a.map could not be compressed\n"};
    refusal.child = [](const ScratchDir&) {
        ChildSetup child;
        // Only the binary is exchanged; arguments and checks are those of an ordinary refusal.
        child.binary = corrupting_binary();
        return child;
    };
    refusal.unsupported = corrupting_binary_missing;
    return refusal;
}

std::vector<RefusalCase> unverified_frame_cases() {
    const std::string map = plain_map(standard(), BODY);
    // The unusual mode 0640 makes a replaced or rewritten map visible even if its bytes came out
    // the same, since snapshots compare modes too.
    auto only_the_map = [map](const ScratchDir& dir) { dir.write("a.map", map, 0640); };
    auto map_and_output = [map](const ScratchDir& dir) {
        dir.write("a.map", map);
        // Not a map at all, which does not matter: the case only asks that an existing output is
        // still there, unchanged, after the failure.
        dir.write("b.map", "an older map that must survive");
    };
    return {
        with_corrupted_frame("InPlace", only_the_map, {"compress", "a.map"}),
        with_corrupted_frame("NewOutput", only_the_map, {"compress", "a.map", "b.map"}),
        with_corrupted_frame("ExistingOutput", map_and_output, {"compress", "a.map", "b.map"}),
    };
}

class FrameThatDoesNotRestore : public testing::TestWithParam<RefusalCase> {};

TEST_P(FrameThatDoesNotRestore, IsNeverWritten) {
    run_refusal(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Compress, FrameThatDoesNotRestore,
                         testing::ValuesIn(unverified_frame_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);

class ConversionRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(ConversionRefusal, PrintsItsMessageAndWritesNothing) {
    run_refusal(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Body, ConversionRefusal, testing::ValuesIn(failure_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);

fs::path golden_dir() {
    // The quoted name is an environment variable and the bare one below is a macro fixed at build
    // time. The variable wins, but when set to an empty string it counts as unset.
    const char* from_env = std::getenv("MAPCOMP_ZSTD_GOLDEN_DIR");
    if (from_env != nullptr && *from_env != '\0')
        return from_env;
    return MAPCOMP_ZSTD_GOLDEN_DIR;
}

std::string read_file(const fs::path& file) {
    // Binary mode keeps the frame's bytes free of newline translation.
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The files of one golden directory, or a reason to skip.
std::vector<fs::path> golden_files(const std::string& kind, std::string& skip_reason) {
    fs::path dir = golden_dir() / kind;
    std::vector<fs::path> files;
    std::error_code error;
    // With the error_code overload a missing directory gives an empty loop and sets `error`
    // instead of throwing, so it ends in the skip reason below.
    for (const fs::directory_entry& item : fs::directory_iterator(dir, error))
        if (item.is_regular_file())
            files.push_back(item.path());
    // skip_reason is written only on failure. Callers pass in an empty string and test it
    // afterwards.
    if (error || files.empty())
        skip_reason = "zstd golden frames not found in " + dir.string() +
                      " (set MAPCOMP_ZSTD_GOLDEN_DIR to their directory)";
    // Directory iteration has no specified order; sorting makes the files run in the same order
    // each time.
    std::sort(files.begin(), files.end());
    return files;
}

// Stores `body` as a compressed map of the uncompressed size `size`,
// decompresses it and checks the streams, status and files left.
void expect_decompression(const std::string& body, size_t size, const std::string& err,
                          const std::string& restored) {
    // An empty `err` means success is expected. It then selects the progress line, status 0 and
    // the added b.map; otherwise stdout must be empty, the status 1 and the directory unchanged,
    // and `restored` is not used.
    ScratchDir dir;
    HeaderFields fields = standard();
    // The header is assembled by hand here, so the marker bits that label a map as compressed must
    // be set explicitly.
    fields.cache_version |= MARKER_BITS;
    fields.uncompressed_size = static_cast<uint32_t>(size);
    const std::string map = build_header(fields) + body;
    dir.write("a.map", map);
    Snapshot expected = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), {"decompress", "a.map", "b.map"});
    std::string out =
        err.empty() ? progress_line(Operation::decompress, "a.map", map.size(), size) : "";
    expect_streams(run, out, err, err.empty() ? 0 : 1);
    if (err.empty()) {
        // A restored map keeps its version number but loses the marker bits, while its size field
        // still holds the full uncompressed size.
        fields.cache_version &= VERSION_BITS;
        expected["b.map"] = regular_entry(build_header(fields) + restored);
    }
    expect_files(dir, expected);
}

TEST(GoldenFrames, DecompressionFramesAreAccepted) {
    std::string skip;
    std::vector<fs::path> files = golden_files("golden-decompression", skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string body = read_file(file);
        // The suite's own decoder supplies the expected content, so no separate file of results is
        // needed. If it refuses a frame, the assertion ends the whole test, as there is nothing to
        // compare the tool with.
        std::optional<std::string> content = decode_frames(body);
        ASSERT_TRUE(content.has_value())
            << "the suite's own zstd refuses it: is it the required release?";
        // A frame of nothing makes a map of exactly one header, which has no
        // valid uncompressed size.
        std::string err = content->empty() ? "a.map" + INVALID_SIZE : "";
        expect_decompression(body, HEADER_BYTES + content->size(), err, *content);
    }
}

TEST(GoldenFrames, DecompressionErrorsAreRefused) {
    std::string skip;
    std::vector<fs::path> files = golden_files("golden-decompression-errors", skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string body = read_file(file);
        ASSERT_FALSE(decode_frames(body).has_value())
            << "the suite's own zstd accepts it: is it the required release?";
        // The real size of a broken frame is unknown. Any valid size will do, as long as it
        // exceeds the header: the tool then gets past the size check and has to refuse the body.
        expect_decompression(body, HEADER_BYTES + 65536, "a.map could not be decompressed\n", "");
    }
}

TEST(GoldenFrames, CompressionInputsRoundTrip) {
    std::string skip;
    std::vector<fs::path> files = golden_files("golden-compression", skip);
    if (!skip.empty())
        GTEST_SKIP() << skip;
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.string());
        const std::string body = read_file(file);
        const std::string map = plain_map(standard(), body);
        ScratchDir dir;
        dir.write("a.map", map);
        RunResult packed = run_tool(dir.path(), {"compress", "a.map", "b.map"});
        // Read before the streams are checked, because the expected progress line contains the
        // size of the written file.
        const std::string written = dir.read("b.map");
        expect_streams(
            packed, progress_line(Operation::compress, "a.map", map.size(), written.size()), "", 0);
        // substr throws when its start lies beyond the end, so a file shorter than a header must
        // stop the test here.
        ASSERT_GE(written.size(), HEADER_BYTES);
        // An empty string means no problem was found, and comparing with "" puts the description
        // of any problem into the failure message.
        EXPECT_EQ(single_frame_problem(written.substr(HEADER_BYTES), body), "");
        RunResult unpacked = run_tool(dir.path(), {"decompress", "b.map", "c.map"});
        expect_streams(unpacked,
                       progress_line(Operation::decompress, "b.map", written.size(), map.size()),
                       "", 0);
        // The expected header is rebuilt from the original fields and the full map size, then
        // compared together with the body against what the tool restored.
        HeaderFields restored = standard();
        restored.uncompressed_size = static_cast<uint32_t>(map.size());
        EXPECT_EQ(byte_difference(build_header(restored) + body, dir.read("c.map")), "");
    }
}

}  // namespace
