#pragma once

#include <string>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "messages/outcomes.h"

namespace mapcomp {

// Reads a whole input file, refusing one over MAX_MAP_SIZE before anything is allocated or read.
Expected<ByteBuffer, ReadFailure> read_input(const std::string& name);

}  // namespace mapcomp
