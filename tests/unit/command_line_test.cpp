#include "command_line.h"

#include <gtest/gtest.h>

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
        Result<CommandLine> parsed = parse_command_line(c.args);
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
        Stream stream;
    };
    const Case cases[] = {
        {{"/usr/bin/tool"}, usage_of_tool, Stream::standard_output},
        {{"tool", "compress"}, usage_of_tool, Stream::standard_output},
        {{"tool", "Compress", "a", "b", "c"}, usage_of_tool, Stream::standard_output},
        {{},
         "Usage:  <compress/decompress> <map>\n        <compress/decompress> <input-map> "
         "<output-map>\n",
         Stream::standard_output},
        {{"bin/", "x"},
         "Usage:  <compress/decompress> <map>\n        <compress/decompress> "
         "<input-map> <output-map>\n",
         Stream::standard_output},
        {{"tool", "Compress", "a.map"},
         "Compress must be 'compress' or 'decompress'\n",
         Stream::standard_error},
        {{"tool", "", "a.map"}, " must be 'compress' or 'decompress'\n", Stream::standard_error},
        {{"tool", "compress", "bad\xff.map"},
         "bad\xff.map is not a valid UTF-8 file name\n",
         Stream::standard_error},
        {{"tool", "compress", "a.map", "\xc0\xaf"},
         "\xc0\xaf is not a valid UTF-8 file name\n",
         Stream::standard_error},
        {{"tool", "squash", "bad\xff.map"},
         "squash must be 'compress' or 'decompress'\n",
         Stream::standard_error},
    };
    for (const Case& c : cases) {
        Result<CommandLine> parsed = parse_command_line(c.args);
        ASSERT_FALSE(parsed) << c.message;
        EXPECT_EQ(parsed.failure().message, c.message);
        EXPECT_EQ(parsed.failure().stream, c.stream) << c.message;
    }
}

TEST(ProgramName, TakesTheFinalComponent) {
    EXPECT_EQ(program_name("/usr/local/bin/mapcomp"), "mapcomp");
    EXPECT_EQ(program_name("mapcomp"), "mapcomp");
    EXPECT_EQ(program_name("dir/"), "");
    EXPECT_EQ(program_name(""), "");
#ifdef _WIN32
    EXPECT_EQ(program_name("C:\\tools\\mapcomp.exe"), "mapcomp.exe");
    EXPECT_EQ(program_name("C:\\tools/x\\mapcomp.exe"), "mapcomp.exe");
#else
    EXPECT_EQ(program_name("odd\\name"), "odd\\name");
#endif
}

TEST(IsValidUtf8, AcceptsWellFormedAndRejectsMalformed) {
    for (const char* good : {"", "plain.map", "\xc3\xa9", "\xe2\x82\xac", "\xf0\x9f\x97\xba",
                             "\xf4\x8f\xbf\xbf", "\xed\x9f\xbf"}) {
        EXPECT_TRUE(is_valid_utf8(good)) << good;
    }
    for (const char* bad :
         {"\x80", "\xc3", "\xc0\x80", "\xc1\xbf", "\xe0\x80\x80", "\xed\xa0\x80" /* surrogate */,
          "\xf4\x90\x80\x80" /* > U+10FFFF */, "\xf5\x80\x80\x80", "\xe2\x82", "a\xffz"}) {
        EXPECT_FALSE(is_valid_utf8(bad)) << bad;
    }
}

}  // namespace
}  // namespace mapcomp
