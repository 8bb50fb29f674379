#pragma once

// What the tool needs from the operating system: reading a whole input file and replacing an
// output file safely. One implementation per platform (platform_posix.cpp, platform_windows.cpp).

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "byte_buffer.h"

namespace mapcomp {

#ifdef _WIN32
inline constexpr std::string_view PATH_SEPARATORS = "/\\";
#else
inline constexpr std::string_view PATH_SEPARATORS = "/";
#endif

enum class ReadFailure {
    cannot_open,   // exists as a regular file but would not open
    not_a_file,    // missing, a directory, a device, a FIFO, or its status is unknown
    unknown_size,  // opened, but seeking to the end gave no position
    too_large,     // larger than the limit; nothing was read or allocated
    no_memory,     // the buffer for the whole file could not be allocated
    cannot_read,   // empty, or the whole size did not read as one block
};

// Reads a whole regular file into one buffer. Opening never blocks (a FIFO with no writer is
// refused as not a file), and the size is known before anything is allocated or read.
std::variant<ByteBuffer, ReadFailure> read_whole_file(const std::string& name,
                                                      std::size_t max_size);

enum class WriteFailure {
    none,
    cannot_open,   // the output, or a temporary file beside it, could not be created
    cannot_write,  // writing, flushing, closing or renaming failed; nothing was replaced
};

// Replaces the content of `name` so that it is never half-written: a regular file (or a new one)
// is written to a temporary file in the same directory and renamed over it, keeping the old
// file's permissions; a symbolic link keeps pointing at the replaced file; anything else (a
// device, a FIFO) is written directly.
WriteFailure replace_file(const std::string& name, std::span<const std::uint8_t> bytes);

}  // namespace mapcomp
