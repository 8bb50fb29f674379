/*
 * Builds the text of each message as an owned string, newline included, and prints nothing itself.
 * Most functions pass two pieces to line(), which joins them and ends the line; the file name goes
 * in whichever piece the wording needs. The two size reports go through progress() first, and
 * usage() alone assembles its lines by hand because it has two.
 */
#include "messages.h"

namespace mapcomp::message {
namespace {

// Joins the pieces as they are, so any space or colon between them must be part of one piece.
// Despite its name, the first parameter is often fixed text, with the file name second. The result
// is a copy, so callers may pass views of temporaries.
std::string line(std::string_view name, std::string_view rest) {
    std::string text(name);
    text += rest;
    text += '\n';
    return text;
}

// For a.map, Compressed, 1000 and 400 this gives "a.map: Compressed 1000 bytes --> 400 bytes".
std::string progress(std::string_view name, std::string_view verb, std::size_t from,
                     std::size_t to) {
    return line(name, ": " + std::string(verb) + " " + std::to_string(from) + " bytes --> " +
                          std::to_string(to) + " bytes");
}

}  // namespace

std::string usage(std::string_view program) {
    const std::string name(program);
    // The seven spaces match the width of "Usage: ", so both forms line up.
    return "Usage: " + name + " <compress/decompress> <map>\n" + "       " + name +
           " <compress/decompress> <input-map> <output-map>\n";
}

std::string bad_verb(std::string_view verb) {
    return line(verb, " must be 'compress' or 'decompress'");
}

std::string invalid_utf8_name(std::string_view name) {
    return line(name, " is not a valid UTF-8 file name");
}

std::string pattern_matches_output(std::string_view pattern) {
    return line(pattern,
                " matches more than one file, so one of them would be overwritten as the output");
}

std::string cant_open_input(std::string_view name) {
    return line("Can't open input ", name);
}

std::string unknown_size(std::string_view name) {
    return line("Can't determine the size of ", name);
}

std::string cant_read(std::string_view name) {
    return line("Can't read ", name);
}

std::string no_memory_to_read(std::string_view name) {
    return line("Not enough memory to read ", name);
}

std::string not_a_cache_file(std::string_view name) {
    return line(name, " is not a cache file");
}

std::string too_large(std::string_view name) {
    return line(name, " is too large to be a valid cache file");
}

std::string not_recognised(std::string_view name) {
    return line(name, " does not appear to be a valid cache file");
}

// The flag is the operation asked for, not the map's state: true means compression was requested,
// so the complaint is that the map is compressed already.
std::string wrong_compressed_state(std::string_view name, bool compressing) {
    return line(name,
                compressing ? " appears to be compressed" : " does not appear to be compressed");
}

std::string lua_scripts_warning(std::string_view name) {
    return line("Warning: " + std::string(name),
                " appears to have embedded Lua scripts, this is deprecated");
}

std::string invalid_uncompressed_size(std::string_view name) {
    return line(name,
                " has an invalid uncompressed size and its real uncompressed size cannot be "
                "determined");
}

std::string no_memory_to_convert(std::string_view name) {
    return line("Not enough memory to convert ", name);
}

std::string could_not_compress(std::string_view name) {
    return line(name, " could not be compressed");
}

std::string could_not_decompress(std::string_view name) {
    return line(name, " could not be decompressed");
}

std::string compressed(std::string_view name, std::size_t from, std::size_t to) {
    return progress(name, "Compressed", from, to);
}

std::string decompressed(std::string_view name, std::size_t from, std::size_t to) {
    return progress(name, "Decompressed", from, to);
}

// The name sits mid-sentence, so it is joined to the opening words before line() adds the rest.
std::string cant_open_output(std::string_view name) {
    return line("Failed to open output " + std::string(name), " for writing");
}

std::string cant_write_output(std::string_view name) {
    return line("Failed to write to output ", name);
}

}  // namespace mapcomp::message
