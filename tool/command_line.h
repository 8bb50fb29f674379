#pragma once

// The command line: verb, input name, optional output name.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/expected.h"
#include "core/map_check.h"
#include "messages/outcomes.h"

namespace mapcomp {

// The arguments as the platform's start-up hands them over, all UTF-8 (words[0] is the
// invocation name).
struct Arguments {
    std::vector<std::string> words;
    // Windows expands wildcards itself; this is the pattern the output name came from when it
    // matched more than one file, so the output would be one of the user's maps.
    std::optional<std::string> crowded_output_pattern;
};

struct CommandLine {
    Operation operation;
    std::string input_name;
    std::string output_name;  // the input name when only one was given
};

// Fails for the crowded pattern, then the count, the verb and the names' UTF-8, in that order.
Expected<CommandLine, CommandLineError> parse_command_line(const Arguments& arguments);

// The text after the last path separator of the invocation name.
std::string_view program_name(std::string_view invocation);

bool is_valid_utf8(std::string_view text);

}  // namespace mapcomp
