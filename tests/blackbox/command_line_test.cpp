// The command line: argument count, invocation name, verbs and file names
// that are not UTF-8. Every case here must leave the directory untouched.
#include <gtest/gtest.h>

#include "case_check.h"
#include "map_builder.h"

namespace {

// Gives the refusal cases a convertible map, so that a refusal comes from the command line and not
// from the file's contents.
void write_valid_map(const ScratchDir& dir) {
    dir.write("a.map", plain_map(HeaderFields{}, sample_body(3000)));
}

// Returns the reason to skip, or an empty string when argv0 can be set directly. Windows is tested
// first because its build is skipped whether or not a launcher is configured.
std::string launcher_in_use() {
    const ToolConfig& tool = tool_config();
    if (tool.windows)
        return "the Windows build's invocation name comes through its launcher";
    return tool.launcher.empty() ? "" : "the invocation name cannot be chosen through a launcher";
}

// Expects the usage text on stdout and nothing on stderr, still with status 1 because run_refusal
// demands it. The initialiser stops at err, so out is filled in afterwards.
RefusalCase usage_case(std::string name, std::vector<std::string> args) {
    RefusalCase refusal{std::move(name), write_valid_map, std::move(args), ""};
    refusal.out = usage_text(program_display_name());
    return refusal;
}

// Passes no arguments, so the tool prints its usage text, where the name it derived from argv0 can
// be seen; `shown` is that expected name. There is no setup, so the run starts in an empty
// directory.
RefusalCase invocation_case(std::string name, std::string argv0, std::string shown) {
    RefusalCase refusal{std::move(name), nullptr, {}, ""};
    refusal.out = usage_text(shown);
    // argv0 is captured by value because the case outlives this call.
    refusal.child = [argv0](const ScratchDir&) {
        ChildSetup setup;
        setup.argv0 = argv0;
        return setup;
    };
    refusal.unsupported = launcher_in_use;
    return refusal;
}

// The message repeats the verb exactly as typed, so the "Empty" case expects a line that starts
// with a space.
RefusalCase verb_case(std::string name, std::string verb) {
    return RefusalCase{std::move(name),
                       write_valid_map,
                       {verb, "a.map"},
                       verb + " must be 'compress' or 'decompress'\n"};
}

// `bad` is the one name the message must report. With create_bad_input set, args[1] is created as
// a valid map, so args needs at least two entries and only the name can be the cause of the
// refusal.
RefusalCase utf8_case(std::string name, std::vector<std::string> args, std::string bad,
                      bool create_bad_input) {
    RefusalCase refusal{std::move(name),
                        [args, create_bad_input](const ScratchDir& dir) {
                            write_valid_map(dir);
                            if (create_bad_input)
                                dir.write(args[1], plain_map(HeaderFields{}, sample_body(3000)));
                        },
                        args, bad + " is not a valid UTF-8 file name\n"};
    refusal.unsupported = [] { return posix_only("a file name that is not UTF-8"); };
    return refusal;
}

class CommandLineRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(CommandLineRefusal, PrintsItsMessageAndChangesNothing) {
    run_refusal(GetParam());
}

// Usage is expected for zero, one, four and five arguments. "squash" alone shows that a wrong
// count wins over a wrong verb, and the four empty strings show that empty arguments still count.
INSTANTIATE_TEST_SUITE_P(
    Usage, CommandLineRefusal,
    testing::Values(
        usage_case("NoArguments", {}), usage_case("VerbOnly", {"compress"}),
        usage_case("ThreeNames", {"compress", "a.map", "b.map", "c.map"}),
        usage_case("FourNames", {"compress", "a.map", "b.map", "c.map", "d.map"}),
        usage_case("WrongVerbAndWrongCount", {"squash"}),
        usage_case("EmptyArgumentsOnly", {"", "", "", ""}),
        invocation_case("InvocationNameWithDirectories", "/opt/tools/bin/mapcomp-x", "mapcomp-x"),
        invocation_case("InvocationNameWithoutDirectory", "mc", "mc"),
        invocation_case("InvocationNameEndingInSlash", "tools/", ""),
        invocation_case("EmptyInvocationName", "", ""),
        invocation_case("BackslashIsNotASeparatorOnPosix", "dir\\tool.exe", "dir\\tool.exe")),
    case_name<testing::TestParamInfo<RefusalCase>>);

INSTANTIATE_TEST_SUITE_P(Verb, CommandLineRefusal,
                         testing::Values(verb_case("Capitalised", "Compress"),
                                         verb_case("UpperCase", "DECOMPRESS"),
                                         verb_case("Unknown", "unpack"),
                                         verb_case("TrailingSpace", "compress "),
                                         verb_case("Empty", ""), verb_case("Prefix", "comp")),
                         case_name<testing::TestParamInfo<RefusalCase>>);

// The missing input gets the same message as the existing one, so the name must be judged before
// the file is opened. When both names are bad, the input is the one reported. In these literals a
// hex escape runs on through any hex digits, so it must be followed by a character such as '.'.
INSTANTIATE_TEST_SUITE_P(
    NotUtf8, CommandLineRefusal,
    testing::Values(
        utf8_case("Latin1Input", {"compress", "caf\xe9.map"}, "caf\xe9.map", true),
        utf8_case("MissingLatin1Input", {"compress", "caf\xe9.map"}, "caf\xe9.map", false),
        utf8_case("OverlongSlash", {"compress", "a\xc0\xaf.map"}, "a\xc0\xaf.map", true),
        utf8_case("Surrogate", {"decompress", "s\xed\xa0\x80.map"}, "s\xed\xa0\x80.map", true),
        utf8_case("TruncatedSequence", {"compress", "t\xe2\x82.map"}, "t\xe2\x82.map", true),
        utf8_case("BeyondUnicode", {"compress", "u\xf4\x90\x80\x80.map"}, "u\xf4\x90\x80\x80.map",
                  true),
        utf8_case("BadOutputName", {"compress", "a.map", "b\xff.map"}, "b\xff.map", false),
        utf8_case("BothBadNamesInputFirst", {"compress", "caf\xe9.map", "b\xff.map"}, "caf\xe9.map",
                  true)),
    case_name<testing::TestParamInfo<RefusalCase>>);

// Patterns are the shell's business outside Windows (windows_test.cpp covers
// the Windows start-up's expansion): the tool takes "?.map" as a name.
TEST(Patterns, AreNotExpandedByTheTool) {
    SKIP_WITH_REASON(posix_only("a pattern taken as a plain name"));
    ScratchDir dir;
    // "a.map" is what "?.map" would expand to. If the pattern were expanded, the tool would find a
    // valid map and convert it, and both the message and the snapshot would differ.
    dir.write("a.map", plain_map(HeaderFields{}, sample_body(3000)));
    Snapshot expected = take_snapshot(dir);
    RunResult run = run_tool(dir.path(), {"compress", "?.map"});
    expect_streams(run, "", "Can't open input ?.map\nInput does not appear to be a file?\n", 1);
    expect_files(dir, expected);
}

}  // namespace
