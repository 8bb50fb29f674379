#pragma once

// The command line: verb, input name, optional output name.

#include <span>
#include <string>
#include <string_view>

#include "result.h"

namespace mapcomp {

enum class Operation { compress, decompress };

struct CommandLine {
    Operation operation;
    std::string input_name;
    std::string output_name;  // the input name when only one was given
};

// args[0] is the invocation name. Fails with the usage text, the verb message or the UTF-8
// message, in that order of checking.
Result<CommandLine> parse_command_line(std::span<const std::string> args);

// The text after the last path separator of the invocation name ("/", and "\" on Windows).
std::string_view program_name(std::string_view invocation);

bool is_valid_utf8(std::string_view text);

}  // namespace mapcomp
