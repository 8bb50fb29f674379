// Every refusal before conversion: opening, reading, size, recognition,
// version and compressed state. Each must leave every file as it was.
#include <gtest/gtest.h>

#include "case_check.h"
#include "map_builder.h"
#include "zstd_frames.h"

#include <fstream>

namespace {

// 536870912 bytes, about a quarter of the buffer that a map of 2147483647 bytes needs, so that
// allocation has to fail under this limit.
constexpr unsigned long long SMALL_ADDRESS_SPACE = 512ull << 20;

// Builds a case's setup step. Name and bytes are captured by copy because the step runs later,
// once the scratch directory exists and the function that built the case has returned.
std::function<void(const ScratchDir&)> file(std::string name, std::string bytes) {
    return [name, bytes](const ScratchDir& dir) { dir.write(name, bytes); };
}

// A 3000-byte body behind the 2048-byte header makes a file of 5048 bytes, the number `version`
// puts into its header; change the two together.
std::string map_with(HeaderFields fields) {
    return plain_map(fields, sample_body(3000));
}

// Header fields with a chosen version word, marker bits included if the caller ORs them in. The
// size field agrees with what `map_with` builds, so the version word is what the case is about.
HeaderFields version(uint32_t cache_version, Layout layout = Layout::standard) {
    HeaderFields fields;
    fields.layout = layout;
    fields.cache_version = cache_version;
    fields.uncompressed_size = 5048;
    return fields;
}

// Overwrites in place: as many bytes go out as come in, so the length and all later offsets stay
// the same. The patch must end within `bytes`; one that ran past the end would lengthen the
// string, and an offset beyond the end throws std::out_of_range.
std::string with_bytes_at(std::string bytes, size_t offset, const std::string& value) {
    bytes.replace(offset, value.size(), value);
    return bytes;
}

// The map is named a.map here, so the expected `err` has to name a.map as well. With no second
// name on the command line, the conversion asked for is in place.
RefusalCase map_case(std::string name, HeaderFields fields, std::string verb, std::string err) {
    return RefusalCase{
        std::move(name), file("a.map", map_with(fields)), {verb, "a.map"}, std::move(err)};
}

// Adds the reason to skip to a finished case. `what` is kept as a bare pointer, so it must outlive
// the case; the string literals passed below do.
RefusalCase posix_case(RefusalCase refusal, const char* what) {
    refusal.unsupported = [what] { return posix_only(what); };
    return refusal;
}

// Compressing a good map, a.map, with the first of `syscalls` on it failed with EIO.
RefusalCase failing_call_case(std::string name, std::string syscalls, std::string err) {
    RefusalCase refusal{
        std::move(name), file("a.map", map_with(HeaderFields{})), {"compress", "a.map"}, err};
    // The launcher needs the full path of a.map, which is known once the scratch directory exists,
    // so it is put together when the case runs and not when the table is built.
    refusal.child = [syscalls](const ScratchDir& dir) {
        ChildSetup setup;
        setup.extra_launcher = strace_fault(syscalls, "EIO", dir / "a.map");
        return setup;
    };
    refusal.unsupported = strace_unavailable;
    return refusal;
}

// Second line of the refusal for a missing name, a directory, a FIFO or a device. A regular file
// that cannot be opened gets the first line alone.
const std::string NOT_A_FILE = "Input does not appear to be a file?\n";

// The cases that need a child setup are built as named variables first, because `child` and
// `unsupported` are set after the braces; the rest stand directly in the returned list.
std::vector<RefusalCase> opening_cases() {
    RefusalCase unreadable{"RegularFileThatCannotBeOpened",
                           [](const ScratchDir& dir) {
                               // The tool runs under another uid in this case, so the directory is
                               // opened up first; mode 0 on the map is then what stops it.
                               dir.open_to_everyone();
                               dir.write("a.map", map_with(HeaderFields{}), 0);
                           },
                           {"compress", "a.map"},
                           "Can't open input a.map\n"};
    unreadable.child = [](const ScratchDir&) {
        ChildSetup setup;
        // Root passes over permission bits, so a suite run as root could still open a map of mode
        // 0. An unprivileged uid makes the refusal real.
        setup.run_as = 65534;
        return setup;
    };
    // On Windows too: a file that denies its reader every access is still a file, not
    // "Input does not appear to be a file?".
    unreadable.unsupported = [] { return cannot_run_as(65534, true); };

    // Several read calls are listed so that the case does not depend on which of them the tool
    // uses to fetch the map.
    RefusalCase read_fails =
        failing_call_case("ReadFails", "read,pread64,readv,preadv,preadv2", "Can't read a.map\n");

    // A null setup leaves the scratch directory empty. The name "maps//./nope.map" checks that the
    // message repeats the argument unnormalised; maps itself is created, so the file alone is
    // missing.
    return {
        {"Missing", nullptr, {"compress", "nope.map"}, "Can't open input nope.map\n" + NOT_A_FILE},
        {"MissingNameShownAsTyped",
         [](const ScratchDir& dir) { dir.make_dir("maps"); },
         {"decompress", "maps//./nope.map", "out.map"},
         "Can't open input maps//./nope.map\n" + NOT_A_FILE},
        {"Directory",
         [](const ScratchDir& dir) { dir.make_dir("maps"); },
         {"compress", "maps"},
         "Can't open input maps\n" + NOT_A_FILE},
        posix_case({"FifoWithoutWriter",
                    [](const ScratchDir& dir) { dir.make_fifo("pipe.map"); },
                    {"compress", "pipe.map"},
                    "Can't open input pipe.map\n" + NOT_A_FILE},
                   "a FIFO"),
        posix_case({"CharacterDevice",
                    nullptr,
                    {"compress", "/dev/null", "out.map"},
                    "Can't open input /dev/null\n" + NOT_A_FILE},
                   "a device"),
        unreadable,
        read_fails,
    };
}

// A map of `size` bytes whose body is a sparse hole, run under a small address-space limit
// where the tool can start within one: the map could not even be allocated there.
RefusalCase sparse_map_case(std::string name, long long size, std::string err) {
    const std::string header = build_header(HeaderFields{});
    RefusalCase refusal{
        std::move(name),
        [header, size](const ScratchDir& dir) { dir.write_sparse("big.map", header, size); },
        {"compress", "big.map"},
        std::move(err)};
    refusal.child = [](const ScratchDir&) {
        ChildSetup setup;
        // An empty answer means the tool can start within the limit. Otherwise the case runs
        // without one and still checks the message, though no longer that nothing large was
        // allocated.
        if (cannot_start_within(SMALL_ADDRESS_SPACE).empty())
            setup.address_space_limit = SMALL_ADDRESS_SPACE;
        return setup;
    };
    return refusal;
}

// Covers both ends of the size check: 2147483648 is refused for its size, while 2147483647, one
// byte less, passes it. At the low end, 0 bytes is a read failure and 1 to 2047 bytes is "not a
// cache file".
std::vector<RefusalCase> size_cases() {
    std::string header = build_header(HeaderFields{});
    // Refused under the limit, so the size is judged before anything is read.
    RefusalCase too_large = sparse_map_case("TooLargeIsNotRead", 2147483648LL,
                                            "big.map is too large to be a valid cache file\n");
    // The largest size allowed passes the size check and gets as far as the buffer for the
    // whole file, which only the limit keeps it from getting.
    RefusalCase largest =
        sparse_map_case("LargestSizeIsRead", 2147483647LL, "Not enough memory to read big.map\n");
    // Skipped rather than run without the limit: the allocation could then succeed and the
    // expected message would not come.
    largest.unsupported = [] { return cannot_start_within(SMALL_ADDRESS_SPACE); };

    // Failing lseek with EIO takes away the tool's means of learning the length, which has a
    // message of its own, apart from the one for a failed read.
    RefusalCase unknown_size =
        failing_call_case("SizeCannotBeTold", "lseek", "Can't determine the size of a.map\n");

    // 2047 is one byte less than the 2048-byte header. The single byte "d" is how a standard map
    // begins on disk, since 0x68656164 stored little-endian is "daeh"; a right start does not make
    // up for the missing rest.
    return {
        {"Empty", file("e.map", ""), {"compress", "e.map"}, "Can't read e.map\n"},
        {"OneByte", file("s.map", "d"), {"compress", "s.map"}, "s.map is not a cache file\n"},
        {"OneByteShortOfAHeader",
         file("s.map", header.substr(0, 2047)),
         {"decompress", "s.map"},
         "s.map is not a cache file\n"},
        too_large,
        largest,
        unknown_size,
    };
}

// Starts from maps with both magics in place and spoils one at a time, so neither magic alone is
// enough. The standard pair sits at 0 and 0x7FC (2044, the last four bytes of the header), the
// demo pair at 0x2C0 and 0x5F0. The last case leaves one magic of each layout, which completes
// neither pair.
std::vector<RefusalCase> recognition_cases() {
    const std::string standard = map_with(HeaderFields{});
    const std::string demo = map_with(version(6, Layout::demo));
    const std::string unknown = " does not appear to be a valid cache file\n";
    return {
        {"AllZeros",
         file("z.map", std::string(4096, '\0')),
         {"compress", "z.map"},
         "z.map" + unknown},
        {"Text", file("t.map", std::string(3000, 'a')), {"decompress", "t.map"}, "t.map" + unknown},
        {"HeadMagicWithoutFootMagic",
         file("a.map", with_bytes_at(standard, 0x7FC, std::string(4, '\0'))),
         {"compress", "a.map"},
         "a.map" + unknown},
        {"FootMagicWithoutHeadMagic",
         file("a.map", with_bytes_at(standard, 0, std::string(4, '\0'))),
         {"compress", "a.map"},
         "a.map" + unknown},
        {"MagicsStoredBigEndian",
         file("a.map", with_bytes_at(with_bytes_at(standard, 0, "head"), 0x7FC, "foot")),
         {"compress", "a.map"},
         "a.map" + unknown},
        {"DemoHeadMagicWithoutDemoFootMagic",
         file("a.map", with_bytes_at(demo, 0x5F0, std::string(4, '\0'))),
         {"compress", "a.map"},
         "a.map" + unknown},
        {"DemoFootMagicWithoutDemoHeadMagic",
         file("a.map", with_bytes_at(demo, 0x2C0, std::string(4, '\0'))),
         {"compress", "a.map"},
         "a.map" + unknown},
        {"StandardHeadMagicAndDemoFootMagicOnly",
         file("a.map", with_bytes_at(with_bytes_at(demo, 0x2C0, std::string(4, '\0')), 0,
                                     store_le32(0x68656164))),
         {"compress", "a.map"},
         "a.map" + unknown},
    };
}

// Marker bits are masked off before a version is recognised, so 609 | MARKER_BITS in a demo map is
// reported as 609. If the masked value is unknown, the message shows the whole word: 8 |
// MARKER_BITS prints 2249850888. Bit 16 is not a marker, so 0x10007 stays 65543 and is not taken
// for version 7.
std::vector<RefusalCase> version_cases() {
    const std::string xbox = "a.map appears to be an Xbox map and is not supported\n";
    const std::string mcc = "a.map appears to be an MCC CEA map and is not supported\n";
    const Layout demo = Layout::demo;
    return {
        map_case("StandardXbox", version(5), "compress", xbox),
        map_case("StandardXboxAlsoCompressed", version(5 | MARKER_BITS), "compress", xbox),
        map_case("StandardXboxDecompressed", version(5), "decompress", xbox),
        map_case("StandardVersion6", version(6), "compress",
                 "a.map has cache version 6 and is not demo format, this is not supported\n"),
        map_case("StandardVersion6Compressed", version(6 | MARKER_BITS), "decompress",
                 "a.map has cache version 6 and is not demo format, this is not supported\n"),
        map_case("StandardMccCea", version(13), "compress", mcc),
        map_case("StandardMccCeaCompressed", version(13 | MARKER_BITS), "uncompress", mcc),
        map_case("StandardUnknown8", version(8), "compress", "a.map has an unknown version 8\n"),
        map_case("StandardUnknown0", version(0), "compress", "a.map has an unknown version 0\n"),
        map_case("StandardUnknown610", version(610), "compress",
                 "a.map has an unknown version 610\n"),
        map_case("StandardUnknownWithMarkerBitsShowsWholeValue", version(8 | MARKER_BITS),
                 "decompress", "a.map has an unknown version 2249850888\n"),
        map_case("StandardVersionBitAboveSixteenIsNotAMarker", version(0x10007), "compress",
                 "a.map has an unknown version 65543\n"),
        map_case("StandardAllBits", version(0xFFFFFFFF), "compress",
                 "a.map has an unknown version 4294967295\n"),
        map_case("DemoXbox", version(5, demo), "compress", xbox),
        map_case("DemoVersion7", version(7, demo), "compress",
                 "a.map has cache version 7 and is demo format, this is not supported\n"),
        map_case("DemoVersion609", version(609, demo), "compress",
                 "a.map has cache version 609 and is demo format, this is not supported\n"),
        map_case("DemoVersion609CompressedShowsMaskedValue", version(609 | MARKER_BITS, demo),
                 "decompress",
                 "a.map has cache version 609 and is demo format, this is not supported\n"),
        map_case("DemoMccCea", version(13, demo), "compress", mcc),
        map_case("DemoUnknown8", version(8, demo), "compress", "a.map has an unknown version 8\n"),
        map_case("DemoUnknownWithMarkerBits", version(0x10006 | MARKER_BITS, demo), "decompress",
                 "a.map has an unknown version 2249916422\n"),
    };
}

// Versions 7 and 609 in the standard layout and 6 in the demo layout pass the version check, which
// leaves the compressed state as the reason to refuse. A map counts as compressed when the full
// set of marker bits is there: 7 with just the top bit, or with one bit missing, is still plain.
std::vector<RefusalCase> compressed_state_cases() {
    const std::string appears = "a.map appears to be compressed\n";
    const std::string does_not = "a.map does not appear to be compressed\n";
    // Has the script marker and is compressed already. The expected text holds no Lua warning,
    // which fixes the order of the two checks.
    HeaderFields scripted = version(7 | MARKER_BITS);
    scripted.lua_script_marker = 1;
    return {
        map_case("CompressingCompressedVersion7", version(7 | MARKER_BITS), "compress", appears),
        map_case("CompressingCompressedVersion609", version(609 | MARKER_BITS), "compress",
                 appears),
        map_case("CompressingCompressedDemo", version(6 | MARKER_BITS, Layout::demo), "compress",
                 appears),
        map_case("DecompressingPlain", version(7), "decompress", does_not),
        map_case("UncompressingPlain", version(609), "uncompress", does_not),
        map_case("DecompressingPlainDemo", version(6, Layout::demo), "decompress", does_not),
        map_case("DecompressingWithOnlyTopMarkerBit", version(7 | 0x80000000), "decompress",
                 does_not),
        map_case("DecompressingWithOneMarkerBitMissing", version(7 | (MARKER_BITS & ~0x00020000u)),
                 "decompress", does_not),
        map_case("ScriptWarningComesOnlyAfterTheStateCheck", scripted, "compress", appears),
        {"NameShownAsTyped",
         [](const ScratchDir& dir) {
             // The directory has to exist for "./maps/../maps/a.map" to resolve; the message must
             // still show the path as it was typed.
             dir.make_dir("maps");
             dir.write("maps/a.map", map_with(version(7)));
         },
         {"decompress", "./maps/../maps/a.map"},
         "./maps/../maps/a.map does not appear to be compressed\n"},
        {"ExistingOutputUntouched",
         [](const ScratchDir& dir) {
             dir.write("a.map", map_with(version(7 | MARKER_BITS)));
             dir.write("b.map", "keep me");
         },
         {"compress", "a.map", "b.map"},
         appears},
    };
}

// One fixture serves the five tables below; the prefix of each instantiation tells them apart in
// test names. GoogleTest wants the names within one table to be unique and made of letters, digits
// and underscores.
class InputRefusal : public testing::TestWithParam<RefusalCase> {};

TEST_P(InputRefusal, PrintsItsMessageAndChangesNothing) {
    run_refusal(GetParam());
}

// The tables are built while GoogleTest registers the tests, before a test runs. That is why file
// setup, launchers and skip checks are kept in callbacks and not done in the table functions.
INSTANTIATE_TEST_SUITE_P(Opening, InputRefusal, testing::ValuesIn(opening_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);
INSTANTIATE_TEST_SUITE_P(Size, InputRefusal, testing::ValuesIn(size_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);
INSTANTIATE_TEST_SUITE_P(Recognition, InputRefusal, testing::ValuesIn(recognition_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);
INSTANTIATE_TEST_SUITE_P(Version, InputRefusal, testing::ValuesIn(version_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);
INSTANTIATE_TEST_SUITE_P(CompressedState, InputRefusal, testing::ValuesIn(compressed_state_cases()),
                         case_name<testing::TestParamInfo<RefusalCase>>);

// Decompression reads the body in pieces while it restores. A piece that fails, wherever it
// falls (the header, the frames' and blocks' headers, the first or the last window of the
// body), is "Can't read" and leaves every file as it was, in place or to another file. The Lua
// warning comes first when the map has one: the header was checked before the body was read.
TEST(ReadInPieces, AFailedPieceLeavesEveryFileAsItWas) {
    SKIP_WITH_REASON(strace_unavailable());
    const std::string body = sample_body(3 << 20, "random", 5);
    HeaderFields scripted;
    scripted.cache_version = 609;
    scripted.lua_script_marker = 1;
    // Both maps carry the same frame and differ in their headers, so the number of reads counted
    // on the plain one is used for the scripted one too.
    const std::string plain = packed_map(HeaderFields{}, body, make_frame(body));
    const std::string with_scripts = packed_map(scripted, body, make_frame(body));

    // How many reads a good run makes.
    ScratchDir counted;
    // The trace goes to a directory of its own, apart from the maps the tool works on.
    ScratchDir logs;
    counted.write("a.map", plain);
    ChildSetup tracing;
    // Asks for the 65535th read to fail, far more than this run makes, so nothing fails and the
    // log lists the reads of a good run. The status check below confirms it.
    tracing.extra_launcher =
        strace_fault_logged("pread64", "EIO", counted.path(), "a.map", 65535, logs / "trace");
    ASSERT_EQ(run_tool(counted.path(), {"decompress", "a.map", "b.map"}, tracing).status, 0);
    int reads = 0;
    std::ifstream log(logs / "trace");
    // Counts the lines that show a pread64 call being made. A log that could not be opened leaves
    // the count at 0, which the next assertion catches.
    for (std::string line; std::getline(log, line);)
        reads += line.find("pread64(") != std::string::npos ? 1 : 0;
    // At least five reads keep the positions below meaningful: 12 reads give 1, 2, 6 and 12. With
    // 5, the half falls on 2 again.
    ASSERT_GE(reads, 5) << "the body was not read in pieces";

    const std::string warning =
        "Warning: a.map appears to have embedded Lua scripts, this is deprecated\n";
    for (const int when : {1, 2, reads / 2, reads}) {
        for (const std::vector<std::string>& args :
             {std::vector<std::string>{"decompress", "a.map"},
              std::vector<std::string>{"decompress", "a.map", "b.map"}}) {
            for (const bool scripts : {false, true}) {
                // The first read brings in the header, so when it fails the script marker is not
                // yet known and no warning is due. From the second read on, the warning precedes
                // the error.
                RefusalCase refusal{"", file("a.map", scripts ? with_scripts : plain), args,
                                    (scripts && when > 1 ? warning : "") + "Can't read a.map\n"};
                refusal.child = [when](const ScratchDir& dir) {
                    ChildSetup setup;
                    setup.extra_launcher = strace_fault("pread64", "EIO", dir / "a.map", when);
                    return setup;
                };
                // Names the failing combination: "2 with scripts 3" means the second read, the
                // scripted map and three arguments, that is, a second output name.
                SCOPED_TRACE(std::to_string(when) + (scripts ? " with scripts " : " ") +
                             std::to_string(args.size()));
                run_refusal(refusal);
            }
        }
    }
}

}  // namespace
