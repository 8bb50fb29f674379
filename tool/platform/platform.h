#pragma once

// What the tool needs from the operating system, and only what differs between systems: opening
// and reading an input file, replacing an output file safely, map-sized buffers and the path
// separators. One implementation per system (posix.cpp, windows.cpp); the rules built on these
// (read_input.cpp) are written once.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "messages/outcomes.h"

namespace mapcomp {

// An input file open for reading, closed when it goes out of scope.
class InputFile {
  public:
    explicit InputFile(std::intptr_t native) : native_(native) {}
    InputFile(InputFile&& other) noexcept : native_(std::exchange(other.native_, INVALID)) {}
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile();

    std::intptr_t native() const { return native_; }
    // False when the system reports an error on closing.
    bool close();

  private:
    static constexpr std::intptr_t INVALID = -1;
    std::intptr_t native_;
};

// Opens a regular file for reading without ever blocking (a FIFO with no writer is not a
// file). Fails with cannot_open (a regular file that would not open) or not_a_file.
Expected<InputFile, ReadFailure> open_input(const std::string& name);

// The file's size, or nothing when the system cannot tell.
std::optional<std::uint64_t> input_size(const InputFile& file);

// Reads exactly `into.size()` bytes from the start of the file.
bool read_exactly(const InputFile& file, std::span<std::uint8_t> into);

// Replaces the content of `name` so that it is never half-written: a regular file (or a new one)
// is written to a temporary file in the same directory and moved over it, keeping the old file's
// permissions; a symbolic link keeps pointing at the replaced file; anything else (a device, a
// FIFO) is written directly. An existing file the user may not write is refused as cannot_open.
Expected<Replaced, WriteFailure> replace_file(const std::string& name,
                                              std::span<const std::uint8_t> bytes);

// A zeroed buffer for a whole map, with whatever hint makes touching it cheaper here.
std::optional<ByteBuffer> allocate_map_buffer(std::size_t size);

// Blocks for zstd's working tables, with the same hint; freed only by free_workspace.
void* allocate_workspace(std::size_t size);
void free_workspace(void* block);

// The map buffers and zstd's tables, all from the functions above.
inline constexpr MemorySource MAP_MEMORY{allocate_map_buffer, allocate_workspace, free_workspace};

// The characters that end a directory in a path.
std::string_view path_separators();

}  // namespace mapcomp
