/*
 * Judges an input by its stated size before taking any memory, then fills one buffer with all of
 * it or just its start.
 */
#include "core/read_rules.h"

#include <algorithm>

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
    // Larger inputs are refused first, so this cap never cuts one short.
    return read_input_start(source, MAX_MAP_SIZE);
}

Expected<ByteBuffer, ReadFailure> read_input_start(const InputSource& source, std::size_t most) {
    if (const std::optional<ReadFailure> refused = refusal_for_size(source.size)) {
        return *refused;
    }
    // The size limit judged the whole input, however small most is. With size 100 and most 40, 40
    // bytes are read.
    const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(*source.size, most));
    std::optional<ByteBuffer> buffer = source.allocate(size);
    if (!buffer) {
        return ReadFailure::no_memory;
    }
    // On failure the buffer is freed on return, so the caller never gets a partly filled one.
    if (const std::optional<ReadFailure> failed = source.fill(buffer->bytes())) {
        return *failed;
    }
    return std::move(*buffer);
}

}  // namespace mapcomp
