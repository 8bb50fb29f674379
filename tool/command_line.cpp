/*
 * Turns the program's argument words into an operation with an input and an output name, or into
 * an error holding the text to report. Checks run in a fixed order, and the first failure is the
 * one returned: crowded output pattern, word count, verb, then the encoding of both names.
 */
#include "tool/command_line.h"

#include <optional>

#include "tool/platform/platform.h"

namespace mapcomp {
namespace {

std::optional<Operation> parse_verb(std::string_view verb) {
    if (verb == "compress") {
        return Operation::compress;
    }
    if (verb == "decompress" || verb == "uncompress") {
        return Operation::decompress;
    }
    return std::nullopt;
}

// Length of the UTF-8 sequence led by `lead`, 0 when it cannot lead one.
std::size_t sequence_length(unsigned char lead) {
    if (lead < 0x80) {
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        return 2;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 3;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        return 4;
    }
    // Continuation bytes 0x80 to 0xBF, 0xC0 and 0xC1, which could lead only overlong forms, and
    // everything from 0xF5 up end here.
    return 0;
}

// Rejects overlong forms, surrogates and code points past U+10FFFF, which all hide in the
// second byte's range.
bool second_byte_allowed(unsigned char lead, unsigned char second) {
    // Just outside these bounds, E0 9F BF would be U+07FF, which fits in two bytes, ED A0 80 would
    // be the surrogate U+D800, and F4 90 80 80 would be U+110000.
    switch (lead) {
        case 0xE0:
            return second >= 0xA0;
        case 0xED:
            return second <= 0x9F;
        case 0xF0:
            return second >= 0x90;
        case 0xF4:
            return second <= 0x8F;
        default:
            return true;
    }
}

bool is_continuation(unsigned char byte) {
    return (byte & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const std::size_t length = sequence_length(lead);
        // Refuses a sequence cut off by the end of the text, which also keeps the reads of text[i
        // + k] below in range.
        if (length == 0 || text.size() - i < length) {
            return false;
        }
        for (std::size_t k = 1; k < length; ++k) {
            if (!is_continuation(static_cast<unsigned char>(text[i + k]))) {
                return false;
            }
        }
        if (length > 1 && !second_byte_allowed(lead, static_cast<unsigned char>(text[i + 1]))) {
            return false;
        }
        i += length;
    }
    return true;
}

// The result is a view into the invocation, so it must not outlive it. An invocation ending in a
// separator gives an empty name.
std::string_view program_name(std::string_view invocation) {
    const std::size_t last = invocation.find_last_of(path_separators());
    return last == std::string_view::npos ? invocation : invocation.substr(last + 1);
}

Expected<CommandLine, CommandLineError> parse_command_line(const Arguments& arguments) {
    using enum CommandLineError::Kind;
    const std::vector<std::string>& args = arguments.words;
    // Tested before the count and the verb, so it wins over a bad verb; with any other number of
    // words the pattern is ignored.
    if (args.size() == 4 && arguments.crowded_output_pattern) {
        return CommandLineError{pattern_matches_output, *arguments.crowded_output_pattern};
    }
    if (args.size() != 3 && args.size() != 4) {
        const std::string_view invocation = args.empty() ? std::string_view{} : args[0];
        return CommandLineError{wrong_count, std::string(program_name(invocation))};
    }
    const std::optional<Operation> operation = parse_verb(args[1]);
    if (!operation) {
        return CommandLineError{bad_verb, args[1]};
    }
    // With three words the output name equals the input name.
    CommandLine command{*operation, args[2], args.size() == 4 ? args[3] : args[2]};
    for (const std::string& name : {command.input_name, command.output_name}) {
        if (!is_valid_utf8(name)) {
            return CommandLineError{invalid_utf8_name, name};
        }
    }
    return command;
}

}  // namespace mapcomp
