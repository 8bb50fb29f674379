// What only the Windows build does: wildcard expansion at start-up, names outside the ANSI code
// page, backslash paths, device names and read-only outputs. Skipped unless MAPCOMP_WINDOWS=1.
#include <gtest/gtest.h>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace {

using ::PrintTo;

// Empty means the case can run. The text serves two ways: the tests here pass it to
// SKIP_WITH_REASON, and windows_refusal stores the function itself in each RefusalCase.
std::string windows_only() {
    return tool_config().windows ? "" : "only the Windows build does this (MAPCOMP_WINDOWS=1)";
}

// The full-disk cases at the end of this file need the map built from this body to be larger than
// their limit of 16384 bytes, so shrinking it much would take away the write failure they wait
// for.
const std::string BODY = sample_body(30000);
// Must stay below BODY: objects at namespace scope in one file are initialized in the order they
// are defined, and this one reads BODY.
const std::string MAP = plain_map(HeaderFields{}, BODY);

// The second size comes from the bytes actually found on disk, so the printed number is checked
// against the real file and not against a constant that would change with the compressor.
std::string compressed_line(const std::string& name, const std::string& written) {
    return progress_line(Operation::compress, name, MAP.size(), written.size());
}

// `written` must be MAP compressed: the header the tool writes, then one frame of the body.
void expect_compressed_map(const std::string& written) {
    // ASSERT and not EXPECT, because the substr calls below need a full header, and a shorter
    // string would make the last one throw. The assertion leaves only this helper; the calling
    // test goes on with its other checks.
    ASSERT_GT(written.size(), HEADER_BYTES) << describe_bytes(written);
    // The two parts are compared apart, so a failure tells whether the header or the frame is
    // wrong. The header records the size of the whole map, not of the body alone.
    EXPECT_EQ(byte_difference(header_after_compress(HeaderFields{}, MAP.size()),
                              written.substr(0, HEADER_BYTES)),
              "");
    EXPECT_EQ(single_frame_problem(written.substr(HEADER_BYTES), BODY), "");
}

// Files are given with "/" here; the tool may be told either separator.
struct Files {
    std::vector<std::string> maps;                           // each holds MAP
    std::vector<std::pair<std::string, std::string>> other;  // name, bytes
};

// Creates the parent folder first when the name has one: "maps/one.map" makes "maps" and then
// writes the file, while "a.map" has no slash and is written directly. Only "/" is looked for, so
// names in a Files must not use a backslash.
void put(const ScratchDir& dir, const std::string& name, const std::string& bytes) {
    const size_t slash = name.rfind('/');
    // The folder may already be there from an earlier file of the same case, so it is made only
    // when missing.
    if (slash != std::string::npos && !std::filesystem::exists(dir / name.substr(0, slash)))
        dir.make_dir(name.substr(0, slash));
    dir.write(name, bytes);
}

// Runs before the tool starts and before a snapshot is taken, so that all of these files count as
// the state the run began with.
void lay_out(const ScratchDir& dir, const Files& files) {
    for (const std::string& name : files.maps)
        put(dir, name, MAP);
    for (const auto& [name, bytes] : files.other)
        put(dir, name, bytes);
}

// A run that compresses one map: `printed` is the input name as the progress line shows it,
// `written` the file (with "/") that must now hold the compressed map; nothing else changes.
struct CompressCase {
    std::string name;
    Files files;
    std::vector<std::string> args;
    // Differs from `written` when the user types a backslash: the tool echoes the typed prefix,
    // while the test reads the file through "/".
    std::string printed;
    std::string written;
};

class WindowsCompress : public testing::TestWithParam<CompressCase> {};

// Takes a snapshot before the run, changes the one entry that should differ, and compares the
// whole folder with it. A bystander that was touched, or an extra file left behind, therefore
// fails the case just as a bad output does.
TEST_P(WindowsCompress, CompressesTheNamedMap) {
    SKIP_WITH_REASON(windows_only());
    const CompressCase& c = GetParam();
    ScratchDir dir;
    lay_out(dir, c.files);
    Snapshot expected = take_snapshot(dir);

    RunResult run = run_tool(dir.path(), c.args);
    // Read before the streams are checked, because the expected progress line needs the size of
    // this file.
    const std::string written = dir.read(c.written);
    expect_streams(run, compressed_line(c.printed, written), "", 0);
    expect_compressed_map(written);
    // Replaces the old entry of the output. In every case listed below that file exists before the
    // run, either as the input itself or as an older output.
    expected[c.written] = regular_entry(written, 0);
    expect_files(dir, expected);
}

// Each pattern must expand to exactly one name. In OneMatchInPlace "level*.map" becomes
// "level1.map" and the run converts in place; had "level1.mapold" matched too, it would have been
// taken as the output. In BackslashPrefixKeptAsTyped "maps\o?e.MAP" finds one.map regardless of
// case, and the line shows the typed prefix "maps\" followed by the name as it is on disk.
INSTANTIATE_TEST_SUITE_P(
    Wildcards, WindowsCompress,
    testing::Values(
        // "level1.mapold" has the 8.3 name LEVEL1~1.MAP on Windows, which "*.map" must not catch.
        CompressCase{"OneMatchInPlace",
                     {{"level1.map"}, {{"level1.mapold", "old"}, {"notes.txt", "notes"}}},
                     {"compress", "level*.map"},
                     "level1.map",
                     "level1.map"},
        CompressCase{"PatternAsOutputName",
                     {{"in.map"}, {{"out.old", "an older file"}}},
                     {"compress", "in.map", "*.old"},
                     "in.map",
                     "out.old"},
        CompressCase{"SlashPrefixKeptAsTyped",
                     {{"maps/one.map"}, {}},
                     {"compress", "maps/*.map"},
                     "maps/one.map",
                     "maps/one.map"},
        CompressCase{"BackslashPrefixKeptAsTyped",
                     {{"maps/one.map"}, {}},
                     {"compress", "maps\\o?e.MAP"},
                     "maps\\one.map",
                     "maps/one.map"},
        CompressCase{"NonAnsiMatch",
                     {{"\xe5\x9c\xb0\xe5\x9b\xb3.map"}, {}},
                     {"compress", "*.map"},
                     "\xe5\x9c\xb0\xe5\x9b\xb3.map",
                     "\xe5\x9c\xb0\xe5\x9b\xb3.map"},
        // U+1F5FA is two UTF-16 units but one character.
        CompressCase{"QuestionMarkIsOneCharacterBeyondTheBmp",
                     {{"\xf0\x9f\x97\xba.map"}, {}},
                     {"compress", "?.map"},
                     "\xf0\x9f\x97\xba.map",
                     "\xf0\x9f\x97\xba.map"}),
    case_name<testing::TestParamInfo<CompressCase>>);

// No wildcards here: these cases check that a plain backslash path reaches the file in the folder,
// once as an existing output to replace and once as the input converted in place.
INSTANTIATE_TEST_SUITE_P(Outputs, WindowsCompress,
                         testing::Values(CompressCase{"ReplacesExistingOutputThroughBackslashPath",
                                                      {{"a.map"}, {{"maps/b.map", "an older map"}}},
                                                      {"compress", "a.map", "maps\\b.map"},
                                                      "a.map",
                                                      "maps/b.map"},
                                         CompressCase{"BackslashPathInPlace",
                                                      {{"maps/a.map"}, {}},
                                                      {"compress", "maps\\a.map"},
                                                      "maps\\a.map",
                                                      "maps/a.map"}),
                         case_name<testing::TestParamInfo<CompressCase>>);

// Every refusal in this file passes through here, so none can be listed without its Windows
// condition. The function is stored, not called, which leaves the decision to the time the case
// runs.
RefusalCase windows_refusal(RefusalCase refusal) {
    refusal.unsupported = windows_only;
    return refusal;
}

// A pattern without a match is handed on unchanged, so the tool fails to open a file of that
// literal name: for "x*.map" the message names x*.map. The lambda copies `files` because it is
// called after this function has returned.
RefusalCase no_match(std::string name, Files files, std::string pattern) {
    return windows_refusal(
        {std::move(name), [files](const ScratchDir& dir) { lay_out(dir, files); },
         std::vector<std::string>{"compress", pattern},
         "Can't open input " + pattern + "\nInput does not appear to be a file?\n"});
}

class WindowsRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(WindowsRefusal, PrintsItsMessageAndChangesNothing) {
    run_refusal(GetParam());
}

// Two matches would make the second map the output, replacing it with the first one compressed.
RefusalCase two_matches() {
    // Expanded, the command would read "compress a.map B.map", which looks just like a valid input
    // and output pair. The tool can tell the difference only while it still knows that both names
    // came from one pattern.
    return windows_refusal(
        {"TwoMatchesWouldReplaceAMap",
         [](const ScratchDir& dir) {
             lay_out(dir, {{"a.map", "B.map"}, {}});
         },
         {"compress", "?.map"},
         "?.map matches more than one file, so one of them would be overwritten as the output\n"});
}

RefusalCase three_matches() {
    // Three names after the verb are more than an input and an output, so the expanded command is
    // answered with the usage text on standard output and nothing on standard error.
    RefusalCase refusal = windows_refusal({"ThreeMatchesAreCountedAsThreeNames",
                                           [](const ScratchDir& dir) {
                                               lay_out(dir, {{"a.map", "b.map", "c.map"}, {}});
                                           },
                                           {"compress", "*.map"},
                                           ""});
    refusal.out = usage_text(program_display_name());
    return refusal;
}

// The program is run through a relative path with a backslash; only its last component shows.
RefusalCase usage_through_backslash_path() {
    // The empty argument list is what brings up the usage text. The binary is copied under a new
    // name so that the text can show that the name comes from the invocation and is not fixed in
    // the tool.
    RefusalCase refusal = windows_refusal(
        {"UsageNamesProgramAfterBackslash",
         [](const ScratchDir& dir) {
             dir.make_dir("tools");
             std::filesystem::copy_file(tool_config().binary, dir / "tools/renamed-tool.exe");
         },
         {},
         ""});
    refusal.out = usage_text("renamed-tool.exe");
    // The path is relative to the scratch folder the tool is run in, which is where the setup step
    // above put the copy.
    refusal.child = [](const ScratchDir&) {
        ChildSetup setup;
        setup.program = "tools\\renamed-tool.exe";
        return setup;
    };
    return refusal;
}

// The progress line comes out although the output is then refused, so it is expected beside the
// error. No compressed file is left to measure, hence ANY_NUMBER for the second size.
RefusalCase read_only_output() {
    RefusalCase refusal = windows_refusal({"ReadOnlyOutputIsNotReplaced",
                                           [](const ScratchDir& dir) {
                                               dir.write("a.map", MAP);
                                               dir.write("b.map", "a read-only map", 0444);
                                           },
                                           {"compress", "a.map", "b.map"},
                                           "Failed to open output b.map for writing\n"});
    refusal.out = progress_line(Operation::compress, "a.map", MAP.size(), ANY_NUMBER);
    return refusal;
}

// The patterns without a match differ in the reason: no such name, no such folder, and a wildcard
// in the folder part. For "m*\a.map" a matching maps/a.map does exist, so that case fails if
// expansion ever reaches beyond the last component.
INSTANTIATE_TEST_SUITE_P(
    Start, WindowsRefusal,
    testing::Values(no_match("NoMatchStaysAsTyped", {{"a.map"}, {}}, "x*.map"),
                    no_match("NoMatchInMissingDirectory", {{"a.map"}, {}}, "nodir\\*.map"),
                    no_match("WildcardInDirectoryIsNotExpanded", {{"maps/a.map"}, {}}, "m*\\a.map"),
                    two_matches(), three_matches(), usage_through_backslash_path()),
    case_name<testing::TestParamInfo<RefusalCase>>);

// Under Wine the file-size limit reaches the tool's own writes, so a full disk is real here:
// the write fails, the temporary file goes and the map survives.
RefusalCase full_disk(std::string name, std::vector<std::string> args, std::string output) {
    // The input is a compressed map that decompresses to MAP, so the size the progress line must
    // announce is known beforehand even though the write fails.
    const std::string packed = packed_map(HeaderFields{}, BODY, make_frame(BODY));
    RefusalCase refusal =
        windows_refusal({std::move(name),
                         [packed](const ScratchDir& dir) {
                             put(dir, "a.map", packed);
                             // Laid out for both cases: in FullDiskExistingOutput it is the output
                             // that must survive, in FullDiskInPlace a bystander that must not
                             // change.
                             put(dir, "maps/b.map", "an older map that must survive");
                         },
                         args, "Failed to write to output " + output + "\n"});
    refusal.out = progress_line(Operation::decompress, "a.map", packed.size(), MAP.size());
    refusal.child = [](const ScratchDir&) {
        ChildSetup setup;
        // Applies to the child alone, so the suite can still write its own larger files. The
        // decompressed map has to exceed it for the write to fail.
        setup.file_size_limit = 16384;
        return setup;
    };
    return refusal;
}

INSTANTIATE_TEST_SUITE_P(
    Outputs, WindowsRefusal,
    testing::Values(read_only_output(),
                    full_disk("FullDiskInPlace", {"decompress", "a.map"}, "a.map"),
                    full_disk("FullDiskExistingOutput", {"decompress", "a.map", "maps\\b.map"},
                              "maps\\b.map")),
    case_name<testing::TestParamInfo<RefusalCase>>);

// The device NUL is written to, never replaced: the run succeeds and no file appears.
TEST(WindowsDevice, OutputToNulWritesNoFile) {
    SKIP_WITH_REASON(windows_only());
    ScratchDir dir;
    dir.write("a.map", MAP);
    // The same snapshot serves as the expected result: neither a file called NUL may appear nor
    // a.map change.
    Snapshot before = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), {"compress", "a.map", "NUL"});
    // The compressed bytes went to the device, so there is no file whose size could be compared.
    expect_streams(run, progress_line(Operation::compress, "a.map", MAP.size(), ANY_NUMBER), "", 0);
    expect_files(dir, before);
}

// Names outside any ANSI code page open, convert, and print as the same UTF-8 bytes; the
// decompressed copy under a second such name gives the map back.
struct UnicodeCase {
    std::string name;
    std::string input;
    std::string output;
};

class WindowsUnicodeName : public testing::TestWithParam<UnicodeCase> {};

// Compresses in place, then decompresses the result to the second name. The first run's output is
// the second run's input, so the order of the two cannot change.
TEST_P(WindowsUnicodeName, ConvertsAndPrintsTheSameBytes) {
    SKIP_WITH_REASON(windows_only());
    const UnicodeCase& c = GetParam();
    ScratchDir dir;
    dir.write(c.input, MAP);

    RunResult run = run_tool(dir.path(), {"compress", c.input});
    const std::string written = dir.read(c.input);
    expect_streams(run, compressed_line(c.input, written), "", 0);
    expect_compressed_map(written);

    RunResult back = run_tool(dir.path(), {"decompress", c.input, c.output});
    expect_streams(back, progress_line(Operation::decompress, c.input, written.size(), MAP.size()),
                   "", 0);
    // The result is not compared with MAP itself, because the header after decompression carries
    // the full map size in uncompressed_size. It is built from that field and joined with the
    // untouched body.
    HeaderFields restored;
    restored.uncompressed_size = static_cast<uint32_t>(MAP.size());
    EXPECT_EQ(byte_difference(header_after_decompress(restored) + BODY, dir.read(c.output)), "");
    // Exactly the compressed input and the restored output; a third entry would be a temporary
    // file, or a name that was converted wrongly and created anew.
    EXPECT_EQ(take_snapshot(dir).size(), 2u) << "a stray file was left behind";
}

// The input and output names of a case must differ, or the count of two files would not hold.
// EmojiAndSpace also puts a space in both names, so each must reach the tool as one argument.
INSTANTIATE_TEST_SUITE_P(
    Names, WindowsUnicodeName,
    testing::Values(UnicodeCase{"Cyrillic", "\xd0\xba\xd0\xb0\xd1\x80\xd1\x82\xd0\xb0.map",
                                "\xd0\xba\xd0\xbe\xd0\xbf\xd0\xb8\xd1\x8f.map"},
                    UnicodeCase{"Japanese", "\xe5\x9c\xb0\xe5\x9b\xb3.map",
                                "\xe5\xbe\xa9\xe5\x85\x83.map"},
                    UnicodeCase{"EmojiAndSpace", "\xf0\x9f\x97\xba\xef\xb8\x8f world.map",
                                "back \xf0\x9f\x98\x80.map"}),
    case_name<testing::TestParamInfo<UnicodeCase>>);

}  // namespace
