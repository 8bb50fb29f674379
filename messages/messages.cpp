/*
 * Builds the text shown to the user from typed outcomes, names and numbers. The functions for
 * errors, warnings and results go through one helper that joins two pieces and adds the newline,
 * while the status functions at the end leave the newline out because their text is redrawn in
 * place. Nothing is printed or stored here: each call returns a new string, and the caller chooses
 * where it goes. As in the status mapping, each switch over an outcome has a catch-all that breaks
 * out to the return after it.
 */
#include "messages/messages.h"

#include <algorithm>

namespace mapcomp::message {
namespace {

// Copies both views into the new string before returning, so callers may pass temporaries, as
// for_write does with a name it has just joined.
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
            // Only the bits within VERSION_MASK are printed here, whereas the unknown version
            // below is printed as the whole field.
            return line(name, " has cache version " +
                                  std::to_string(refusal.cache_version & VERSION_MASK) +
                                  " and is demo format, this is not supported");
        case VersionVerdict::accepted:  // never refused; worded as the catch-all
        case VersionVerdict::unknown_version:
            break;
    }
    return line(name, " has an unknown version " + std::to_string(refusal.cache_version));
}

// Pads on the left to two characters, so 5 becomes "05" and 42 stays as it is; a longer number is
// not cut.
std::string two_digits(unsigned value) {
    std::string text = std::to_string(value);
    if (text.size() < 2) {
        text.insert(text.begin(), '0');
    }
    return text;
}

// Seconds under a minute, then minutes and seconds, then hours and minutes. While work remains,
// "0 s" would read as finished, so the least shown is a second.
std::string duration(unsigned seconds) {
    if (seconds < 60) {
        return std::to_string(std::max(seconds, 1U)) + " s";
    }
    // The seconds keep two digits so the width stays steady as the figure counts down: 65 gives "1
    // min 05 s" and 60 gives "1 min 00 s".
    if (seconds < 3600) {
        return std::to_string(seconds / 60) + " min " + two_digits(seconds % 60) + " s";
    }
    // The remainder and the division run left to right, and odd seconds are dropped: 3725 leaves
    // 125 after the hour, which is 2 whole minutes, so it reads "1 h 02 min".
    return std::to_string(seconds / 3600) + " h " + two_digits(seconds % 3600 / 60) + " min";
}

}  // namespace

// The second line is indented by the width of "Usage: ", so the program name lines up in both
// forms.
std::string usage(std::string_view program) {
    const std::string name(program);
    return "Usage: " + name + " <compress/decompress> <map>\n" + "       " + name +
           " <compress/decompress> <input-map> <output-map>\n";
}

std::string for_command_line(const CommandLineError& error) {
    switch (error.kind) {
        case CommandLineError::Kind::wrong_count:
            // For a wrong count the subject is the program's name, which is what usage() expects;
            // the other kinds put the offending word or pattern there.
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
            // The one read failure that gives two lines in one string. Code that shows it line by
            // line has to split it, as Listener::say does in lib/mapcomp.cpp.
            return line("Can't open input ", name) + "Input does not appear to be a file?\n";
        case ReadFailure::unknown_size:
            return line("Can't determine the size of ", name);
        case ReadFailure::too_large:
            return line(name, " is too large to be a valid cache file");
        case ReadFailure::no_memory:
            return line("Not enough memory to read ", name);
        case ReadFailure::in_use:
            return line(name, " is open for writing in another program, so it was left as it is");
        case ReadFailure::changed:
            return line(name, " changed after it was chosen; choose it again");
        case ReadFailure::cannot_read:
            break;
    }
    return line("Can't read ", name);
}

std::string for_refusal(const Refusal& refusal, std::string_view name) {
    switch (refusal.kind) {
        case RefusalKind::not_a_cache_file:
            return line(name, " is not a cache file");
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
        case RefusalKind::cannot_read:
            // Borrows the wording for a failed read, so the user sees the same line whether
            // reading fails before the conversion or during it.
            return for_read(ReadFailure::cannot_read, name);
        case RefusalKind::cancelled:
            // An empty string, without even a newline, so a caller that prints it regardless shows
            // nothing.
            return {};  // the front end that stopped it knows; nothing is said
        case RefusalKind::could_not_decompress:
            break;
    }
    return line(name, " could not be decompressed");
}

std::string for_write(WriteFailure failure, std::string_view name) {
    switch (failure) {
        case WriteFailure::cannot_open:
            return line("Failed to open output " + std::string(name), " for writing");
        case WriteFailure::input_changed:
            return line(name,
                        " was changed by another program while it was being converted, so it "
                        "was left as it is");
        case WriteFailure::cannot_write:
            break;
    }
    return line("Failed to write to output ", name);
}

std::string lua_scripts_warning(std::string_view name) {
    return line("Warning: " + std::string(name),
                " appears to have embedded Lua scripts, this is deprecated");
}

std::string progress(Operation operation, std::string_view name, std::size_t from, std::size_t to) {
    // The verb carries its own colon and spaces, so the pieces join as "a.map: Compressed 100
    // bytes --> 40 bytes".
    const char* verb = operation == Operation::compress ? ": Compressed " : ": Decompressed ";
    return line(name, verb + std::to_string(from) + " bytes --> " + std::to_string(to) + " bytes");
}

std::string directory_not_synced(std::string_view name) {
    return line("Warning: " + std::string(name),
                " was written, but its directory could not be synced to disk");
}

// The figure is capped at 100, and a missing estimate leaves the percentage alone. An estimate of
// 0 at 99 % still reads "about 1 s left", because duration() shows no less than a second.
std::string status_text(unsigned percent, std::optional<unsigned> seconds_left) {
    std::string text = std::to_string(std::min(percent, 100U)) + " %";
    // Once all is done there is nothing left to estimate.
    if (seconds_left && percent < 100) {
        text += ", about " + duration(*seconds_left) + " left";
    }
    return text;
}

// Puts the verb and the name before status_text(), so both status forms show the same figures:
// "Decompressing a.map... 3 %".
std::string working(Operation operation, std::string_view name, unsigned percent,
                    std::optional<unsigned> seconds_left) {
    std::string text = operation == Operation::compress ? "Compressing " : "Decompressing ";
    text += name;
    text += "... ";
    text += status_text(percent, seconds_left);
    return text;
}

}  // namespace mapcomp::message
