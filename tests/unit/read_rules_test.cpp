/*
 * Runs read_whole_input against scripted callbacks instead of a real file. Each case fixes the
 * reported size, whether a buffer can be had and what filling reports, then states the expected
 * result and whether allocation was reached. That last flag pins the order of the checks: an
 * unknown, oversized or empty input has to be refused before a buffer is requested.
 */
#include "core/read_rules.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <ostream>
#include <string>

#include "header/cache_header.h"

namespace mapcomp {
namespace {

struct Case {
    std::string name;
    std::optional<std::uint64_t> size;
    bool memory;                      // whether the buffer can be had
    std::optional<ReadFailure> fill;  // what filling it reports
    // Empty means the read succeeds and the buffer's contents are checked too.
    std::optional<ReadFailure> expected;
    bool allocates;  // whether a buffer was asked for
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of its raw
// bytes.
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

constexpr std::uint64_t LIMIT = MAX_MAP_SIZE;

// Every case that reaches the buffer at the limit is given no memory, so none allocates 2 GiB.
std::vector<Case> cases() {
    const auto no = std::nullopt;
    return {
        {"SizeUnknown", no, true, no, ReadFailure::unknown_size, false},
        {"OneByteOverTheLimit", LIMIT + 1, true, no, ReadFailure::too_large, false},
        {"FarOverTheLimit", std::uint64_t{1} << 40, true, no, ReadFailure::too_large, false},
        {"ExactlyTheLimitReachesTheBuffer", LIMIT, false, no, ReadFailure::no_memory, true},
        {"Empty", 0, true, no, ReadFailure::cannot_read, false},
        {"NoMemoryForTheBuffer", 4096, false, no, ReadFailure::no_memory, true},
        {"ShortRead", 4096, true, ReadFailure::cannot_read, ReadFailure::cannot_read, true},
        {"NoMemoryWhileReading", 4096, true, ReadFailure::no_memory, ReadFailure::no_memory, true},
        {"OneByte", 1, true, no, no, true},
        {"WholeInput", 70000, true, no, no, true},
    };
}

class ReadWholeInput : public ::testing::TestWithParam<Case> {};

TEST_P(ReadWholeInput, RefusesInOrderAndReadsTheRest) {
    const Case& c = GetParam();
    // Stays empty unless allocate is called, which is how the test tells a refusal before
    // allocation from one after it.
    std::optional<std::size_t> asked;
    const auto allocate = [&](std::size_t size) -> std::optional<ByteBuffer> {
        asked = size;
        return c.memory ? ByteBuffer::allocate_zeroed(size) : std::nullopt;
    };
    // The pattern differs from the zeros the buffer starts with, so a byte that was never filled
    // shows up in the final check.
    const auto fill = [&](std::span<std::uint8_t> into) {
        std::fill(into.begin(), into.end(), std::uint8_t{0xA5});
        return c.fill;
    };
    const Expected<ByteBuffer, ReadFailure> read = read_whole_input({c.size, allocate, fill});

    EXPECT_EQ(asked.has_value(), c.allocates);
    if (asked && c.size) {
        EXPECT_EQ(*asked, *c.size);
    }
    if (c.expected) {
        // Has to be an ASSERT: error() below is meaningful only when the read failed.
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error(), *c.expected);
        return;
    }
    ASSERT_TRUE(read);
    ASSERT_EQ(read->size(), *c.size);
    EXPECT_TRUE(std::all_of(read->bytes().begin(), read->bytes().end(),
                            [](std::uint8_t b) { return b == 0xA5; }));
}

INSTANTIATE_TEST_SUITE_P(Inputs, ReadWholeInput, ::testing::ValuesIn(cases()),
                         [](const ::testing::TestParamInfo<Case>& info) {
                             // GoogleTest needs these names to be unique and free of spaces and
                             // punctuation.
                             return info.param.name;
                         });

}  // namespace
}  // namespace mapcomp
