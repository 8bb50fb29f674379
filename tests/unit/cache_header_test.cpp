/*
 * Checks how a map's header is recognised, cleaned and moved between the standard and demo
 * layouts. Most headers start from standard_bytes or demo_bytes and are then changed at offsets
 * written out as numbers, so a wrong offset in the header code shows up as a differing byte.
 * full_demo_header feeds both directions: one test compares its conversion with a standard header
 * set field by field, the next takes that result back to the demo layout and expects the starting
 * bytes.
 */
#include "header/cache_header.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "header_builder.h"

namespace mapcomp {
namespace {

using testing::demo_bytes;
using testing::get32;
using testing::put32;
using testing::put_text;
using testing::standard_bytes;

// A layout counts only when its head and foot magic are both present, and the standard pair is
// looked at before the demo pair.
TEST(RecogniseLayout, DecidesByBothMagicsStandardFirst) {
    struct Case {
        const char* name;
        HeaderBytes bytes;
        std::optional<HeaderLayout> expected;
    };
    HeaderBytes head_only = standard_bytes(7);
    put32(head_only, 0x7FC, 0);
    HeaderBytes demo_without_foot = demo_bytes(6);
    put32(demo_without_foot, 0x5F0, 0);
    HeaderBytes both = standard_bytes(7);
    put32(both, 0x2C0, DEMO_HEAD_MAGIC);
    put32(both, 0x5F0, DEMO_FOOT_MAGIC);
    // Offset 0x000 lies outside the demo pair at 0x2C0 and 0x5F0, so that pair stays whole and
    // decides, while the standard head has no foot to go with it.
    HeaderBytes head_magic_but_demo = demo_bytes(6);
    put32(head_magic_but_demo, 0x000, HEAD_MAGIC);
    HeaderBytes byte_swapped{};
    // Stored lowest byte first, 0x64616568 puts "head" on disk where a real header has "daeh"; the
    // foot is turned round in the same way.
    put32(byte_swapped, 0x000, 0x64616568);
    put32(byte_swapped, 0x7FC, 0x746F6F66);

    const Case cases[] = {
        {"standard", standard_bytes(7), HeaderLayout::standard},
        {"demo", demo_bytes(6), HeaderLayout::demo},
        {"all zero", HeaderBytes{}, std::nullopt},
        {"head magic without foot magic", head_only, std::nullopt},
        {"demo head magic without demo foot", demo_without_foot, std::nullopt},
        {"both layouts' magics: standard wins", both, HeaderLayout::standard},
        {"head magic alone, demo magics present", head_magic_but_demo, HeaderLayout::demo},
        {"magics in big-endian order", byte_swapped, std::nullopt},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(recognise_layout(c.bytes), c.expected) << c.name;
    }
}

TEST(RecogniseLayout, MagicsAreLittleEndianOnDisk) {
    HeaderBytes bytes{};
    // The bytes are copied as text, not through put32, so the order on disk is checked without
    // relying on that helper.
    std::memcpy(bytes.data(), "daeh", 4);
    std::memcpy(bytes.data() + 0x7FC, "toof", 4);
    EXPECT_EQ(recognise_layout(bytes), HeaderLayout::standard);
}

// Every byte of a standard header set, so anything not carried must come out zero.
HeaderBytes noisy_standard_header() {
    HeaderBytes bytes;
    for (std::size_t i = 0; i < HEADER_SIZE; ++i) {
        // The top bit keeps each byte nonzero even where the product's low byte is zero: at i =
        // 256, i * 7 is 0x700 and the byte becomes 0x80.
        bytes[i] = static_cast<std::uint8_t>(0x80 | (i * 7));
    }
    put32(bytes, 0x000, HEAD_MAGIC);
    put32(bytes, 0x7FC, FOOT_MAGIC);
    return bytes;
}

// The end of a span is exclusive: a four-byte field at 0x008 covers 0x008 to 0x00B. The spans come
// from the header code's own table, so this checks that cleaning follows the table, not that the
// table is right.
bool is_carried_standard_byte(std::size_t offset) {
    return std::any_of(standard_field::all.begin(), standard_field::all.end(), [&](FieldSpan f) {
        return offset >= f.offset && offset < f.offset + f.width;
    });
}

TEST(NormaliseStandardHeader, KeepsCarriedFieldsAndZeroesTheRest) {
    const HeaderBytes raw = noisy_standard_header();
    const CacheHeader clean = normalise_standard_header(raw);
    for (std::size_t i = 0; i < HEADER_SIZE; ++i) {
        // The noise has no NUL, so the first text loses its last byte, 0x3F, to a terminator and
        // would not equal the raw byte.
        const bool in_text = (i >= 0x20 && i < 0x60);
        if (in_text) {
            continue;  // texts follow the copy rule, checked below
        }
        EXPECT_EQ(clean.bytes[i], is_carried_standard_byte(i) ? raw[i] : 0) << "offset " << i;
    }
    EXPECT_EQ(clean, normalise_standard_header(clean.bytes)) << "cleaning twice changes nothing";
}

TEST(CopyText, FollowsTheTextCopyRule) {
    struct Case {
        const char* name;
        std::string source;  // up to 32 bytes, zero-padded
        std::string expected;
    };
    const Case cases[] = {
        {"short text padded with NUL", "abc", "abc"},
        {"bytes after the NUL dropped", std::string("abc\0xyz", 7), "abc"},
        {"32 bytes without NUL keep 31", std::string(32, 'x'), std::string(31, 'x')},
        {"exactly 31 bytes", std::string(31, 'y'), std::string(31, 'y')},
        {"empty", "", ""},
    };
    for (const Case& c : cases) {
        std::array<std::uint8_t, TEXT_SIZE> source{};
        // A source longer than TEXT_SIZE would overrun the array, so table entries stay within 32
        // bytes.
        std::memcpy(source.data(), c.source.data(), c.source.size());
        std::array<std::uint8_t, TEXT_SIZE> destination;
        // Filled with a nonzero byte, so padding that copy_text leaves unwritten differs from the
        // zeros expected.
        destination.fill(0xEE);
        copy_text(source, destination);
        std::array<std::uint8_t, TEXT_SIZE> expected{};
        std::memcpy(expected.data(), c.expected.data(), c.expected.size());
        EXPECT_EQ(destination, expected) << c.name;
    }
}

TEST(NormaliseStandardHeader, AppliesTextRuleToBothTexts) {
    HeaderBytes raw = standard_bytes(7);
    std::fill_n(raw.begin() + 0x20, 32, std::uint8_t{'A'});
    put_text(raw, 0x40, std::string("map\0junk", 8));
    const CacheHeader clean = normalise_standard_header(raw);
    // Reading as a C string stops at the NUL in byte 0x3F; without one it would run on into the
    // second text.
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clean.bytes.data() + 0x20)),
              std::string(31, 'A'));
    EXPECT_EQ(clean.bytes[0x20 + 31], 0);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(clean.bytes.data() + 0x40)), "map");
    // The 29 bytes from the NUL after "map" to the end of the second text, where "junk" stood.
    EXPECT_TRUE(std::all_of(clean.bytes.begin() + 0x43, clean.bytes.begin() + 0x60,
                            [](std::uint8_t b) { return b == 0; }));
}

// A demo header with a distinct value in every field it has.
HeaderBytes full_demo_header() {
    HeaderBytes demo = demo_bytes(6);
    demo[0x002] = 0x34;
    demo[0x003] = 0x12;
    put32(demo, 0x2C4, 0x14141414);
    put_text(demo, 0x2C8, "second text");
    put_text(demo, 0x58C, "first text");
    put32(demo, 0x5B0, 0x64646464);
    put32(demo, 0x5E8, 123456);
    put32(demo, 0x5EC, 0x10101010);
    demo[0x100] = 0xFF;  // outside every field: dropped
    return demo;
}

TEST(HeaderFromDemo, MovesEveryFieldToItsStandardOffset) {
    const CacheHeader header = header_from_demo(full_demo_header());
    // Built from a standard header of the same version, so the magics and version must come out
    // right as well. The two texts trade order: the one at 0x58C goes to 0x020, the earlier one at
    // 0x2C8 to 0x040.
    HeaderBytes expected = standard_bytes(6);
    expected[0x060] = 0x34;
    expected[0x061] = 0x12;
    put32(expected, 0x014, 0x14141414);
    put_text(expected, 0x040, "second text");
    put_text(expected, 0x020, "first text");
    put32(expected, 0x064, 0x64646464);
    put32(expected, 0x008, 123456);
    put32(expected, 0x010, 0x10101010);
    EXPECT_EQ(header.bytes, expected);
}

TEST(HeaderToDemo, RoundTripsThroughTheDemoLayout) {
    const CacheHeader header = header_from_demo(full_demo_header());
    const DemoCacheHeader demo = header_to_demo(header);
    HeaderBytes expected = full_demo_header();
    // The stray byte was dropped on the way to the standard layout, so it cannot come back.
    expected[0x100] = 0;
    EXPECT_EQ(demo.bytes, expected);
    EXPECT_EQ(header_from_demo(demo.bytes), header);
    EXPECT_EQ(recognise_layout(demo.bytes), HeaderLayout::demo);
}

TEST(HeaderToDemo, DropsFieldsTheDemoLayoutLacks) {
    HeaderBytes raw = standard_bytes(6);
    put32(raw, 0x068, 0x68686868);
    put32(raw, 0x310, 1);
    put32(raw, 0x314, 0x31431431);
    put32(raw, 0x008, 5000);
    const CacheHeader header = normalise_standard_header(raw);
    // Going there and back shows the loss: what the demo layout cannot hold returns as zero, while
    // the size survives through its demo field at 0x5E8.
    const CacheHeader back = header_from_demo(header_to_demo(header).bytes);
    EXPECT_EQ(get32(back.bytes, 0x068), 0u);
    EXPECT_EQ(get32(back.bytes, 0x310), 0u);
    EXPECT_EQ(get32(back.bytes, 0x314), 0u);
    EXPECT_EQ(uncompressed_size(back), 5000u);
}

TEST(HeaderFields, AccessorsUseTheStandardOffsets) {
    CacheHeader header = normalise_standard_header(standard_bytes(7));
    set_cache_version(header, 0x861A0007);
    set_uncompressed_size(header, 0x01020304);
    EXPECT_EQ(get32(header.bytes, 0x004), 0x861A0007u);
    // Single bytes fix the order on disk: 0x01020304 must be stored as 04 03 02 01.
    EXPECT_EQ(header.bytes[0x008], 0x04);
    EXPECT_EQ(header.bytes[0x00B], 0x01);
    EXPECT_EQ(cache_version(header), 0x861A0007u);
    EXPECT_EQ(uncompressed_size(header), 0x01020304u);
}

}  // namespace
}  // namespace mapcomp
