// Builds cache-file images byte by byte from the offset tables, on its own,
// so the suite judges the tool against an independent picture of the format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

constexpr size_t HEADER_BYTES = 2048;
constexpr uint32_t MARKER_BITS = 0x861A0000;
constexpr uint32_t VERSION_BITS = 0x79E5FFFF;

enum class Layout { standard, demo };

// The values a header holds. Texts are raw 32-byte fields (shorter strings
// are padded with NUL), so texts without a terminator can be written too.
struct HeaderFields {
    Layout layout = Layout::standard;
    uint32_t cache_version = 7;
    uint32_t uncompressed_size = 0;
    uint32_t carried_10 = 0x10A0B0C0;
    uint32_t carried_14 = 0x14A4B4C4;
    std::string text_20 = "levels\\test\\blackbox";
    std::string text_40 = "blackbox";
    uint16_t carried_60 = 0x6061;
    uint32_t carried_64 = 0x64A4B4C4;
    uint32_t carried_68 = 0;  // standard layout only
    uint32_t lua_script_marker = 0;
    uint32_t carried_314 = 0;
    // Fill every byte that carries nothing with non-zero noise.
    bool dirty = false;
    // Demo only: put the standard head magic at offset 0 as well.
    bool standard_magic_in_demo = false;
};

std::string build_header(const HeaderFields& fields);

// The fields as a clean header holds them after recognition: texts by the
// copy rule, the standard-only fields dropped for a demo map, no noise.
HeaderFields cleaned(HeaderFields fields);

// Deterministic body bytes: `kind` "text" compresses well, "random" does not.
std::string sample_body(size_t size, const std::string& kind = "text", uint32_t seed = 1);

// A whole uncompressed map: the header as given, then the body.
std::string plain_map(const HeaderFields& fields, const std::string& body);

// A compressed map whose header is right for `body`: every marker bit set
// and the uncompressed size counting the header; `frames` is the stored body.
std::string packed_map(HeaderFields fields, const std::string& body, const std::string& frames);

// The header the tool must write when compressing or decompressing a map
// whose header was built from `input` (in the input's layout, clean).
std::string header_after_compress(const HeaderFields& input, size_t input_size);
std::string header_after_decompress(const HeaderFields& input);

std::string store_le32(uint32_t value);
uint32_t load_le32(const std::string& bytes, size_t offset);
