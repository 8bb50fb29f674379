#pragma once

#include <string>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "messages/outcomes.h"

namespace mapcomp {

// Opens and reads a whole input file by the shared read rules (core/read_rules.h).
Expected<ByteBuffer, ReadFailure> read_input(const std::string& name);

}  // namespace mapcomp
