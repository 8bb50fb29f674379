/*
 * Masks the compressed marker off a version field and judges the rest by the layout it was found
 * in, since a number can be right in one layout and wrong in the other: 6 is accepted in demo
 * headers alone, 7 and 609 in standard ones alone.
 */
#include "header/version.h"

namespace mapcomp {
namespace {

VersionVerdict classify_standard(std::uint32_t version) {
    switch (version) {
        case 7:
        case 609:
            return VersionVerdict::accepted;
        case 5:
            return VersionVerdict::xbox_map;
        case 6:
            return VersionVerdict::version6_not_demo;
        case 13:
            return VersionVerdict::mcc_cea_map;
        default:
            return VersionVerdict::unknown_version;
    }
}

VersionVerdict classify_demo(std::uint32_t version) {
    switch (version) {
        case 6:
            return VersionVerdict::accepted;
        case 5:
            return VersionVerdict::xbox_map;
        case 7:
        case 609:
            return VersionVerdict::demo_wrong_version;
        case 13:
            return VersionVerdict::mcc_cea_map;
        default:
            return VersionVerdict::unknown_version;
    }
}

}  // namespace

VersionVerdict classify_version(std::uint32_t cache_version, HeaderLayout layout) {
    // 7 and its compressed form 0x861A0007 both become 7 here.
    const std::uint32_t version = cache_version & VERSION_MASK;
    return layout == HeaderLayout::standard ? classify_standard(version) : classify_demo(version);
}

}  // namespace mapcomp
