/*
 * Tells which of the two layouts a raw header uses and rebuilds it as a clean standard-layout
 * record, the one form the accessors at the end work on. Rebuilding starts from zeros and copies
 * in listed fields, so whatever isn't listed is lost. recognise_layout has to come first, because
 * neither normalise_standard_header nor header_from_demo checks the magic numbers. For demo
 * output, header_to_demo lays the record out again from the same field tables that
 * header_from_demo reads by.
 */
#include "header/cache_header.h"

#include <algorithm>
#include <cstring>

#include "header/byte_order.h"

namespace mapcomp {
namespace {

std::uint32_t load_field32(const std::uint8_t* image, FieldSpan field) {
    return load_le32(image + field.offset);
}

// Copies a field's bytes unchanged from one layout's offset to another's.
void copy_field(const std::uint8_t* from, FieldSpan from_field, std::uint8_t* to,
                FieldSpan to_field) {
    // The width comes from the source field alone, so both spans must be equally wide. carried_60
    // moves 2 bytes, and the 2 bytes after it stay zero.
    std::memcpy(to + to_field.offset, from + from_field.offset, from_field.width);
}

void copy_text_field(const std::uint8_t* from, FieldSpan from_field, std::uint8_t* to,
                     FieldSpan to_field) {
    copy_text(std::span<const std::uint8_t, TEXT_SIZE>(from + from_field.offset, TEXT_SIZE),
              std::span<std::uint8_t, TEXT_SIZE>(to + to_field.offset, TEXT_SIZE));
}

CacheHeader empty_standard_header() {
    CacheHeader header;
    store_le32(header.bytes.data() + standard_field::head_magic.offset, HEAD_MAGIC);
    store_le32(header.bytes.data() + standard_field::foot_magic.offset, FOOT_MAGIC);
    return header;
}

// The fields both layouts hold, as (standard, demo) pairs copied byte for byte.
struct SharedField {
    FieldSpan standard;
    FieldSpan demo;
};
// One table serves both directions, so a field added here is read from the demo layout and written
// to it as well. cache_version, for one, moves between 0x588 and 0x004.
constexpr std::array SHARED_BINARY_FIELDS{
    SharedField{standard_field::cache_version, demo_field::cache_version},
    SharedField{standard_field::uncompressed_size, demo_field::uncompressed_size},
    SharedField{standard_field::carried_10, demo_field::carried_10},
    SharedField{standard_field::carried_14, demo_field::carried_14},
    SharedField{standard_field::carried_60, demo_field::carried_60},
    SharedField{standard_field::carried_64, demo_field::carried_64},
};
constexpr std::array SHARED_TEXT_FIELDS{
    SharedField{standard_field::text_20, demo_field::text_20},
    SharedField{standard_field::text_40, demo_field::text_40},
};

}  // namespace

void copy_text(std::span<const std::uint8_t, TEXT_SIZE> source,
               std::span<std::uint8_t, TEXT_SIZE> destination) {
    // For "demo", a NUL and then junk, 4 bytes are copied and 28 zeroed, so nothing behind the NUL
    // gets through. With no NUL, end is the source's end, nothing is left to fill, and the last
    // assignment makes the terminator.
    const auto end = std::find(source.begin(), source.end(), std::uint8_t{0});
    const auto copied = std::copy(source.begin(), end, destination.begin());
    std::fill(copied, destination.end(), std::uint8_t{0});
    destination[TEXT_SIZE - 1] = 0;
}

std::optional<HeaderLayout> recognise_layout(HeaderView raw) {
    const std::uint8_t* p = raw.data();
    // Both magic numbers must match. A header with the right head but a wrong foot isn't standard
    // and goes on to the demo test.
    if (load_field32(p, standard_field::head_magic) == HEAD_MAGIC &&
        load_field32(p, standard_field::foot_magic) == FOOT_MAGIC) {
        return HeaderLayout::standard;
    }
    if (load_field32(p, demo_field::demo_head_magic) == DEMO_HEAD_MAGIC &&
        load_field32(p, demo_field::demo_foot_magic) == DEMO_FOOT_MAGIC) {
        return HeaderLayout::demo;
    }
    return std::nullopt;
}

CacheHeader normalise_standard_header(HeaderView raw) {
    CacheHeader header = empty_standard_header();
    std::uint8_t* out = header.bytes.data();
    // The magic numbers aren't listed because empty_standard_header has already set them. A field
    // taken off this list would come out as zero.
    for (FieldSpan field :
         {standard_field::cache_version, standard_field::uncompressed_size,
          standard_field::carried_10, standard_field::carried_14, standard_field::carried_60,
          standard_field::carried_64, standard_field::carried_68, standard_field::lua_script_marker,
          standard_field::carried_314}) {
        copy_field(raw.data(), field, out, field);
    }
    for (FieldSpan field : {standard_field::text_20, standard_field::text_40}) {
        copy_text_field(raw.data(), field, out, field);
    }
    return header;
}

CacheHeader header_from_demo(HeaderView raw) {
    // carried_68, lua_script_marker and carried_314 keep their zeros, so lua_script_marker() gives
    // 0 for a demo map, whatever its bytes at 0x310.
    CacheHeader header = empty_standard_header();
    for (const SharedField& f : SHARED_BINARY_FIELDS) {
        copy_field(raw.data(), f.demo, header.bytes.data(), f.standard);
    }
    for (const SharedField& f : SHARED_TEXT_FIELDS) {
        copy_text_field(raw.data(), f.demo, header.bytes.data(), f.standard);
    }
    return header;
}

DemoCacheHeader header_to_demo(const CacheHeader& header) {
    DemoCacheHeader demo;
    std::uint8_t* out = demo.bytes.data();
    store_le32(out + demo_field::demo_head_magic.offset, DEMO_HEAD_MAGIC);
    store_le32(out + demo_field::demo_foot_magic.offset, DEMO_FOOT_MAGIC);
    for (const SharedField& f : SHARED_BINARY_FIELDS) {
        copy_field(header.bytes.data(), f.standard, out, f.demo);
    }
    for (const SharedField& f : SHARED_TEXT_FIELDS) {
        copy_text_field(header.bytes.data(), f.standard, out, f.demo);
    }
    return demo;
}

std::uint32_t cache_version(const CacheHeader& header) {
    // This is the whole field, compressed marker included, so a compressed map's value doesn't
    // compare equal to 7 or 609.
    return load_field32(header.bytes.data(), standard_field::cache_version);
}

void set_cache_version(CacheHeader& header, std::uint32_t value) {
    store_le32(header.bytes.data() + standard_field::cache_version.offset, value);
}

std::uint32_t uncompressed_size(const CacheHeader& header) {
    return load_field32(header.bytes.data(), standard_field::uncompressed_size);
}

void set_uncompressed_size(CacheHeader& header, std::uint32_t value) {
    store_le32(header.bytes.data() + standard_field::uncompressed_size.offset, value);
}

std::uint32_t lua_script_marker(const CacheHeader& header) {
    return load_field32(header.bytes.data(), standard_field::lua_script_marker);
}

}  // namespace mapcomp
