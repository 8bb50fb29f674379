#pragma once

// Reading the input map and the checks that decide whether it can be converted.

#include <string>

#include "byte_buffer.h"
#include "cache_header.h"
#include "command_line.h"
#include "result.h"

namespace mapcomp {

// A map that passed every check, ready to convert.
struct MapJob {
    Operation operation;
    std::string input_name;
    std::string output_name;
    HeaderLayout layout;
    CacheHeader header;  // clean, standard layout, as it came in
    ByteBuffer input;    // the whole file: HEADER_SIZE <= size <= MAX_MAP_SIZE
};

// Reads the whole input, failing with the message for whatever went wrong.
Result<ByteBuffer> read_map_file(const std::string& name);

// Size, layout, version and compressed-state checks, in that order, on a map already read.
Result<MapJob> check_map(const CommandLine& command, ByteBuffer input);

}  // namespace mapcomp
