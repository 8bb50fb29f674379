#pragma once

#include <string>

#include "byte_buffer.h"
#include "result.h"

namespace mapcomp {

// Writes the finished image to the output name, replacing any earlier file only once the new
// one is complete. On failure the old output (or the input, when they are one) is untouched.
Result<Done> write_output(const std::string& output_name, const ByteBuffer& image);

}  // namespace mapcomp
