#pragma once

// The typed outcomes of the front ends' own steps (the arguments, reading the input, writing the
// output) that the messages word. They live beside the messages, not in the program, so that the
// messages and the page need nothing of the command line; reading's are the core's, since the
// page applies the same read rules.

#include <string>

#include "core/read_rules.h"

namespace mapcomp {

struct CommandLineError {
    enum class Kind { wrong_count, bad_verb, invalid_utf8_name, pattern_matches_output };
    Kind kind;
    std::string subject;  // the program name, the verb, the name or the pattern
};

enum class WriteFailure {
    cannot_open,   // the output may not be written, or no temporary file could be made beside it
    cannot_write,  // writing, flushing, closing or moving failed; nothing was replaced
    // Another program opened the input for writing or changed it while it was converted, so the
    // output would not be the map that program is writing; nothing was replaced. The one failure
    // that names the input, not the output.
    input_changed,
};

// A successful replacement; the second kind is complete and in place, but a crash right now
// could still undo the move.
enum class Replaced { durably, directory_not_synced };

}  // namespace mapcomp
