#include "tool/read_input.h"

#include "header/cache_header.h"
#include "tool/platform/platform.h"

namespace mapcomp {

Expected<ByteBuffer, ReadFailure> read_input(const std::string& name) {
    Expected<InputFile, ReadFailure> file = open_input(name);
    if (!file) {
        return file.error();
    }
    const std::optional<std::uint64_t> size = input_size(*file);
    if (!size) {
        return ReadFailure::unknown_size;
    }
    if (*size > MAX_MAP_SIZE) {
        return ReadFailure::too_large;
    }
    // An empty file never reads as one complete block.
    if (*size == 0) {
        return ReadFailure::cannot_read;
    }
    std::optional<ByteBuffer> buffer = allocate_map_buffer(static_cast<std::size_t>(*size));
    if (!buffer) {
        return ReadFailure::no_memory;
    }
    if (!read_exactly(*file, buffer->bytes()) || !file->close()) {
        return ReadFailure::cannot_read;
    }
    return std::move(*buffer);
}

}  // namespace mapcomp
