/*
 * Declares the wording functions, which take views and return strings of their own, so a result
 * outlives the name passed in. Texts that need no name are constants instead. Callers choose the
 * stream and do the printing.
 */
#pragma once

// Every line the tool prints, in one place, so the wording can be checked against one list.
// Each returns whole lines, newline included.

#include <cstddef>
#include <string>
#include <string_view>

namespace mapcomp::message {

std::string usage(std::string_view program);
std::string bad_verb(std::string_view verb);
std::string invalid_utf8_name(std::string_view name);
// Takes the wildcard pattern as typed, not one of the files it matched.
std::string pattern_matches_output(std::string_view pattern);

std::string cant_open_input(std::string_view name);
inline constexpr std::string_view NOT_A_FILE = "Input does not appear to be a file?\n";
std::string unknown_size(std::string_view name);
std::string cant_read(std::string_view name);
std::string no_memory_to_read(std::string_view name);
std::string not_a_cache_file(std::string_view name);
std::string too_large(std::string_view name);
std::string not_recognised(std::string_view name);
std::string wrong_compressed_state(std::string_view name, bool compressing);
std::string lua_scripts_warning(std::string_view name);

std::string invalid_uncompressed_size(std::string_view name);
std::string no_memory_to_convert(std::string_view name);
std::string could_not_compress(std::string_view name);
std::string could_not_decompress(std::string_view name);
// Both sizes count the whole file, header included: convert.cpp passes the input's size, then the
// output's.
std::string compressed(std::string_view name, std::size_t from, std::size_t to);
std::string decompressed(std::string_view name, std::size_t from, std::size_t to);

std::string cant_open_output(std::string_view name);
std::string cant_write_output(std::string_view name);

// A constant needs no allocation, so this text can still be had when memory has run out.
inline constexpr std::string_view OUT_OF_MEMORY = "Out of memory\n";

}  // namespace mapcomp::message
