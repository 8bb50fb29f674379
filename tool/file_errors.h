#pragma once

// How reading the input or writing the output can fail, as the messages tell it.

namespace mapcomp {

enum class ReadFailure {
    cannot_open,   // exists as a regular file but would not open
    not_a_file,    // missing, a directory, a device, a FIFO, or its status is unknown
    unknown_size,  // opened, but the system could not tell its size
    too_large,     // larger than the limit; nothing was read or allocated
    no_memory,     // the buffer for the whole file could not be allocated
    cannot_read,   // empty, or the whole size did not read
};

enum class WriteFailure {
    cannot_open,   // the output may not be written, or no temporary file could be made beside it
    cannot_write,  // writing, flushing, closing or moving failed; nothing was replaced
};

// A successful replacement; the second kind is complete and in place, but a crash right now
// could still undo the move.
enum class Replaced { durably, directory_not_synced };

}  // namespace mapcomp
