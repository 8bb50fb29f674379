/*
 * Checks that `frame_restores` says yes only when a zstd frame decodes to exactly the given body.
 * A table of named cases pairs a frame with a body and the expected answer; most start from the
 * shared `BODY` and `FRAME` and damage one of them. The parameterised test at the end builds both
 * sides of a case and makes the single call. Bodies come from a seeded generator, so a case can
 * rebuild the same bytes whenever it needs them.
 */
#include "core/frame_check.h"

#include <gtest/gtest.h>

#include <zstd.h>

#include <functional>
#include <string>
#include <vector>

#include "core/convert.h"
#include "zstd_frame_builder.h"

namespace mapcomp {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Text-like runs with some noise: compresses into several blocks, and decodes through more than
// one output window (ZSTD_DStreamOutSize() is 128 KiB).
Bytes sample_body(std::size_t size, std::uint32_t seed) {
    Bytes body(size);
    std::uint32_t state = seed;
    for (std::size_t i = 0; i < size; ++i) {
        // Unsigned arithmetic wraps, so the sequence depends only on the seed. About one byte in
        // seven is noise; the others are letters that change every 13 bytes. With seed 1 the first
        // state is 1103527590, whose top byte is 65; 65 % 7 is 2, so the first byte is 'a'.
        state = state * 1103515245u + 12345u;
        body[i] = (state >> 24) % 7 == 0 ? static_cast<std::uint8_t>(state >> 16)
                                         : static_cast<std::uint8_t>('a' + (i / 13) % 26);
    }
    return body;
}

Bytes compress(const Bytes& body) {
    Bytes frame(ZSTD_compressBound(body.size()));
    const std::size_t size =
        ZSTD_compress(frame.data(), frame.size(), body.data(), body.size(), COMPRESSION_LEVEL);
    // EXPECT rather than ASSERT, because gtest's fatal assertions can only be used in functions
    // that return void.
    EXPECT_EQ(ZSTD_isError(size), 0u) << ZSTD_getErrorName(size);
    frame.resize(size);
    return frame;
}

// With a content checksum: every byte of the body comes out before the last four bytes are read.
Bytes compress_with_checksum(const Bytes& body) {
    return frame_with(body, {{ZSTD_c_checksumFlag, 1}});
}

// `BODY` must stay above `FRAME`, which is built from it: globals in one file are initialised in
// order of definition. 400000 bytes is a little over three 128 KiB windows, so decoding needs a
// fourth, partly filled one.
const Bytes BODY = sample_body(400000, 1);
const Bytes FRAME = compress(BODY);

// Frame and body are held as functions, so the large buffers are built when a test runs and not
// while the table is being listed.
struct Case {
    std::string name;
    std::function<Bytes()> frame;
    std::function<Bytes()> body;
    bool restores;
};

// gtest finds this by its name and argument type and uses it to print the parameter, so output
// shows the case name instead of a dump of the object's bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Works on a copy, since `FRAME` is shared by the other cases. `at` throws if the offset is past
// the end.
Bytes with_byte_flipped(std::size_t at) {
    Bytes frame = FRAME;
    frame.at(at) ^= 0x01;
    return frame;
}

// `n` must not exceed the size of `bytes`; the iterator arithmetic does not check it.
Bytes first_bytes(const Bytes& bytes, std::size_t n) {
    return Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
}

std::vector<Case> cases() {
    const auto frame = [] { return FRAME; };
    const auto body = [] { return BODY; };
    return {
        {"TheFrameMadeFromTheBody", frame, body, true},
        // The last call that fills the window also ends the frame.
        {"BodyEndsAtTheEdgeOfTheWindow",
         [] { return compress(sample_body(2 * ZSTD_DStreamOutSize(), 3)); },
         [] { return sample_body(2 * ZSTD_DStreamOutSize(), 3); }, true},
        {"MagicNumberChanged", [] { return with_byte_flipped(0); }, body, false},
        {"FrameHeaderChanged", [] { return with_byte_flipped(4); }, body, false},
        {"ByteInTheMiddleChanged", [] { return with_byte_flipped(FRAME.size() / 2); }, body, false},
        {"LastByteChanged", [] { return with_byte_flipped(FRAME.size() - 1); }, body, false},
        {"LastByteCut", [] { return first_bytes(FRAME, FRAME.size() - 1); }, body, false},
        {"CutInHalf", [] { return first_bytes(FRAME, FRAME.size() / 2); }, body, false},
        {"OnlyTheFrameHeader", [] { return first_bytes(FRAME, 6); }, body, false},
        {"NoFrameAtAll", [] { return Bytes{}; }, body, false},
        {"OtherBodyOfTheSameLength", [] { return compress(sample_body(BODY.size(), 2)); }, body,
         false},
        {"BodyDiffersInItsLastByte", frame,
         [] {
             Bytes other = BODY;
             // The lengths still agree, so only a comparison that runs to the very last byte can
             // tell the two apart.
             other.back() ^= 0x80;
             return other;
         },
         false},
        {"BodyDiffersPastTheFirstWindow", frame,
         [] {
             Bytes other = BODY;
             // Offset 200000 falls in the second window, which covers 131072 to 262143. Comparing
             // the first window alone would miss it.
             other.at(200000) ^= 0x01;
             return other;
         },
         false},
        {"BodyLongerThanTheFrameHolds", frame,
         [] {
             Bytes longer = BODY;
             // Everything the frame yields matches the start of this body, so the check must also
             // notice that one byte is left over.
             longer.push_back(0);
             return longer;
         },
         false},
        {"BodyShorterThanTheFrameHolds", frame, [] { return first_bytes(BODY, BODY.size() - 1); },
         false},
        {"WithItsChecksum", [] { return compress_with_checksum(BODY); }, body, true},
        {"ChecksumCutOff",
         [] {
             const Bytes whole = compress_with_checksum(BODY);
             // The whole body has already been decoded when these four bytes are missed, so
             // matching output is not enough: the frame must also be complete.
             return first_bytes(whole, whole.size() - 4);
         },
         body, false},
        // Found by fuzz_decompress: one byte in a frame that asks for a 2 GiB window. The
        // one-shot decoder takes it; the read-back would need that window, and refuses.
        {"AsksForTooLargeAWindow",
         [] { return Bytes{0x28, 0xb5, 0x2f, 0xfd, 0x00, 0xad, 0x09, 0x00, 0x00, 0x2a}; },
         [] { return Bytes{0x2a}; }, false},
        {"BytesAfterTheFrame",
         [] {
             Bytes longer = FRAME;
             // Here the frame is complete and its body matches; the extra input byte alone must
             // cause the refusal.
             longer.push_back(0);
             return longer;
         },
         body, false},
    };
}

class FrameRestores : public ::testing::TestWithParam<Case> {};

TEST_P(FrameRestores, OnlyWhenItDecodesToExactlyTheBody) {
    const Bytes frame = GetParam().frame();
    const Bytes body = GetParam().body();
    EXPECT_EQ(frame_restores(frame, body), GetParam().restores);
}

INSTANTIATE_TEST_SUITE_P(Frames, FrameRestores, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // The case name becomes part of the test name, so it must be unique
                             // in the table and made of letters, digits or underscores.
                             return info.param.name;
                         });

}  // namespace
}  // namespace mapcomp
