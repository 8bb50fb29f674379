/*
 * Builds maps in memory, runs them through checking and conversion, and compares the resulting
 * bytes and user-facing messages with expected ones. A map is a 2048-byte header followed by a
 * body; `map_bytes` joins the two, and `convert` passes the result to `check_map`, then hands the
 * job to `convert_map`. A refusal at either step becomes an empty image plus its message, so tests
 * look at one `Outcome` whichever step refused. Decompression tests start from an image that
 * compression has just made, so a failure there can come from either direction.
 */
#include "core/convert.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstring>
#include <vector>

#include "header/version.h"
#include "header_builder.h"
#include "messages/messages.h"

namespace mapcomp {
namespace {

using testing::demo_bytes;
using testing::get32;
using testing::put32;
using testing::standard_bytes;

// The body is a fixed pattern, so a failure repeats exactly. The `i / 1000` term keeps it from
// being a plain 251-byte cycle: at i = 1000 the byte is 247 ^ 1 = 246. The cast keeps the low
// eight bits. A `body_size` of 0 gives a map that is only a header.
std::vector<std::uint8_t> map_bytes(const HeaderBytes& header, std::size_t body_size) {
    std::vector<std::uint8_t> map(header.begin(), header.end());
    for (std::size_t i = 0; i < body_size; ++i) {
        map.push_back(static_cast<std::uint8_t>((i % 251) ^ (i / 1000)));
    }
    return map;
}

// What the tool prints and writes for a map, short of touching a file.
struct Outcome {
    std::vector<std::uint8_t> image;  // empty when refused
    std::string message;              // the progress line, or the refusal's message
};

Outcome convert(Operation operation, const std::vector<std::uint8_t>& map) {
    const Expected<MapJob, Refusal> job = check_map(operation, map);
    // The job exists only when the check succeeds, so a refusal has to return before `*job` is
    // used below. The file name is just text for the message; nothing is opened.
    if (!job) {
        return {{}, message::for_refusal(job.error(), "in.map")};
    }
    const Expected<ConvertedMap, Refusal> converted = convert_map(*job);
    if (!converted) {
        return {{}, message::for_refusal(converted.error(), "in.map")};
    }
    // The bytes are copied into the outcome's own vector, because `converted` ends with this
    // function.
    const ByteBuffer& image = *converted->image;
    return {{image.data(), image.data() + image.size()},
            message::progress(operation, "in.map", converted->input_size, image.size())};
}

// Other releases decode some frames differently; the tool is only trusted with the one the build
// requires, and the library linked in must be the one its header came from.
TEST(Convert, LinkedZstdIsTheRequiredRelease) {
    // `ZSTD_versionString` and `ZSTD_versionNumber` ask the linked library at run time, while
    // `ZSTD_VERSION_NUMBER` is fixed when this test is compiled. Comparing the two numbers reveals
    // a header and library that do not match.
    EXPECT_STREQ(ZSTD_versionString(), MAPCOMP_ZSTD_REQUIRED_VERSION);
    EXPECT_EQ(ZSTD_versionNumber(), static_cast<unsigned>(ZSTD_VERSION_NUMBER));
}

TEST(Convert, StandardRoundTripRestoresBodyAndCleanHeader) {
    HeaderBytes header = standard_bytes(609);
    put32(header, 0x010, 0xAABBCCDD);
    put32(header, 0x310, 1);
    header[0x200] = 0x77;  // not carried
    // A false size that compression must not trust: the result is expected to hold 52048, the
    // 2048-byte header plus the 50000-byte body.
    put32(header, 0x008, 99);
    const std::vector<std::uint8_t> original = map_bytes(header, 50000);

    const Outcome packed = convert(Operation::compress, original);
    const std::vector<std::uint8_t>& compressed = packed.image;
    ASSERT_FALSE(compressed.empty()) << packed.message;
    EXPECT_LT(compressed.size(), original.size());
    EXPECT_EQ(packed.message, "in.map: Compressed 52048 bytes --> " +
                                  std::to_string(compressed.size()) + " bytes\n");

    // The expected header comes from the normaliser, not from `header`, because the byte at 0x200
    // is dropped. The size and the marked version are then patched in, as compression writes them.
    HeaderBytes expected_header = normalise_standard_header(header).bytes;
    put32(expected_header, 0x008, 52048);
    put32(expected_header, 0x004, 609 | COMPRESSED_MARKER);
    EXPECT_TRUE(std::equal(expected_header.begin(), expected_header.end(), compressed.begin()));

    const Outcome unpacked = convert(Operation::decompress, compressed);
    // Decompression removes the marker but keeps the normalised header, so the result is not the
    // original map byte for byte. Only the body is taken from `original`.
    put32(expected_header, 0x004, 609);
    std::vector<std::uint8_t> expected(expected_header.begin(), expected_header.end());
    expected.insert(expected.end(), original.begin() + HEADER_SIZE, original.end());
    EXPECT_EQ(unpacked.image, expected) << unpacked.message;
    EXPECT_EQ(unpacked.message, "in.map: Decompressed " + std::to_string(compressed.size()) +
                                    " bytes --> 52048 bytes\n");
}

// Reading the frame back must not change it: it is still the frame a level-19 compression
// context makes of the body in one call.
TEST(Convert, FrameIsTheOneShotLevel19Frame) {
    const std::vector<std::uint8_t> original = map_bytes(standard_bytes(609), 300000);
    const Outcome packed = convert(Operation::compress, original);
    ASSERT_FALSE(packed.image.empty()) << packed.message;

    const std::size_t body_size = original.size() - HEADER_SIZE;
    // `ZSTD_compressBound` gives room for the worst case. The vector is cut to the real frame size
    // below, once that size is known not to be an error code.
    std::vector<std::uint8_t> expected(ZSTD_compressBound(body_size));
    ZSTD_CCtx* context = ZSTD_createCCtx();
    ASSERT_NE(context, nullptr);
    const std::size_t size =
        ZSTD_compressCCtx(context, expected.data(), expected.size(), original.data() + HEADER_SIZE,
                          body_size, COMPRESSION_LEVEL);
    // Freed before the next assertion, since a failing ASSERT returns from the test at once and
    // would leak the context.
    ZSTD_freeCCtx(context);
    ASSERT_EQ(ZSTD_isError(size), 0u);
    expected.resize(size);
    EXPECT_EQ(std::vector<std::uint8_t>(packed.image.begin() + HEADER_SIZE, packed.image.end()),
              expected);
}

// The demo layout keeps its version at 0x588 and its size at 0x5E8, where the standard one uses
// 0x004 and 0x008. The size written is 2048 + 3000 = 5048.
TEST(Convert, DemoMapStaysInTheDemoLayout) {
    HeaderBytes header = demo_bytes(6);
    header[0x002] = 0x42;
    const std::vector<std::uint8_t> original = map_bytes(header, 3000);

    const Outcome packed = convert(Operation::compress, original);
    ASSERT_FALSE(packed.image.empty()) << packed.message;
    HeaderBytes packed_header;
    std::memcpy(packed_header.data(), packed.image.data(), HEADER_SIZE);
    EXPECT_EQ(recognise_layout(packed_header), HeaderLayout::demo);
    EXPECT_EQ(get32(packed_header, 0x588), 6 | COMPRESSED_MARKER);
    EXPECT_EQ(get32(packed_header, 0x5E8), 5048u);
    EXPECT_EQ(packed_header[0x002], 0x42);

    const Outcome unpacked = convert(Operation::decompress, packed.image);
    std::vector<std::uint8_t> expected = original;
    // The size field is the only allowed difference from the original after the round trip; the
    // demo header is otherwise expected back unchanged, including the byte at 0x002.
    store_le32(expected.data() + 0x5E8, 5048);
    EXPECT_EQ(unpacked.image, expected) << unpacked.message;
}

TEST(Convert, PartialMarkerIsClearedByCompressingAndDecompressing) {
    // 0x80000007 is version 7 with the top bit also set. Compression still takes the map as
    // uncompressed and stores 7 with the full marker, so decompression ends at plain 7 and the
    // stray bit does not return.
    const std::vector<std::uint8_t> original = map_bytes(standard_bytes(0x80000007), 100);
    const Outcome packed = convert(Operation::compress, original);
    ASSERT_FALSE(packed.image.empty()) << packed.message;
    EXPECT_EQ(load_le32(packed.image.data() + 4), 7 | COMPRESSED_MARKER);
    const Outcome unpacked = convert(Operation::decompress, packed.image);
    ASSERT_FALSE(unpacked.image.empty()) << unpacked.message;
    EXPECT_EQ(load_le32(unpacked.image.data() + 4), 7u);
}

// Inspecting a map asks no verb: a compressed map is a job for decompress, an uncompressed one
// for compress, and a refusal is the one either verb would give.
TEST(Convert, EitherWayCheckPicksTheVerbTheMapIsFitFor) {
    const std::vector<std::uint8_t> plain = map_bytes(standard_bytes(7), 100);
    // The body here is patterned bytes, not a zstd frame, and the check still accepts the map.
    // Choosing the verb therefore does not depend on the body decoding.
    const std::vector<std::uint8_t> packed = map_bytes(demo_bytes(mark_compressed(6)), 100);
    const Expected<MapJob, Refusal> for_plain = check_map_either_way(plain);
    ASSERT_TRUE(for_plain);
    EXPECT_EQ(for_plain->operation, Operation::compress);
    const Expected<MapJob, Refusal> for_packed = check_map_either_way(packed);
    ASSERT_TRUE(for_packed);
    EXPECT_EQ(for_packed->operation, Operation::decompress);
    EXPECT_EQ(for_packed->layout, HeaderLayout::demo);

    // Each map fails for a different reason: 2047 bytes is one short of a full header, an all-zero
    // header matches no layout, and a standard header marked compressed with version 5 is
    // recognised but not supported.
    const struct {
        std::vector<std::uint8_t> map;
        RefusalKind kind;
    } refused[] = {
        {std::vector<std::uint8_t>(plain.begin(), plain.begin() + 2047),
         RefusalKind::not_a_cache_file},
        {map_bytes(HeaderBytes{}, 10), RefusalKind::not_recognised},
        {map_bytes(standard_bytes(mark_compressed(5)), 10), RefusalKind::unsupported_version},
    };
    for (const auto& each : refused) {
        const Expected<MapJob, Refusal> job = check_map_either_way(each.map);
        // Must stop the test here, because `error()` is only meaningful when there is no job.
        ASSERT_FALSE(job);
        EXPECT_EQ(job.error().kind, each.kind);
    }
}

// With no body there is nothing to compress, so the map is refused with the same message that
// decompression gives for an impossible stored size.
TEST(Convert, HeaderOnlyMapCannotBeCompressed) {
    const Outcome packed = convert(Operation::compress, map_bytes(standard_bytes(7), 0));
    EXPECT_TRUE(packed.image.empty());
    EXPECT_EQ(packed.message,
              "in.map has an invalid uncompressed size and its real uncompressed size cannot be "
              "determined\n");
}

TEST(Convert, DecompressJudgesOnlyTheTotalSize) {
    const std::vector<std::uint8_t> original = map_bytes(standard_bytes(7), 4000);
    const Outcome packed = convert(Operation::compress, original);
    const std::vector<std::uint8_t>& compressed = packed.image;
    ASSERT_FALSE(compressed.empty()) << packed.message;

    const std::string invalid =
        "in.map has an invalid uncompressed size and its real uncompressed size cannot be "
        "determined\n";
    const std::string undecodable = "in.map could not be decompressed\n";
    struct Case {
        std::uint32_t uncompressed_size;
        std::string message;
    };
    // The true total is 2048 + 4000 = 6048. Sizes that leave no body, such as 0 and 2048, or that
    // are far too large are refused as invalid. 2049, 6047 and 6049 are possible totals, so they
    // pass that test and fail only because the frame does not hold exactly that many body bytes.
    const Case cases[] = {
        {0, invalid},        {2048, invalid},     {0x80000000, invalid}, {0xFFFFFFFF, invalid},
        {6047, undecodable}, {6049, undecodable}, {2049, undecodable},
    };
    for (const Case& c : cases) {
        // A fresh copy for every case, so the stored size is the only thing that differs from a
        // map that decompresses.
        std::vector<std::uint8_t> map = compressed;
        store_le32(map.data() + 8, c.uncompressed_size);
        const Outcome unpacked = convert(Operation::decompress, map);
        EXPECT_TRUE(unpacked.image.empty()) << c.uncompressed_size;
        EXPECT_EQ(unpacked.message, c.message) << c.uncompressed_size;
    }
}

}  // namespace
}  // namespace mapcomp
