#pragma once

// What the tool needs from the operating system, and only what differs between systems: opening
// and reading an input file, writing or replacing an output file safely, map-sized buffers and
// the path separators. One implementation per system (posix.cpp, windows.cpp); the rules built on
// these (read_input.cpp) are written once.

#include <cstddef>
#include <cstdint>
#include <functional>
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

// How closely an input is watched for another program writing it while the tool works.
enum class InputWatch {
    // Its status when opened is compared with its status at the end: what a caller that
    // installs no signal handler can have.
    status,
    // Also, where the system allows it (Linux), a read lease: a map open for writing elsewhere
    // is refused at once, and another program opening it later is noticed as it does so. Installs
    // the lease signal's handler.
    lease_and_status,
};

// What an input's status was when it was opened. Only compared, never shown.
struct InputStamp {
    std::uint64_t volume = 0;  // the device, or the volume's serial number
    std::uint64_t file = 0;    // the inode, or the file index
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // the last write: seconds, or 100-ns ticks on Windows
    std::int64_t modified_fraction = 0;
    std::int64_t changed = 0;  // the status's last change, where the system keeps one
    std::int64_t changed_fraction = 0;
    bool operator==(const InputStamp&) const = default;
};

// An input file open for reading, kept open (on Windows, so that no one else may write it; on
// Linux, with its lease) until the output is about to be moved into place, and closed when it
// goes out of scope.
class InputFile {
  public:
    InputFile(std::intptr_t native, std::string name) : native_(native), name_(std::move(name)) {}
    InputFile(InputFile&& other) noexcept
        : stamp(other.stamp),
          leased(std::exchange(other.leased, false)),
          native_(std::exchange(other.native_, INVALID)),
          name_(std::move(other.name_)) {}
    InputFile& operator=(InputFile&&) = delete;
    ~InputFile() { release(); }

    std::intptr_t native() const { return native_; }

    // Called just before the output is moved into place: lets go of the file (and its lease),
    // then tells whether the map is still exactly what was read, so the output may replace it.
    // It is not when another program opened it for writing (where a lease tells), when its name
    // now has another status than when it was opened (another size, write or change time, or
    // another file altogether), or when it is gone. Nothing when its status cannot be read.
    std::optional<bool> close_unchanged();

    // Only open_input sets these.
    InputStamp stamp;
    bool leased = false;

  private:
    static constexpr std::intptr_t INVALID = -1;
    void release();
    std::intptr_t native_;
    std::string name_;
};

// Opens a regular file for reading without ever blocking (a FIFO with no writer is not a
// file). Fails with cannot_open (a regular file that would not open), not_a_file, or in_use (on
// Windows always, on Linux with a lease: another program has it open for writing).
Expected<InputFile, ReadFailure> open_input(const std::string& name,
                                            InputWatch watch = InputWatch::status);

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
    // What is asked last, once the content is on disk and just before the move: a failure it
    // gives refuses the move, and the temporary file goes.
    using LastCheck = std::function<std::optional<WriteFailure>()>;

    // Syncs, closes and moves the file into place, keeping the old file's permissions (and owner
    // where allowed); a symbolic link keeps pointing at the replaced file. Once this succeeds
    // the output is in place even if the directory could not be synced.
    Expected<Replaced, WriteError> commit(const LastCheck& last_check = {});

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
