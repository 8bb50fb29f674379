// A conversion its front end stops: it ends as cancelled soon after the wish is said, in either
// direction and however the output is taken, and a wish never said changes no byte.

#include <gtest/gtest.h>

#include <zstd.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/convert.h"
#include "header/version.h"
#include "header_builder.h"

namespace mapcomp {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes words(std::size_t size) {
    static const std::string text = "map cache level texture door of wall light sector ";
    std::uint32_t state = 7;
    Bytes bytes;
    while (bytes.size() < size) {
        state = state * 1664525u + 1013904223u;
        // The text has 50 characters, so at runs from 0 to 43 and the six bytes taken from there
        // end inside it.
        const std::size_t at = (state >> 8) % (text.size() - 6);
        bytes.insert(bytes.end(), text.begin() + static_cast<std::ptrdiff_t>(at),
                     text.begin() + static_cast<std::ptrdiff_t>(at + 6));
    }
    // Slices are added whole, so up to five bytes too many are cut off here.
    bytes.resize(size);
    return bytes;
}

Bytes with_header(const HeaderBytes& header, const Bytes& body) {
    Bytes map(header.begin(), header.end());
    map.insert(map.end(), body.begin(), body.end());
    return map;
}

Bytes compressed_map(const Bytes& body) {
    Bytes frame(ZSTD_compressBound(body.size()));
    // ZSTD_compressBound gives room for the worst case; the frame is then cut to the size really
    // written.
    frame.resize(ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), 3));
    HeaderBytes header = testing::standard_bytes(mark_compressed(609));
    // The header records the size of the map once restored, header included, not the size of the
    // frame that follows.
    testing::put32(header, 0x008, static_cast<std::uint32_t>(HEADER_SIZE + body.size()));
    return with_header(header, frame);
}

// refusal stays empty when the conversion succeeds. image is the whole map either way, gathered
// from stretches or copied from the result at the end.
struct Stopped {
    std::optional<RefusalKind> refusal;
    Bytes image;
    int asked = 0;
    std::uint64_t last_done = 0;
    std::uint64_t total = 0;
};

// Converts `map`, saying "stop" from the `stop_at`-th time the conversion asks (never when 0).
Stopped convert_stopping(Operation operation, const Bytes& map, int stop_at, bool stretches) {
    Stopped seen;
    ConvertObserver observer;
    // True at that one ask only. A conversion that asked again would hear false and run on, and
    // asked would pass stop_at, which the tests look for.
    observer.cancelled = [&] { return ++seen.asked == stop_at; };
    observer.progress = [&](Progress p) {
        seen.last_done = p.done;
        seen.total = p.total;
    };
    // Setting this callback is what makes a decompression hand out its output in pieces, so it is
    // left unset when the whole image is wanted. The bytes are copied before the stretch is given
    // back.
    if (stretches) {
        observer.take_stretch = [&](Stretch newest) {
            seen.image.insert(seen.image.end(), newest.bytes().begin(), newest.bytes().end());
            return newest;
        };
    }
    const Expected<MapJob, Refusal> job = check_map(operation, map);
    // An ASSERT would return without a value, which this function cannot do.
    EXPECT_TRUE(job);
    Expected<ConvertedMap, Refusal> converted = convert_map(*job, MemorySource{}, observer);
    if (!converted) {
        seen.refusal = converted.error().kind;
    } else if (converted->image) {
        seen.image.assign(converted->image->bytes().begin(), converted->image->bytes().end());
    }
    return seen;
}

struct StopCase {
    const char* name;
    Operation operation;
    bool stretches;
};

class StoppedConversion : public ::testing::TestWithParam<StopCase> {};

TEST_P(StoppedConversion, EndsCancelledWithoutAskingAgain) {
    // 3 MiB leaves work to do after the third ask, so a stop there still falls short of the end.
    const Bytes body = words(3 << 20);
    const Bytes map = GetParam().operation == Operation::compress
                          ? with_header(testing::standard_bytes(609), body)
                          : compressed_map(body);
    for (const int stop_at : {1, 3}) {
        const Stopped seen =
            convert_stopping(GetParam().operation, map, stop_at, GetParam().stretches);
        // A conversion that succeeded leaves refusal empty, which equals no kind, so it fails here
        // too.
        EXPECT_EQ(seen.refusal, RefusalKind::cancelled) << "stopped at ask " << stop_at;
        EXPECT_EQ(seen.asked, stop_at) << "asked again after the wish was said";
        EXPECT_LT(seen.last_done, body.size()) << "progress reached the end";
    }
}

// The names become part of the test names, so they must be unique and hold only letters, digits or
// underscores.
INSTANTIATE_TEST_SUITE_P(
    Cancel, StoppedConversion,
    ::testing::Values(StopCase{"Compress", Operation::compress, false},
                      StopCase{"DecompressWhole", Operation::decompress, false},
                      StopCase{"DecompressInStretches", Operation::decompress, true}),
    [](const ::testing::TestParamInfo<StopCase>& info) { return std::string(info.param.name); });

// Asked at every block, answered "go on": the same bytes as a conversion nobody watches.
TEST(Cancel, AWishNeverSaidChangesNoByte) {
    const Bytes body = words(600 << 10);
    const Bytes plain = with_header(testing::standard_bytes(609), body);
    for (const Operation operation : {Operation::compress, Operation::decompress}) {
        const Bytes map = operation == Operation::compress ? plain : compressed_map(body);
        const Expected<MapJob, Refusal> job = check_map(operation, map);
        ASSERT_TRUE(job);
        // No observer is passed, so these are the bytes of an unwatched conversion.
        const Expected<ConvertedMap, Refusal> unwatched = convert_map(*job);
        ASSERT_TRUE(unwatched);
        const Stopped seen = convert_stopping(operation, map, 0, false);
        ASSERT_FALSE(seen.refusal);
        // With no more than one ask, equal bytes would say little about asking during the work.
        EXPECT_GT(seen.asked, 1);
        EXPECT_EQ(seen.image,
                  Bytes(unwatched->image->bytes().begin(), unwatched->image->bytes().end()));
        // A finished conversion must report its full total last, whichever direction it ran.
        EXPECT_EQ(seen.last_done, seen.total);
    }
}

}  // namespace
}  // namespace mapcomp
