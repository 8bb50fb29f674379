#pragma once

// Compressing or restoring a map's body, and the output image that results. Works on bytes in
// memory only.

#include <cstddef>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "core/map_check.h"

namespace mapcomp {

inline constexpr int COMPRESSION_LEVEL = 19;

// The complete output file, header included, in the layout the input came in.
struct ConvertedMap {
    ByteBuffer image;
    std::size_t input_size;  // the progress line reports both sizes
};

// Compresses or decompresses by the job's operation and writes the updated header in front.
// The refusals are invalid_uncompressed_size, no_memory, could_not_compress and
// could_not_decompress. How memory is allocated never changes the bytes.
Expected<ConvertedMap, Refusal> convert_map(const MapJob& job, const MemorySource& memory = {});

}  // namespace mapcomp
