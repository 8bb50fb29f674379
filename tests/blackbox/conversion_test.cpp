// Successful conversions: the compressed file's layout, the restored file
// byte for byte, progress lines, the script warning, and every naming form.
#include <gtest/gtest.h>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace {

using ::PrintTo;

// How the result is named: one name for input and output, a second name that is free or already
// taken, or the input's name given twice.
enum class Form { in_place, new_output, existing_output, same_name_twice };

struct Names {
    std::string input = "a.map";
    std::string output = "b.map";
};

// The arguments for `verb` in `form`, and the name the result lands in.
std::vector<std::string> arguments(const std::string& verb, Form form, const Names& names) {
    // The in-place form leaves the output name out. Giving the same name twice must have the same
    // effect, but takes the tool through its two-name form.
    if (form == Form::in_place)
        return {verb, names.input};
    if (form == Form::same_name_twice)
        return {verb, names.input, names.input};
    return {verb, names.input, names.output};
}

std::string written_name(Form form, const Names& names) {
    return form == Form::in_place || form == Form::same_name_twice ? names.input : names.output;
}

// Creates the directories and files the form needs before the snapshot is taken. For "in/a.map"
// the last slash is at 2, so "in" is created. One level is handled, by a single make_dir call for
// each name.
void lay_out(const ScratchDir& dir, const std::string& input_bytes, Form form, const Names& names) {
    size_t slash = names.input.rfind('/');
    if (slash != std::string::npos)
        dir.make_dir(names.input.substr(0, slash));
    slash = names.output.rfind('/');
    if (slash != std::string::npos && form != Form::in_place)
        dir.make_dir(names.output.substr(0, slash));
    dir.write(names.input, input_bytes);
    // The old content differs from any result, so an output that was not replaced is noticed.
    if (form == Form::existing_output)
        dir.write(names.output, "an older file in the way");
}

// Predicts stderr: a demo map never warns, even with the script marker set, and a standard map
// warns when the marker is not zero. `name` is the input of the run in question, which for the way
// back is the compressed file.
std::string warning_for(const HeaderFields& fields, const std::string& name) {
    if (fields.layout == Layout::demo || fields.lua_script_marker == 0)
        return "";
    return "Warning: " + name + " appears to have embedded Lua scripts, this is deprecated\n";
}

// Form and names come last and have defaults, so that most cases need only a name, a header and a
// body.
struct CompressCase {
    std::string name;
    HeaderFields header;
    std::string body;
    Form form = Form::new_output;
    Names names = {};
};

class Compress : public testing::TestWithParam<CompressCase> {};

// Compresses, checks the file against the format, then decompresses it again
// and expects the clean input back byte for byte.
TEST_P(Compress, WritesOneFrameAndRoundTrips) {
    const CompressCase& c = GetParam();
    ScratchDir dir;
    const std::string input = plain_map(c.header, c.body);
    lay_out(dir, input, c.form, c.names);
    // Taken before the run and then amended by one entry, so that any other change, such as a
    // leftover temporary file, is reported.
    Snapshot expected = take_snapshot(dir);

    RunResult run = run_tool(dir.path(), arguments("compress", c.form, c.names));
    const std::string out_name = written_name(c.form, c.names);
    // The compressed size cannot be predicted, so the file is read first and its size goes into
    // the expected progress line.
    const std::string written = dir.read(out_name);
    expect_streams(run,
                   progress_line(Operation::compress, c.names.input, input.size(), written.size()),
                   warning_for(c.header, c.names.input), 0);
    // A frame takes at least some bytes, so a file of just a header is already wrong; the
    // assertion also keeps the substr calls below within range.
    ASSERT_GT(written.size(), HEADER_BYTES) << describe_bytes(written);
    // Header and body are checked apart: the header byte for byte against the expected one, the
    // body for being a single frame that holds the original content. Its compressed bytes are not
    // compared with a fixed result.
    EXPECT_EQ(byte_difference(header_after_compress(c.header, input.size()),
                              written.substr(0, HEADER_BYTES)),
              "");
    EXPECT_EQ(single_frame_problem(written.substr(HEADER_BYTES), c.body), "");
    // Overwrites the input's entry when the form is in place, and adds or replaces the output's
    // entry otherwise.
    expected[out_name] = regular_entry(written);
    expect_files(dir, expected);

    // The restored header states the full size of the input, in place of the stale value from
    // fields().
    HeaderFields restored = c.header;
    restored.uncompressed_size = static_cast<uint32_t>(input.size());
    // Always a two-name run into a fresh file, whatever form the compression used.
    RunResult back = run_tool(dir.path(), {"decompress", out_name, "restored.map"});
    expect_streams(back,
                   progress_line(Operation::decompress, out_name, written.size(), input.size()),
                   warning_for(c.header, out_name), 0);
    EXPECT_EQ(byte_difference(header_after_decompress(restored) + c.body, dir.read("restored.map")),
              "");
}

// The base for the headers in both tables; dirty() and scripted() take a copy, change it and
// return it, so they can be nested.
HeaderFields fields(uint32_t cache_version, Layout layout = Layout::standard) {
    HeaderFields f;
    f.layout = layout;
    f.cache_version = cache_version;
    f.uncompressed_size = 0xDEADBEEF;  // stale on purpose: compressing must overwrite it
    return f;
}

HeaderFields dirty(HeaderFields f) {
    f.dirty = true;
    f.text_20 = std::string(32, 'x');                    // no terminator at all
    // The explicit length is needed: without it the string would end at the NUL after "abc". It
    // counts 3 letters, the NUL and 14 more bytes, 18 in all.
    f.text_40 = std::string("abc\0leftover bytes", 18);  // bytes after the NUL
    return f;
}

// Any non-zero marker brings the warning. The two carried fields get different values, so that
// losing one or mixing them up changes the expected header.
HeaderFields scripted(HeaderFields f) {
    f.lua_script_marker = 0x00000100;
    f.carried_68 = 0x68686868;
    f.carried_314 = 0x31431431;
    return f;
}

HeaderFields demo_with_standard_magic() {
    HeaderFields f = dirty(fields(6, Layout::demo));
    f.standard_magic_in_demo = true;
    return f;
}

// Must be defined before FIRST_HALF and SECOND_HALF, since objects at namespace scope are
// initialised in the order they appear in a file.
const std::string TEXT_BODY = sample_body(20000);

// A one-byte body is the smallest that converts, as a map of just a header is refused. The random
// body covers data that gains nothing from compression. The case with one marker bit set starts
// from a version that is only partly marked and must still be compressed.
INSTANTIATE_TEST_SUITE_P(
    Maps, Compress,
    testing::Values(
        CompressCase{"Version7InPlace", fields(7), TEXT_BODY, Form::in_place},
        CompressCase{"Version609ToNewFile", fields(609), TEXT_BODY},
        CompressCase{"ReplacesExistingOutput", fields(7), TEXT_BODY, Form::existing_output},
        CompressCase{"SameNameTwice", fields(609), TEXT_BODY, Form::same_name_twice},
        CompressCase{"DemoToNewFile", fields(6, Layout::demo), TEXT_BODY},
        CompressCase{"DemoInPlace", fields(6, Layout::demo), TEXT_BODY, Form::in_place},
        CompressCase{"DemoWithStandardHeadMagicAndNoise", demo_with_standard_magic(), TEXT_BODY},
        CompressCase{"NoiseOutsideCarriedFieldsIsDropped", dirty(fields(7)), TEXT_BODY},
        CompressCase{"SomeMarkerBitsBecomeAll", fields(609 | 0x80000000), TEXT_BODY},
        CompressCase{"ScriptsWarnAndStillConvert", scripted(fields(609)), TEXT_BODY},
        CompressCase{"DemoNeverWarns", scripted(demo_with_standard_magic()), TEXT_BODY},
        CompressCase{"IncompressibleBody", fields(7), sample_body(65536, "random")},
        CompressCase{"OneByteBody", fields(7), "x"},
        CompressCase{"LargerBody", fields(609), sample_body(300000, "text", 7)},
        CompressCase{"NamesInDirectories", fields(7), TEXT_BODY, Form::new_output,
                     Names{"in/a.map", "out/b.map"}},
        CompressCase{"Utf8Names", fields(7), TEXT_BODY, Form::new_output,
                     Names{"карта-地図-\xF0\x9F\x97\xBA.map", "résultat.map"}}),
    case_name<testing::TestParamInfo<CompressCase>>);

// Holds the content and its compressed form separately, so that a case can store frames the tool
// would not write itself.
struct DecompressCase {
    std::string name;
    HeaderFields header;  // marker bits and uncompressed size are set by the fixture
    std::string body;
    std::string stored;  // the compressed body as it sits in the file
    Form form = Form::new_output;
    std::string verb = "decompress";
    Names names = {};
};

class Decompress : public testing::TestWithParam<DecompressCase> {};

// A plain function and not a fixture method, because the test of large bodies calls it too,
// outside the parameterised tables.
void expect_restored(const DecompressCase& c) {
    ScratchDir dir;
    const std::string input = packed_map(c.header, c.body, c.stored);
    lay_out(dir, input, c.form, c.names);
    Snapshot expected = take_snapshot(dir);

    RunResult run = run_tool(dir.path(), arguments(c.verb, c.form, c.names));
    // The size is computed from the body, not read back from the packed file, so it checks the
    // progress line and the restored header independently.
    HeaderFields sized = c.header;
    sized.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + c.body.size());
    expect_streams(
        run,
        progress_line(Operation::decompress, c.names.input, input.size(), sized.uncompressed_size),
        warning_for(c.header, c.names.input), 0);
    // Here the whole result is known beforehand, so the snapshot comparison checks its bytes as
    // well and the output need not be read.
    expected[written_name(c.form, c.names)] =
        regular_entry(header_after_decompress(sized) + c.body);
    expect_files(dir, expected);
}

TEST_P(Decompress, RestoresTheExactMap) {
    expect_restored(GetParam());
}

// Stores TEXT_BODY as one frame with make_frame's default settings; these cases vary the header,
// the form and the verb.
DecompressCase by_us(std::string name, HeaderFields header, Form form = Form::new_output,
                     std::string verb = "decompress") {
    return DecompressCase{std::move(name),       header, TEXT_BODY,
                          make_frame(TEXT_BODY), form,   std::move(verb)};
}

// Keeps header, form and verb fixed, so that only the stored frames vary. `body` must be what
// `stored` decodes to, over all of its frames together.
DecompressCase foreign(std::string name, std::string body, std::string stored) {
    return DecompressCase{std::move(name), fields(609), std::move(body), std::move(stored)};
}

// Cut at byte 9000, so the two parts differ in length and putting them together in the wrong order
// cannot give TEXT_BODY.
const std::string FIRST_HALF = TEXT_BODY.substr(0, 9000);
const std::string SECOND_HALF = TEXT_BODY.substr(9000);

INSTANTIATE_TEST_SUITE_P(
    Maps, Decompress,
    testing::Values(by_us("Version7InPlace", fields(7), Form::in_place),
                    by_us("Version609ToNewFile", fields(609)),
                    by_us("UncompressIsDecompress", fields(609), Form::new_output, "uncompress"),
                    by_us("ReplacesExistingOutput", fields(7), Form::existing_output),
                    by_us("SameNameTwice", fields(7), Form::same_name_twice),
                    by_us("DemoToNewFile", fields(6, Layout::demo)),
                    by_us("DemoInPlace", fields(6, Layout::demo), Form::in_place),
                    by_us("DemoWithStandardHeadMagicAndNoise", demo_with_standard_magic()),
                    by_us("NoiseOutsideCarriedFieldsIsDropped", dirty(fields(609))),
                    by_us("ScriptsWarnAndStillConvert", scripted(fields(7))),
                    DecompressCase{"OneByteBody", fields(7), "x", make_frame("x")}),
    case_name<testing::TestParamInfo<DecompressCase>>);

// The tool writes one frame, but has to read whatever zstd allows: several frames decode to their
// contents joined together, while skippable and empty frames add nothing. So each case expects
// exactly TEXT_BODY. In TwoFramesOneWithoutSize the total cannot be summed from the frame headers,
// since the first does not state its size.
INSTANTIATE_TEST_SUITE_P(
    FramesMadeElsewhere, Decompress,
    testing::Values(
        foreign("WithChecksum", TEXT_BODY, make_frame(TEXT_BODY, {3, true, true})),
        foreign("WithoutContentSize", TEXT_BODY, make_frame(TEXT_BODY, {3, false, false})),
        foreign("ChecksumWithoutContentSize", TEXT_BODY, make_frame(TEXT_BODY, {19, true, false})),
        foreign("FastNegativeLevel", TEXT_BODY, make_frame(TEXT_BODY, {-5, false, true})),
        foreign("TwoFrames", TEXT_BODY, make_frame(FIRST_HALF) + make_frame(SECOND_HALF)),
        foreign("TwoFramesOneWithoutSize", TEXT_BODY,
                make_frame(FIRST_HALF, {3, true, false}) + make_frame(SECOND_HALF)),
        foreign("SkippableFramesAround", TEXT_BODY,
                skippable_frame("before") + make_frame(TEXT_BODY) +
                    skippable_frame(std::string(100, '\x7f'), 15)),
        foreign("EmptySkippableFrameBetween", TEXT_BODY,
                make_frame(FIRST_HALF) + skippable_frame("", 3) + make_frame(SECOND_HALF)),
        foreign("EmptyFrameAppended", TEXT_BODY, make_frame(TEXT_BODY) + make_frame(""))),
    case_name<testing::TestParamInfo<DecompressCase>>);

// A last block of `size` bytes of `fill`, run-length encoded, in a frame of a 1 KiB window: its
// block is over the frame's block size, which only the one-shot decoder takes.
std::string frame_with_oversized_rle_block(uint32_t size, char fill) {
    // A zstd block header is three bytes, lowest first: bit 0 marks the last block, the next two
    // bits give the type, 1 for run-length, and the size follows. For 2000 this is 16000 + 2 + 1 =
    // 16003, or 0x3E83, stored as 83 3E 00. The fill byte after it stands for all 2000, against a
    // limit of 1024 for this window.
    const uint32_t block_header = (size << 3) | (1u << 1) | 1u;
    // The length 6 keeps the two zero bytes, which would otherwise end the string after the magic
    // number.
    return std::string("\x28\xB5\x2F\xFD\x00\x00", 6) +
           std::string{static_cast<char>(block_header), static_cast<char>(block_header >> 8),
                       static_cast<char>(block_header >> 16), fill};
}

// Bodies of some MiB, made only when these run: the streamed output gives way to the one-shot
// decoder's where the streaming stops, and a half of the decode area ends on a stretch of a
// single block.
TEST(DecompressLargeBody, RestoresTheExactMap) {
    // One and a half MiB of random data, followed by the oversized block, so that a good deal of
    // output has been streamed before the streaming stops.
    const std::string streamed = sample_body((1 << 20) + (1 << 19), "random", 11);
    // A window of 8 MiB: each half holds it and one block, 65 blocks, so that eight stretches of
    // 1 MiB leave one block at the end. Over two halves' worth, so that they take turns.
    const std::string text = sample_body(18 << 20, "text", 12);
    // In numbers, a block is at most 128 KiB, so 8 MiB are 64 blocks and a half has 65, or 8.125
    // MiB. Two halves come to 16.25 MiB, which the 18 MiB of text exceed. The 23 in the frame's
    // settings is the window's base-two logarithm.
    const DecompressCase cases[] = {
        foreign("StreamedThenOneShot", streamed + std::string(2000, 'D'),
                make_frame(streamed) + frame_with_oversized_rle_block(2000, 'D')),
        foreign("HalfEndsOnOneBlock", text, make_frame(text, {3, false, true, 23})),
    };
    for (const DecompressCase& c : cases) {
        // Both cases run inside one plain test, so the trace is what tells which of them a failure
        // belongs to.
        SCOPED_TRACE(c.name);
        expect_restored(c);
    }
}

}  // namespace
