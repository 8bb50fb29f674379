#pragma once

// Compressing or restoring a map's body, and the output image that results.

#include <string>

#include "byte_buffer.h"
#include "read_map.h"
#include "result.h"

namespace mapcomp {

inline constexpr int COMPRESSION_LEVEL = 19;

// The complete output file in memory, and the progress line to print before writing it.
struct ConvertedMap {
    ByteBuffer image;
    std::string progress;
};

// Both update job.header (size and marker) and leave its first HEADER_SIZE bytes of the image
// for it; write_header_into fills them.
Result<ConvertedMap> compress_map(MapJob& job);
Result<ConvertedMap> decompress_map(MapJob& job);

// Puts the job's header into the image, in the layout the input came in.
void write_header_into(const MapJob& job, ByteBuffer& image);

// The whole conversion in memory: compress or decompress, then the header.
Result<ConvertedMap> build_output_image(MapJob& job);

// Converts, prints the progress line, writes the output. Gives the exit status.
int convert_map(MapJob& job);

}  // namespace mapcomp
