// The lines the tool prints after a conversion and for a wrong command line, in the suite's
// own words and written once, so every case expects the same text.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

enum class Operation { compress, decompress };

// "<name>: Compressed <from> bytes --> <to> bytes\n" (or "Decompressed"); `from` or `to` may
// be ANY_NUMBER when the size cannot be known in advance.
std::string progress_line(Operation operation, const std::string& name, std::string_view from,
                          std::string_view to);
std::string progress_line(Operation operation, const std::string& name, std::uintmax_t from,
                          std::string_view to);
std::string progress_line(Operation operation, const std::string& name, std::uintmax_t from,
                          std::uintmax_t to);

// Both usage lines, naming the program as `program`.
std::string usage_text(const std::string& program);
