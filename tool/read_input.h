#pragma once

#include <string>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "messages/outcomes.h"
#include "tool/platform/platform.h"

namespace mapcomp {

// A map read whole, and its file, still open and watched until the output is committed.
struct InputMap {
    InputFile file;
    ByteBuffer bytes;
};

// Opens and reads a whole input file by the shared read rules (core/read_rules.h).
Expected<InputMap, ReadFailure> read_input(const std::string& name, InputWatch watch);

// What the output's last check asks of the input: nothing when the map is still what was read,
// input_changed when another program opened it for writing or changed it, and cannot_write
// when its status could not be read.
std::optional<WriteFailure> input_still_as_read(InputFile& file);

}  // namespace mapcomp
