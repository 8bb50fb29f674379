#include "core/read_rules.h"

#include "header/cache_header.h"

namespace mapcomp {

std::optional<ReadFailure> refusal_for_size(std::optional<std::uint64_t> size) {
    if (!size) {
        return ReadFailure::unknown_size;
    }
    if (*size > MAX_MAP_SIZE) {
        return ReadFailure::too_large;
    }
    // An empty input never reads as one complete block.
    if (*size == 0) {
        return ReadFailure::cannot_read;
    }
    return std::nullopt;
}

Expected<ByteBuffer, ReadFailure> read_whole_input(const InputSource& source) {
    if (const std::optional<ReadFailure> refused = refusal_for_size(source.size)) {
        return *refused;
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
