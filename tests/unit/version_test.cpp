/*
 * Checks how a raw cache version and a header layout become a verdict and then a user message, and
 * how the compressed marker shares the version word with the number. The marker tests cover the
 * bit operations that the table's 0x861A.... rows depend on: classification must see the same
 * version with or without the marker.
 */
#include "header/version.h"

#include <gtest/gtest.h>

#include "messages/messages.h"

namespace mapcomp {
namespace {

TEST(ClassifyVersion, VerdictAndMessageForEachVersionAndLayout) {
    struct Case {
        std::uint32_t cache_version;
        HeaderLayout layout;
        VersionVerdict verdict;
        const char* message;
    };
    using enum VersionVerdict;
    constexpr auto S = HeaderLayout::standard;
    constexpr auto D = HeaderLayout::demo;
    // Versions 5 and 13 get the same verdict in both layouts, while 6 and 7 swap: 7 is accepted
    // only as standard, 6 only as demo. The wrong-demo message shows the number without its
    // marker, 0x861A0261 giving 0x261 = 609, but the unknown-version message shows the whole word,
    // 0x861A0008 giving 2249850888.
    const Case cases[] = {
        {7, S, accepted, ""},
        {609, S, accepted, ""},
        {0x861A0007, S, accepted, ""},
        {0x80000007, S, accepted, ""},
        {5, S, xbox_map, "m.map appears to be an Xbox map and is not supported\n"},
        {0x861A0005, S, xbox_map, "m.map appears to be an Xbox map and is not supported\n"},
        {6, S, version6_not_demo,
         "m.map has cache version 6 and is not demo format, this is not supported\n"},
        {13, S, mcc_cea_map, "m.map appears to be an MCC CEA map and is not supported\n"},
        {8, S, unknown_version, "m.map has an unknown version 8\n"},
        {0x861A0008, S, unknown_version, "m.map has an unknown version 2249850888\n"},
        {0, S, unknown_version, "m.map has an unknown version 0\n"},
        {0xFFFFFFFF, S, unknown_version, "m.map has an unknown version 4294967295\n"},
        {6, D, accepted, ""},
        {0x861A0006, D, accepted, ""},
        {5, D, xbox_map, "m.map appears to be an Xbox map and is not supported\n"},
        {7, D, demo_wrong_version,
         "m.map has cache version 7 and is demo format, this is not supported\n"},
        {0x861A0261, D, demo_wrong_version,
         "m.map has cache version 609 and is demo format, this is not supported\n"},
        {13, D, mcc_cea_map, "m.map appears to be an MCC CEA map and is not supported\n"},
        {0x861A0008, D, unknown_version, "m.map has an unknown version 2249850888\n"},
    };
    for (const Case& c : cases) {
        const VersionVerdict verdict = classify_version(c.cache_version, c.layout);
        EXPECT_EQ(verdict, c.verdict) << std::hex << c.cache_version;
        if (verdict != VersionVerdict::accepted) {
            // The refusal carries the version word as stored, marker bits included, so the wording
            // of the number is settled by the message function.
            const Refusal refusal{RefusalKind::unsupported_version, verdict, c.cache_version};
            EXPECT_EQ(message::for_refusal(refusal, "m.map"), c.message)
                << std::hex << c.cache_version;
        }
    }
}

// A partial marker counts as uncompressed: clearing one bit of 0x861A0007 leaves 0x86180007, which
// must not pass.
TEST(CompressedMarker, NeedsEveryMarkerBit) {
    EXPECT_TRUE(is_compressed(0x861A0007));
    EXPECT_TRUE(is_compressed(0xFFFFFFFF));
    EXPECT_FALSE(is_compressed(7));
    EXPECT_FALSE(is_compressed(0x80000007));                 // top bit only
    EXPECT_FALSE(is_compressed(0x861A0007 & ~0x00020000u));  // one bit short
}

TEST(CompressedMarker, MarkingSetsOrClearsAllSixBitsOnly) {
    // The values include words with none, some and all of the marker bits already set. Marking
    // isn't reversible for those: 0x80000007 becomes 0x861A0007 and comes back as 7, without its
    // top bit.
    for (std::uint32_t v : {7u, 609u, 0x80000007u, 0xFFFFFFFFu, 0u, 0x12345678u}) {
        EXPECT_TRUE(is_compressed(mark_compressed(v))) << v;
        EXPECT_FALSE(is_compressed(mark_uncompressed(v))) << v;
        EXPECT_EQ(mark_compressed(v) & VERSION_MASK, v & VERSION_MASK) << v;
        EXPECT_EQ(mark_uncompressed(v) & COMPRESSED_MARKER, 0u) << v;
        EXPECT_EQ(mark_uncompressed(mark_compressed(v)), v & VERSION_MASK) << v;
    }
}

}  // namespace
}  // namespace mapcomp
