/*
 * Builds zero-filled headers and writes three little-endian fields into each, the head magic, the
 * foot magic and the version, at offsets that differ between the standard and the demo layout.
 */
#pragma once

// Valid headers for tests, written field by field so each test can spoil exactly one thing.

#include <cstdint>
#include <cstring>
#include <string_view>

#include "header/byte_order.h"
#include "header/cache_header.h"

namespace mapcomp::testing {

inline void put32(HeaderBytes& bytes, std::size_t offset, std::uint32_t value) {
    store_le32(bytes.data() + offset, value);
}

inline std::uint32_t get32(const HeaderBytes& bytes, std::size_t offset) {
    return load_le32(bytes.data() + offset);
}

// No terminator is written, so the bytes after the text keep their values. The caller keeps offset
// + text.size() within the header.
inline void put_text(HeaderBytes& bytes, std::size_t offset, std::string_view text) {
    std::memcpy(bytes.data() + offset, text.data(), text.size());
}

inline HeaderBytes standard_bytes(std::uint32_t version) {
    HeaderBytes bytes{};
    put32(bytes, 0x000, HEAD_MAGIC);
    put32(bytes, 0x7FC, FOOT_MAGIC);
    put32(bytes, 0x004, version);
    return bytes;
}

inline HeaderBytes demo_bytes(std::uint32_t version) {
    HeaderBytes bytes{};
    put32(bytes, 0x2C0, DEMO_HEAD_MAGIC);
    put32(bytes, 0x5F0, DEMO_FOOT_MAGIC);
    put32(bytes, 0x588, version);
    return bytes;
}

}  // namespace mapcomp::testing
