#include "messages/messages.h"

namespace mapcomp::message {
namespace {

std::string line(std::string_view first, std::string_view rest) {
    std::string text(first);
    text += rest;
    text += '\n';
    return text;
}

std::string for_version(const Refusal& refusal, std::string_view name) {
    switch (refusal.verdict) {
        case VersionVerdict::xbox_map:
            return line(name, " appears to be an Xbox map and is not supported");
        case VersionVerdict::version6_not_demo:
            return line(name, " has cache version 6 and is not demo format, this is not supported");
        case VersionVerdict::mcc_cea_map:
            return line(name, " appears to be an MCC CEA map and is not supported");
        case VersionVerdict::demo_wrong_version:
            return line(name, " has cache version " +
                                  std::to_string(refusal.cache_version & VERSION_MASK) +
                                  " and is demo format, this is not supported");
        case VersionVerdict::accepted:  // never refused; worded as the catch-all
        case VersionVerdict::unknown_version:
            break;
    }
    return line(name, " has an unknown version " + std::to_string(refusal.cache_version));
}

}  // namespace

std::string usage(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " <compress/decompress> <map>\n" + "       " + name +
           " <compress/decompress> <input-map> <output-map>\n";
}

std::string for_command_line(const CommandLineError& error) {
    switch (error.kind) {
        case CommandLineError::Kind::wrong_count:
            return usage(error.subject);
        case CommandLineError::Kind::bad_verb:
            return line(error.subject, " must be 'compress' or 'decompress'");
        case CommandLineError::Kind::invalid_utf8_name:
            return line(error.subject, " is not a valid UTF-8 file name");
        case CommandLineError::Kind::pattern_matches_output:
            break;
    }
    return line(error.subject,
                " matches more than one file, so one of them would be overwritten as the output");
}

std::string for_read(ReadFailure failure, std::string_view name) {
    switch (failure) {
        case ReadFailure::cannot_open:
            return line("Can't open input ", name);
        case ReadFailure::not_a_file:
            return line("Can't open input ", name) + "Input does not appear to be a file?\n";
        case ReadFailure::unknown_size:
            return line("Can't determine the size of ", name);
        case ReadFailure::too_large:
            return line(name, " is too large to be a valid cache file");
        case ReadFailure::no_memory:
            return line("Not enough memory to read ", name);
        case ReadFailure::cannot_read:
            break;
    }
    return line("Can't read ", name);
}

std::string for_refusal(const Refusal& refusal, std::string_view name) {
    switch (refusal.kind) {
        case RefusalKind::not_a_cache_file:
            return line(name, " is not a cache file");
        case RefusalKind::too_large:
            return for_read(ReadFailure::too_large, name);
        case RefusalKind::not_recognised:
            return line(name, " does not appear to be a valid cache file");
        case RefusalKind::unsupported_version:
            return for_version(refusal, name);
        case RefusalKind::already_compressed:
            return line(name, " appears to be compressed");
        case RefusalKind::not_compressed:
            return line(name, " does not appear to be compressed");
        case RefusalKind::invalid_uncompressed_size:
            return line(name,
                        " has an invalid uncompressed size and its real uncompressed size "
                        "cannot be determined");
        case RefusalKind::no_memory:
            return line("Not enough memory to convert ", name);
        case RefusalKind::could_not_compress:
            return line(name, " could not be compressed");
        case RefusalKind::could_not_decompress:
            break;
    }
    return line(name, " could not be decompressed");
}

std::string for_write(WriteFailure failure, std::string_view name) {
    if (failure == WriteFailure::cannot_open) {
        return line("Failed to open output " + std::string(name), " for writing");
    }
    return line("Failed to write to output ", name);
}

std::string lua_scripts_warning(std::string_view name) {
    return line("Warning: " + std::string(name),
                " appears to have embedded Lua scripts, this is deprecated");
}

std::string progress(Operation operation, std::string_view name, std::size_t from, std::size_t to) {
    const char* verb = operation == Operation::compress ? ": Compressed " : ": Decompressed ";
    return line(name, verb + std::to_string(from) + " bytes --> " + std::to_string(to) + " bytes");
}

std::string directory_not_synced(std::string_view name) {
    return line("Warning: " + std::string(name),
                " was written, but its directory could not be synced to disk");
}

std::string working(Operation operation, std::string_view name, unsigned seconds) {
    std::string text = operation == Operation::compress ? "Compressing " : "Decompressing ";
    text += name;
    text += "... ";
    if (seconds >= 60) {
        const unsigned rest = seconds % 60;
        text += std::to_string(seconds / 60) + " min " + (rest < 10 ? "0" : "") +
                std::to_string(rest) + " s";
    } else {
        text += std::to_string(seconds) + " s";
    }
    return text;
}

}  // namespace mapcomp::message
