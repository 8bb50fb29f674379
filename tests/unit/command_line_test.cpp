/*
 * Checks how an argument list becomes an operation with an input and an output name, or a refusal.
 * Each parse gets the arguments plus an optional pattern, which is empty except in the
 * crowded-pattern test. Refusals are turned into text by message::for_command_line and compared
 * whole, so a change of wording or spacing fails here as surely as a change of rule. The program
 * name and UTF-8 helpers are also tested on their own.
 */
#include "tool/command_line.h"

#include <gtest/gtest.h>

#include "messages/messages.h"

#include <string>
#include <vector>

namespace mapcomp {
namespace {

TEST(ParseCommandLine, AcceptsEachVerbInBothForms) {
    struct Case {
        std::vector<std::string> args;
        Operation operation;
        const char* input;
        const char* output;
    };
    // With one name the output is the input itself. "uncompress" means the same as "decompress",
    // and names come through unchanged, doubled slashes and non-ASCII letters included.
    const Case cases[] = {
        {{"mapcomp", "compress", "a.map"}, Operation::compress, "a.map", "a.map"},
        {{"mapcomp", "decompress", "a.map", "b.map"}, Operation::decompress, "a.map", "b.map"},
        {{"mapcomp", "uncompress", "dir//a.map"},
         Operation::decompress,
         "dir//a.map",
         "dir//a.map"},
        {{"mapcomp", "compress", "карта.map", "地図 🗺.map"},
         Operation::compress,
         "карта.map",
         "地図 🗺.map"},
    };
    for (const Case& c : cases) {
        const Expected<CommandLine, CommandLineError> parsed =
            parse_command_line({c.args, std::nullopt});
        ASSERT_TRUE(parsed) << c.args[1];
        EXPECT_EQ(parsed->operation, c.operation);
        EXPECT_EQ(parsed->input_name, c.input);
        EXPECT_EQ(parsed->output_name, c.output);
    }
}

TEST(ParseCommandLine, RefusesInCheckingOrder) {
    const std::string usage_of_tool =
        "Usage: tool <compress/decompress> <map>\n"
        "       tool <compress/decompress> <input-map> <output-map>\n";
    struct Case {
        std::vector<std::string> args;
        std::string message;
        CommandLineError::Kind kind;
    };
    using enum CommandLineError::Kind;
    // Cases with two mistakes fix the order: "Compress" with three names is refused for its count,
    // "squash" with a malformed name for its verb. An empty list and "bin/" both give an empty
    // program name, hence the two spaces after "Usage:".
    const Case cases[] = {
        {{"/usr/bin/tool"}, usage_of_tool, wrong_count},
        {{"tool", "compress"}, usage_of_tool, wrong_count},
        {{"tool", "Compress", "a", "b", "c"}, usage_of_tool, wrong_count},
        {{},
         "Usage:  <compress/decompress> <map>\n        <compress/decompress> <input-map> "
         "<output-map>\n",
         wrong_count},
        {{"bin/", "x"},
         "Usage:  <compress/decompress> <map>\n        <compress/decompress> "
         "<input-map> <output-map>\n",
         wrong_count},
        {{"tool", "Compress", "a.map"}, "Compress must be 'compress' or 'decompress'\n", bad_verb},
        {{"tool", "", "a.map"}, " must be 'compress' or 'decompress'\n", bad_verb},
        {{"tool", "compress", "bad\xff.map"},
         "bad\xff.map is not a valid UTF-8 file name\n",
         invalid_utf8_name},
        {{"tool", "compress", "a.map", "\xc0\xaf"},
         "\xc0\xaf is not a valid UTF-8 file name\n",
         invalid_utf8_name},
        {{"tool", "squash", "bad\xff.map"},
         "squash must be 'compress' or 'decompress'\n",
         bad_verb},
    };
    for (const Case& c : cases) {
        const Expected<CommandLine, CommandLineError> parsed =
            parse_command_line({c.args, std::nullopt});
        // Labelled by message, since one case has no arguments to name it by.
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.error().kind, c.kind) << c.message;
        EXPECT_EQ(message::for_command_line(parsed.error()), c.message);
    }
}

// The Windows start-up names the pattern the output came from when it matched several maps; that
// refusal comes before any other, even with a wrong verb.
TEST(ParseCommandLine, RefusesAnOutputFromACrowdedPattern) {
    // The count is right and the verb is wrong, so without the pattern this would be refused for
    // "squash".
    const Arguments arguments{{"tool", "squash", "a.map", "b.map"}, "*.map"};
    const Expected<CommandLine, CommandLineError> parsed = parse_command_line(arguments);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(message::for_command_line(parsed.error()),
              "*.map matches more than one file, so one of them would be overwritten as the "
              "output\n");
}

TEST(ProgramName, TakesTheFinalComponent) {
    EXPECT_EQ(program_name("/usr/local/bin/mapcomp"), "mapcomp");
    EXPECT_EQ(program_name("mapcomp"), "mapcomp");
    EXPECT_EQ(program_name("dir/"), "");
    EXPECT_EQ(program_name(""), "");
#ifdef _WIN32
    EXPECT_EQ(program_name("C:\\tools\\mapcomp.exe"), "mapcomp.exe");
    // The last separator of either kind counts; cutting at the last slash alone would leave
    // "x\mapcomp.exe".
    EXPECT_EQ(program_name("C:\\tools/x\\mapcomp.exe"), "mapcomp.exe");
#else
    // Elsewhere a backslash is an ordinary character in a file name.
    EXPECT_EQ(program_name("odd\\name"), "odd\\name");
#endif
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformed) {
    // The last two sit on the edges of what is allowed: U+10FFFF, the highest code point, and
    // U+D7FF, the last before the surrogates.
    for (const char* good : {"", "plain.map", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x97\xba",
                             "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf"}) {
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    }
    // Besides stray and missing continuation bytes, these hold overlong forms: C1 BF would spell
    // 0x7F, which fits in one byte.
    for (const char* bad :
         {"\x80", "\xc3", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80" /* surrogate */,
          "\xf4\x90\x80\x80" /* > U+10FFFF */, "\xf5\x80\x80\x80", "\xe2\x82", "a\xffz"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace mapcomp
