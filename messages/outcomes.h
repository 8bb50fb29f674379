#pragma once

// The typed outcomes of the front ends' own steps (the arguments, reading the input, writing the
// output) that the messages word. They live beside the messages, not in the program, so that the
// messages and the page need nothing of the command line.

#include <string>

namespace mapcomp {

struct CommandLineError {
    enum class Kind { wrong_count, bad_verb, invalid_utf8_name, pattern_matches_output };
    Kind kind;
    std::string subject;  // the program name, the verb, the name or the pattern
};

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
