// The exchange between the restorer and a writer thread that is slow on purpose: every byte
// reaches the writer as restored, and nothing is decoded into a stretch while it is being
// written. The restorer itself stops, decoding nothing more, for a front end that holds on to
// more than the newest stretch.

#include "tool/stretch_writer.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include "core/progress_gate.h"
#include "core/restore.h"
#include "zstd_frame_builder.h"

namespace mapcomp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Noise repeated at a distance the window reaches, so matches read back across the halves.
Bytes far_repeating_body(std::size_t part, int repeats) {
    std::mt19937 engine(7);
    Bytes body;
    for (int r = 0; r < repeats; ++r) {
        Bytes noise(part);
        for (std::uint8_t& b : noise) {
            b = static_cast<std::uint8_t>(engine());
        }
        body.insert(body.end(), noise.begin(), noise.end());
        body.insert(body.end(), noise.begin(), noise.end());
    }
    return body;
}

Bytes frame_of(const Bytes& body, int window_log) {
    return frame_with(body, {{ZSTD_c_compressionLevel, 3}, {ZSTD_c_windowLog, window_log}});
}

// A 4 KiB window and halves of 8 KiB, each filled by one or two stretches: the area holds little
// more than the stretch being filled and the one being written, so decoding into the one being
// written cannot go unseen. A body of 1 MiB makes the halves take turns a hundred times.
constexpr RestoreSizes SMALL_SIZES{8 << 10, 8 << 10};

TEST(StretchWriter, SlowWriterGetsEveryByteAsRestored) {
    const Bytes body = far_repeating_body(3000, 170);
    const Bytes frame = frame_of(body, 12);
    ASSERT_LT(frame.size(), body.size() * 6 / 10) << "the repeats were not found";
    const HeaderBytes header{0x4D};
    Bytes written;
    bool changed_while_written = false;
    const std::function<void(Progress)> quiet;
    const std::function<bool()> never;
    ProgressGate gate(quiet, never, body.size());
    std::optional<RefusalKind> refusal;
    {
        // Reads each stretch twice, with a pause between: a stretch decoded into meanwhile
        // reads differently the second time.
        StretchWriter writer([&](std::span<const std::uint8_t> bytes) {
            const Bytes first(bytes.begin(), bytes.end());
            std::this_thread::sleep_for(std::chrono::microseconds(300));
            if (!std::equal(first.begin(), first.end(), bytes.begin(), bytes.end())) {
                changed_while_written = true;
            }
            written.insert(written.end(), first.begin(), first.end());
        });
        refusal = restore_in_stretches(
            header, frame, body.size(), MemorySource{}, gate,
            [&writer](Stretch newest) { return writer.take(std::move(newest)); }, SMALL_SIZES);
    }
    EXPECT_EQ(refusal, std::nullopt);
    EXPECT_FALSE(changed_while_written);
    ASSERT_EQ(written.size(), header.size() + body.size());
    EXPECT_TRUE(std::equal(header.begin(), header.end(), written.begin()));
    EXPECT_TRUE(std::equal(body.begin(), body.end(), written.begin() + HEADER_SIZE));
}

// A front end that keeps more than the newest stretch would let the decoder write into one it
// keeps: the restorer hands over nothing more and ends unfinished.
TEST(StretchWriter, FrontEndKeepingTwoStretchesGetsNoMore) {
    const Bytes body = far_repeating_body(3000, 20);
    const Bytes frame = frame_of(body, 12);
    const HeaderBytes header{};
    struct Case {
        const char* name;
        // Given the newest and the count of those given before it; what goes back.
        std::function<Stretch(Stretch, int)> give_back;
    };
    const Case cases[] = {
        {"keeps every one", [](Stretch, int) { return Stretch{}; }},
        {"gives back the newest while keeping the first",
         [](Stretch newest, int given) { return given == 0 ? Stretch{} : std::move(newest); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::function<void(Progress)> quiet;
        const std::function<bool()> never;
        ProgressGate gate(quiet, never, body.size());
        int given = 0;
        const std::optional<RefusalKind> refusal = restore_in_stretches(
            header, frame, body.size(), MemorySource{}, gate,
            [&](Stretch newest) { return c.give_back(std::move(newest), given++); }, SMALL_SIZES);
        EXPECT_EQ(refusal, RefusalKind::could_not_decompress);
        EXPECT_EQ(given, 2) << "decoding went on after the second stretch was kept";
    }
}

}  // namespace
}  // namespace mapcomp
