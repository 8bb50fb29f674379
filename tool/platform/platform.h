#pragma once

// What the tool needs from the operating system, and only what differs between systems: opening
// and reading an input file, writing or replacing an output file safely, map-sized buffers and
// the path separators. One implementation per system (posix.cpp, windows.cpp); the rules built on
// these (read_input.cpp) are written once.

#include <cstddef>
#include <cstdint>
#include <memory>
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

// Reads exactly `into.size()` bytes from `offset` on, wherever the file's position is.
bool read_at(const InputFile& file, std::uint64_t offset, std::span<std::uint8_t> into);

// How an output name is written, links followed. Only tool/output_file.cpp acts on it.
enum class OutputKind {
    replaced,  // a regular file, or a name that does not exist yet: see begin_replacement
    direct,    // a device or a FIFO (and, on POSIX, a directory, which then will not open for
               // writing; Windows refuses one when its replacement begins): written directly
    unknown,   // its status cannot be read; refused, since it could be either
};
OutputKind output_kind(const std::string& name);

// A failed step of writing the output: what the user is told, and the system's own code for the
// call that failed (errno, or GetLastError() on Windows), kept for the debugger and the tests.
struct WriteError {
    WriteFailure failure;
    int system_code;
};

// `failure`, with the system's code of the call that has just failed.
WriteError write_error(WriteFailure failure);

// Writes `bytes` straight into an existing output that is written directly.
Expected<Replaced, WriteError> write_directly(const std::string& name,
                                              std::span<const std::uint8_t> bytes);

// A new content for an output file, written in pieces to a temporary file in the same
// directory. commit() moves it over the target once it is complete and on disk; a replacement
// destroyed before that removes its temporary file, which an interrupt does too.
class Replacement {
  public:
    struct State;
    explicit Replacement(std::unique_ptr<State> state);
    Replacement(Replacement&& other) noexcept;
    Replacement& operator=(Replacement&&) = delete;
    ~Replacement();

    // Appends to the temporary file. It may be called on another thread than the one that
    // began the replacement, one call at a time.
    bool write(std::span<const std::uint8_t> bytes);
    // Syncs, closes and moves the file into place, keeping the old file's permissions (and owner
    // where allowed); a symbolic link keeps pointing at the replaced file. Once this succeeds
    // the output is in place even if the directory could not be synced.
    Expected<Replaced, WriteError> commit();

  private:
    std::unique_ptr<State> state_;
};

// Who removes a temporary output file when the process is interrupted (Ctrl+C, a closed console):
// the tool itself, through its handler; or no one, since a program that embeds the conversion
// (the C library) owns its signals and no handler may be installed behind its back.
enum class Interrupts { cleaned, left_to_caller };

// Begins replacing the regular file `name`, or making it when it does not exist. Refused as
// cannot_open: an existing file the user may not write, a name whose status cannot be read,
// anything written directly (never given a temporary file), and a temporary file that
// cannot be made. The temporary file is named .mapcomp-<random> (.mapcomp-<random>.tmp on
// Windows), beside the file it replaces.
Expected<Replacement, WriteError> begin_replacement(const std::string& name,
                                                    Interrupts interrupts = Interrupts::cleaned);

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
