#include "tool/console.h"

#include <cstdio>

namespace mapcomp {

void print(Stream stream, std::string_view text) {
    std::FILE* out = stream == Stream::standard_output ? stdout : stderr;
    // A console that cannot take the line changes nothing about the map, so a failed print is
    // not a failed run; flushing keeps the lines in the order they happened.
    (void)std::fwrite(text.data(), 1, text.size(), out);
    (void)std::fflush(out);
}

}  // namespace mapcomp
