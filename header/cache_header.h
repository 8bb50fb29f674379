#pragma once

// The two 2048-byte cache header layouts, how a header is recognised, cleaned and carried between
// layouts. Pure functions over byte images: nothing here touches a file or prints.

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mapcomp {

inline constexpr std::size_t HEADER_SIZE = 2048;
inline constexpr std::size_t MAX_MAP_SIZE = 2147483647;

inline constexpr std::uint32_t HEAD_MAGIC = 0x68656164;       // "daeh" on disk
inline constexpr std::uint32_t FOOT_MAGIC = 0x666F6F74;       // "toof" on disk
inline constexpr std::uint32_t DEMO_HEAD_MAGIC = 0x45686564;  // "dehE" on disk
inline constexpr std::uint32_t DEMO_FOOT_MAGIC = 0x47666F74;  // "tofG" on disk

inline constexpr std::size_t TEXT_SIZE = 32;

using HeaderBytes = std::array<std::uint8_t, HEADER_SIZE>;
using HeaderView = std::span<const std::uint8_t, HEADER_SIZE>;

// A standard-layout header. Once built by normalise_standard_header or header_from_demo it is
// clean: every byte outside the carried fields is zero.
struct CacheHeader {
    HeaderBytes bytes{};
    friend bool operator==(const CacheHeader&, const CacheHeader&) = default;
};

// A demo-layout header, only ever made for output by header_to_demo.
struct DemoCacheHeader {
    HeaderBytes bytes{};
    friend bool operator==(const DemoCacheHeader&, const DemoCacheHeader&) = default;
};

enum class HeaderLayout { standard, demo };

// A field of a layout: where it starts and how many bytes it spans.
struct FieldSpan {
    std::size_t offset;
    std::size_t width;
};

// The fields named by their offset in the standard layout (carried_*, text_*) are ones the tool
// copies between layouts without interpreting; nothing it reads tells what they hold, so a name
// of meaning would be a guess. The two text_* fields are NUL-terminated texts of at most 31
// characters; carried_60 is 16 bits wide, carried_68 and carried_314 exist in this layout only.
namespace standard_field {
inline constexpr FieldSpan head_magic{0x000, 4};
inline constexpr FieldSpan cache_version{0x004, 4};
inline constexpr FieldSpan uncompressed_size{0x008, 4};
inline constexpr FieldSpan carried_10{0x010, 4};
inline constexpr FieldSpan carried_14{0x014, 4};
inline constexpr FieldSpan text_20{0x020, TEXT_SIZE};
inline constexpr FieldSpan text_40{0x040, TEXT_SIZE};
inline constexpr FieldSpan carried_60{0x060, 2};
inline constexpr FieldSpan carried_64{0x064, 4};
inline constexpr FieldSpan carried_68{0x068, 4};
inline constexpr FieldSpan lua_script_marker{0x310, 4};
inline constexpr FieldSpan carried_314{0x314, 4};
inline constexpr FieldSpan foot_magic{0x7FC, 4};

// In offset order; the build fails if two fields overlap or one runs past the header.
inline constexpr std::array all{head_magic, cache_version, uncompressed_size, carried_10,
                                carried_14, text_20,       text_40,           carried_60,
                                carried_64, carried_68,    lua_script_marker, carried_314,
                                foot_magic};
}  // namespace standard_field

namespace demo_field {
inline constexpr FieldSpan carried_60{0x002, 2};
inline constexpr FieldSpan demo_head_magic{0x2C0, 4};
inline constexpr FieldSpan carried_14{0x2C4, 4};
inline constexpr FieldSpan text_40{0x2C8, TEXT_SIZE};
inline constexpr FieldSpan cache_version{0x588, 4};
inline constexpr FieldSpan text_20{0x58C, TEXT_SIZE};
inline constexpr FieldSpan carried_64{0x5B0, 4};
inline constexpr FieldSpan uncompressed_size{0x5E8, 4};
inline constexpr FieldSpan carried_10{0x5EC, 4};
inline constexpr FieldSpan demo_foot_magic{0x5F0, 4};

inline constexpr std::array all{carried_60,    demo_head_magic, carried_14, text_40,
                                cache_version, text_20,         carried_64, uncompressed_size,
                                carried_10,    demo_foot_magic};
}  // namespace demo_field

template <std::size_t N>
consteval bool fields_fit_in_order(const std::array<FieldSpan, N>& fields) {
    std::size_t end = 0;
    for (const FieldSpan& f : fields) {
        if (f.offset < end || f.offset + f.width > HEADER_SIZE) {
            return false;
        }
        end = f.offset + f.width;
    }
    return true;
}
static_assert(fields_fit_in_order(standard_field::all));
static_assert(fields_fit_in_order(demo_field::all));
static_assert(standard_field::foot_magic.offset + 4 == HEADER_SIZE);
static_assert(sizeof(CacheHeader) == HEADER_SIZE && sizeof(DemoCacheHeader) == HEADER_SIZE);

// Decides the layout from the magic numbers: standard first, then demo; empty when neither.
std::optional<HeaderLayout> recognise_layout(HeaderView raw);

// Rebuild a standard-layout header keeping only the carried fields; texts follow the text copy
// rule. The magic numbers are set, whatever the input held.
CacheHeader normalise_standard_header(HeaderView raw);

// Read a demo-layout header into a clean standard-layout record.
CacheHeader header_from_demo(HeaderView raw);

// Lay a clean record out in the demo layout. carried_68, lua_script_marker and carried_314 have
// no place there and are dropped.
DemoCacheHeader header_to_demo(const CacheHeader& header);

// Copies a 32-byte text up to its first NUL, pads with NUL and always ends it with NUL, so a text
// without a terminator loses its 32nd byte.
void copy_text(std::span<const std::uint8_t, TEXT_SIZE> source,
               std::span<std::uint8_t, TEXT_SIZE> destination);

std::uint32_t cache_version(const CacheHeader& header);
void set_cache_version(CacheHeader& header, std::uint32_t value);
std::uint32_t uncompressed_size(const CacheHeader& header);
void set_uncompressed_size(CacheHeader& header, std::uint32_t value);
std::uint32_t lua_script_marker(const CacheHeader& header);

}  // namespace mapcomp
