#include "core/read_rules.h"

#include "header/cache_header.h"

namespace mapcomp {

Expected<ByteBuffer, ReadFailure> read_whole_input(const InputSource& source) {
    if (!source.size) {
        return ReadFailure::unknown_size;
    }
    if (*source.size > MAX_MAP_SIZE) {
        return ReadFailure::too_large;
    }
    // An empty input never reads as one complete block.
    if (*source.size == 0) {
        return ReadFailure::cannot_read;
    }
    std::optional<ByteBuffer> buffer = source.allocate(static_cast<std::size_t>(*source.size));
    if (!buffer) {
        return ReadFailure::no_memory;
    }
    if (const std::optional<ReadFailure> failed = source.fill(buffer->bytes())) {
        return *failed;
    }
    return std::move(*buffer);
}

}  // namespace mapcomp
