// Memory exhausted for real: the child's address space is limited so the
// input or output buffer cannot be allocated. Nothing may be lost or left.
#include <gtest/gtest.h>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

namespace {

// Enough for the tool to start, far too little for a 96 MiB buffer.
constexpr unsigned long long ADDRESS_SPACE = 48ull << 20;
constexpr size_t BIG_MAP = 96u << 20;

RefusalCase within_limit(RefusalCase refusal) {
    refusal.child = [](const ScratchDir&) {
        ChildSetup setup;
        setup.address_space_limit = ADDRESS_SPACE;
        return setup;
    };
    refusal.unsupported = [] { return cannot_start_within(ADDRESS_SPACE); };
    return refusal;
}

std::string packed_big_map() {
    HeaderFields fields;
    const std::string body(BIG_MAP - HEADER_BYTES, '\0');
    return packed_map(fields, body, make_frame(body, {1, false, true}));
}

std::vector<RefusalCase> memory_cases() {
    return {
        within_limit({"ReadingTheInput",
                      [](const ScratchDir& dir) {
                          dir.write_sparse("big.map", build_header(HeaderFields{}),
                                           static_cast<off_t>(BIG_MAP));
                      },
                      {"compress", "big.map", "out.map"},
                      "Not enough memory to read big.map\n"}),
        within_limit({"ReadingTheInputInPlace",
                      [](const ScratchDir& dir) {
                          dir.write_sparse("big.map", build_header(HeaderFields{}),
                                           static_cast<off_t>(BIG_MAP));
                      },
                      {"compress", "big.map"},
                      "Not enough memory to read big.map\n"}),
        // A device gets only a whole output, which is built in memory first.
        within_limit({"DecompressingToADevice",
                      [](const ScratchDir& dir) { dir.write("small.map", packed_big_map()); },
                      {"decompress", "small.map", "/dev/null"},
                      "Not enough memory to convert small.map\n"}),
    };
}

class MemoryLimit : public testing::TestWithParam<RefusalCase> {};

TEST_P(MemoryLimit, FailsCleanlyAndKeepsTheMap) {
    run_refusal(GetParam());
}

INSTANTIATE_TEST_SUITE_P(Exhausted, MemoryLimit, testing::ValuesIn(memory_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);

// A file is written while the map decodes, through a few buffers: the same map then restores
// within the limit, in place and to another file.
TEST(BoundedMemory, DecompressingToAFileNeedsNoWholeOutputBuffer) {
    SKIP_WITH_REASON(cannot_start_within(ADDRESS_SPACE));
    const std::string map = packed_big_map();
    HeaderFields restored;
    restored.uncompressed_size = static_cast<uint32_t>(BIG_MAP);
    const std::string expected =
        header_after_decompress(restored) + std::string(BIG_MAP - HEADER_BYTES, '\0');
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"decompress", "small.map"},
          {"decompress", "small.map", "out.map"}}) {
        ScratchDir dir;
        dir.write("small.map", map);
        ChildSetup setup;
        setup.address_space_limit = ADDRESS_SPACE;
        RunResult run = run_tool(dir.path(), args, setup);
        expect_streams(run, progress_line(Operation::decompress, "small.map", map.size(), BIG_MAP),
                       "", 0);
        EXPECT_EQ(byte_difference(expected, dir.read(args.back())), "") << args.back();
    }
}

}  // namespace
