#pragma once

// Cache versions: which are supported in which layout, and the compressed marker carried in the
// same 32-bit field.

#include <cstdint>

#include "header/cache_header.h"

namespace mapcomp {

inline constexpr std::uint32_t VERSION_MASK = 0x79E5FFFF;
inline constexpr std::uint32_t COMPRESSED_MARKER = 0x861A0000;
static_assert((VERSION_MASK ^ COMPRESSED_MARKER) == 0xFFFFFFFF, "the two masks must partition");

enum class VersionVerdict {
    accepted,
    xbox_map,
    version6_not_demo,
    mcc_cea_map,
    demo_wrong_version,
    unknown_version,
};

// Looks only at the bits under VERSION_MASK, so the compressed marker never changes the verdict.
VersionVerdict classify_version(std::uint32_t cache_version, HeaderLayout layout);

// True only when every marker bit is set; a partial marker counts as uncompressed.
constexpr bool is_compressed(std::uint32_t cache_version) {
    return (cache_version & COMPRESSED_MARKER) == COMPRESSED_MARKER;
}

constexpr std::uint32_t mark_compressed(std::uint32_t cache_version) {
    return cache_version | COMPRESSED_MARKER;
}

constexpr std::uint32_t mark_uncompressed(std::uint32_t cache_version) {
    return cache_version & VERSION_MASK;
}

}  // namespace mapcomp
