#pragma once

// What the conversion fuzzers share: whether a converted map starts with its header, and what
// zstd itself says a body decodes to.

#include <zstd.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/byte_buffer.h"
#include "core/convert.h"
#include "core/map_check.h"
#include "fuzz_check.h"
#include "header/cache_header.h"

namespace mapcomp::fuzz {

inline bool starts_with_header(const ByteBuffer& image, const HeaderBytes& header) {
    return image.size() >= HEADER_SIZE &&
           std::memcmp(image.data(), header.data(), HEADER_SIZE) == 0;
}

// What the body really decodes to, asked of zstd with room for one byte more than `expected`, so
// a decode that comes out short or long is seen as such.
inline std::vector<std::uint8_t> decode_for_reference(const std::uint8_t* body,
                                                      std::size_t body_size, std::size_t expected) {
    std::vector<std::uint8_t> decoded(expected + 1);
    const std::size_t produced = ZSTD_decompress(decoded.data(), decoded.size(), body, body_size);
    decoded.resize(ZSTD_isError(produced) != 0 ? 0 : produced);
    return decoded;
}

// A successful decompression holds exactly what the body decodes to.
inline void require_decoded_body(const std::uint8_t* body, std::size_t body_size,
                                 const ByteBuffer& image) {
    const std::size_t expected = image.size() - HEADER_SIZE;
    const std::vector<std::uint8_t> decoded = decode_for_reference(body, body_size, expected);
    FUZZ_REQUIRE(decoded.size() == expected);
    FUZZ_REQUIRE(std::memcmp(decoded.data(), image.data() + HEADER_SIZE, expected) == 0);
}

// A refused decompression had a body that does not decode to exactly the recorded size.
inline void require_not_decodable_to(const std::uint8_t* body, std::size_t body_size,
                                     std::size_t recorded) {
    const std::size_t expected = recorded - HEADER_SIZE;
    const std::vector<std::uint8_t> decoded = decode_for_reference(body, body_size, expected);
    FUZZ_REQUIRE(decoded.size() != expected);
}

}  // namespace mapcomp::fuzz
