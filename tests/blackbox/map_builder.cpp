/*
 * Builds 2048-byte headers and whole maps as strings, so that tests can feed them to the tool or
 * compare them with its output. A header starts as zeros or noise, and one of two layout functions
 * then writes its fields over that at fixed offsets. Whole maps are that header followed by the
 * body or the stored frames. Expected headers take the same path, after the fields are cleaned and
 * the marker bits set or removed.
 */
#include "map_builder.h"

#include <array>

namespace {

constexpr uint32_t HEAD_MAGIC = 0x68656164;
constexpr uint32_t FOOT_MAGIC = 0x666F6F74;
constexpr uint32_t DEMO_HEAD_MAGIC = 0x45686564;
constexpr uint32_t DEMO_FOOT_MAGIC = 0x47666F74;
constexpr size_t TEXT_BYTES = 32;

// Replaces as many bytes as it inserts, so the header keeps its length as long as the field fits;
// one running past the end would lengthen it.
void put(std::string& header, size_t offset, const std::string& bytes) {
    header.replace(offset, bytes.size(), bytes);
}

void put32(std::string& header, size_t offset, uint32_t value) {
    put(header, offset, store_le32(value));
}

void put16(std::string& header, size_t offset, uint16_t value) {
    put(header, offset,
        std::string{static_cast<char>(value & 0xFF), static_cast<char>(value >> 8)});
}

std::string text_field(const std::string& text) {
    std::string field = text.substr(0, TEXT_BYTES);
    field.resize(TEXT_BYTES, '\0');
    return field;
}

// Copy up to the first NUL or 32 bytes, NUL-fill, then force byte 31 to NUL.
std::string copied_text(const std::string& text) {
    std::string field = text_field(text);
    size_t end = field.find('\0');
    std::string copy = field.substr(0, end == std::string::npos ? TEXT_BYTES : end);
    copy.resize(TEXT_BYTES, '\0');
    // Matters only for a text with no NUL in its 32 bytes: it keeps its first 31.
    copy[TEXT_BYTES - 1] = '\0';
    return copy;
}

std::string blank_header(bool dirty) {
    std::string header(HEADER_BYTES, '\0');
    if (!dirty)
        return header;
    // The remainder is 0 to 250, so the added 1 keeps every noise byte non-zero.
    for (size_t i = 0; i < HEADER_BYTES; ++i)
        header[i] = static_cast<char>((i * 37) % 251 + 1);
    return header;
}

std::string standard_header(const HeaderFields& f) {
    std::string header = blank_header(f.dirty);
    put32(header, 0x000, HEAD_MAGIC);
    put32(header, 0x004, f.cache_version);
    put32(header, 0x008, f.uncompressed_size);
    put32(header, 0x010, f.carried_10);
    put32(header, 0x014, f.carried_14);
    put(header, 0x020, text_field(f.text_20));
    put(header, 0x040, text_field(f.text_40));
    put16(header, 0x060, f.carried_60);
    put32(header, 0x064, f.carried_64);
    put32(header, 0x068, f.carried_68);
    put32(header, 0x310, f.lua_script_marker);
    put32(header, 0x314, f.carried_314);
    put32(header, 0x7FC, FOOT_MAGIC);
    return header;
}

std::string demo_header(const HeaderFields& f) {
    std::string header = blank_header(f.dirty);
    if (f.standard_magic_in_demo)
        put32(header, 0x000, HEAD_MAGIC);
    // Overlaps the last two bytes of the magic above and is written later, so the whole magic
    // stands only if carried_60 is 0x6865.
    put16(header, 0x002, f.carried_60);
    put32(header, 0x2C0, DEMO_HEAD_MAGIC);
    put32(header, 0x2C4, f.carried_14);
    put(header, 0x2C8, text_field(f.text_40));
    put32(header, 0x588, f.cache_version);
    put(header, 0x58C, text_field(f.text_20));
    put32(header, 0x5B0, f.carried_64);
    put32(header, 0x5E8, f.uncompressed_size);
    put32(header, 0x5EC, f.carried_10);
    put32(header, 0x5F0, DEMO_FOOT_MAGIC);
    return header;
}

}  // namespace

std::string store_le32(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i)
        bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
    return bytes;
}

uint32_t load_le32(const std::string& bytes, size_t offset) {
    uint32_t value = 0;
    // The unsigned char cast stops a byte such as 0x80 from being sign-extended over the higher
    // bytes; at() throws if fewer than four bytes remain.
    for (size_t i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(bytes.at(offset + i))) << (8 * i);
    return value;
}

std::string build_header(const HeaderFields& fields) {
    return fields.layout == Layout::standard ? standard_header(fields) : demo_header(fields);
}

HeaderFields cleaned(HeaderFields fields) {
    fields.text_20 = copied_text(fields.text_20);
    fields.text_40 = copied_text(fields.text_40);
    fields.dirty = false;
    fields.standard_magic_in_demo = false;
    // The demo layout has no place for these three, so zeroing them changes no built header.
    if (fields.layout == Layout::demo) {
        fields.carried_68 = 0;
        fields.lua_script_marker = 0;
        fields.carried_314 = 0;
    }
    return fields;
}

std::string sample_body(size_t size, const std::string& kind, uint32_t seed) {
    static const std::array<const char*, 6> words{"bsp ",    "scenario ", "tag ",
                                                  "shader ", "bitmap ",   "sound "};
    std::string body;
    body.reserve(size);
    // The added 1 makes seed 0 start from 1, since the xorshift steps below can never leave a zero
    // state.
    uint32_t state = seed * 2654435761u + 1;
    while (body.size() < size) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        if (kind == "random")
            body += static_cast<char>(state & 0xFF);
        else
            body += words[state % words.size()];
    }
    // The last word may overshoot, so it is cut to give exactly the size asked for.
    body.resize(size);
    return body;
}

std::string plain_map(const HeaderFields& fields, const std::string& body) {
    return build_header(fields) + body;
}

// Leaves noise and unterminated texts in place. A 200000-byte body gives size 202048, and version
// 609 (0x261) becomes 0x861A0261.
std::string packed_map(HeaderFields fields, const std::string& body, const std::string& frames) {
    fields.cache_version |= MARKER_BITS;
    fields.uncompressed_size = static_cast<uint32_t>(HEADER_BYTES + body.size());
    return build_header(fields) + frames;
}

std::string header_after_compress(const HeaderFields& input, size_t input_size) {
    HeaderFields output = cleaned(input);
    output.cache_version |= MARKER_BITS;
    output.uncompressed_size = static_cast<uint32_t>(input_size);
    return build_header(output);
}

std::string header_after_decompress(const HeaderFields& input) {
    HeaderFields output = cleaned(input);
    // VERSION_BITS is the exact complement of MARKER_BITS, so 0x861A0261 returns to 0x261. The
    // size stays as the caller set it.
    output.cache_version &= VERSION_BITS;
    return build_header(output);
}
