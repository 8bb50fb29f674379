#pragma once

// How reading the input or writing the output can fail, as the messages tell it. Reading shares
// its failures with the web page, so they are the core's.

#include "core/read_rules.h"

namespace mapcomp {

enum class WriteFailure {
    cannot_open,   // the output may not be written, or no temporary file could be made beside it
    cannot_write,  // writing, flushing, closing or moving failed; nothing was replaced
};

// A successful replacement; the second kind is complete and in place, but a crash right now
// could still undo the move.
enum class Replaced { durably, directory_not_synced };

}  // namespace mapcomp
