// The header model on arbitrary 2048-byte images: recognition, cleaning, demo conversion, the
// compressed marker and version classification, each checked against the property it promises.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "fuzz_check.h"
#include "header/byte_order.h"
#include "header/cache_header.h"
#include "header/version.h"

namespace {

using namespace mapcomp;

// Which bytes of a header belong to one of the layout's fields; built once, as every input
// checks against it.
template <std::size_t N>
std::array<bool, HEADER_SIZE> field_map(const std::array<FieldSpan, N>& fields) {
    // The braces start each entry at false, so a byte that no span covers stays marked as outside.
    std::array<bool, HEADER_SIZE> inside{};
    for (FieldSpan f : fields) {
        std::fill_n(inside.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, true);
    }
    return inside;
}

const std::array<bool, HEADER_SIZE> STANDARD_FIELDS = field_map(standard_field::all);
const std::array<bool, HEADER_SIZE> DEMO_FIELDS = field_map(demo_field::all);

// Bytes inside a field may hold anything here; only the gaps between and after the fields must be
// zero. The map has to be the one for the layout of `bytes`.
void require_zero_outside(const HeaderBytes& bytes, const std::array<bool, HEADER_SIZE>& fields) {
    for (std::size_t i = 0; i < HEADER_SIZE; ++i) {
        FUZZ_REQUIRE(fields[i] || bytes[i] == 0);
    }
}

// A cleaned text ends at its first NUL, is NUL after it, and its last byte is always NUL.
void require_clean_text(const HeaderBytes& bytes, FieldSpan text) {
    const std::uint8_t* begin = bytes.data() + text.offset;
    const std::uint8_t* end = begin + text.width;
    const std::uint8_t* nul = std::find(begin, end, std::uint8_t{0});
    // std::find returns `end` when there is no NUL. Without this check an unterminated text would
    // pass, because all_of is true on the empty range that is left.
    FUZZ_REQUIRE(nul < end);
    FUZZ_REQUIRE(std::all_of(nul, end, [](std::uint8_t b) { return b == 0; }));
}

// What one text becomes under the copy rule, computed here independently of copy_text.
void require_text_copied(const std::uint8_t* source, const HeaderBytes& bytes, FieldSpan text) {
    const std::uint8_t* copied = bytes.data() + text.offset;
    std::size_t length = 0;
    // The length test comes first, so the source is read no further than index TEXT_SIZE - 2. A
    // source "abc", NUL, "x" gives length 3: three bytes must match and copied[3] must be NUL. A
    // source with no NUL stops at TEXT_SIZE - 1, where the copy must hold its terminator.
    while (length < TEXT_SIZE - 1 && source[length] != 0) {
        ++length;
    }
    FUZZ_REQUIRE(std::memcmp(source, copied, length) == 0);
    // What follows this NUL is left to require_clean_text, which both callers have already run
    // through require_clean_standard.
    FUZZ_REQUIRE(copied[length] == 0);
}

// The form both conversions must produce from any input, even one whose own magics were wrong.
void require_clean_standard(const HeaderBytes& bytes) {
    require_zero_outside(bytes, STANDARD_FIELDS);
    FUZZ_REQUIRE(load_le32(bytes.data() + standard_field::head_magic.offset) == HEAD_MAGIC);
    FUZZ_REQUIRE(load_le32(bytes.data() + standard_field::foot_magic.offset) == FOOT_MAGIC);
    require_clean_text(bytes, standard_field::text_20);
    require_clean_text(bytes, standard_field::text_40);
}

// The width comes from `from_field` alone, so both fields must be equally wide. Their offsets may
// differ, which lets a demo field be compared with its standard counterpart.
void require_same_field(const std::uint8_t* from, FieldSpan from_field, const HeaderBytes& to,
                        FieldSpan to_field) {
    FUZZ_REQUIRE(
        std::memcmp(from + from_field.offset, to.data() + to_field.offset, from_field.width) == 0);
}

// Works on its own copy, so the caller's header keeps its fields. The result is what should be
// left of a standard header after a trip through the demo layout.
CacheHeader without_standard_only_fields(CacheHeader header) {
    for (FieldSpan f : {standard_field::carried_68, standard_field::lua_script_marker,
                        standard_field::carried_314}) {
        std::fill_n(header.bytes.begin() + static_cast<std::ptrdiff_t>(f.offset), f.width, 0);
    }
    return header;
}

// Arbitrary bytes come with no expected answer, so the property is only that asking twice gives
// the same one.
void check_recognition(HeaderView raw) {
    const std::optional<HeaderLayout> first = recognise_layout(raw);
    FUZZ_REQUIRE(recognise_layout(raw) == first);
}

void check_normalise(HeaderView raw) {
    const CacheHeader clean = normalise_standard_header(raw);
    require_clean_standard(clean.bytes);
    // Cleaning a clean header must change nothing.
    FUZZ_REQUIRE(normalise_standard_header(clean.bytes) == clean);
    FUZZ_REQUIRE(recognise_layout(clean.bytes) == HeaderLayout::standard);
    // These fields must arrive byte for byte. The magics are left out because they are fixed
    // whatever the input held, and the texts because they are cut at their first NUL.
    for (FieldSpan f :
         {standard_field::cache_version, standard_field::uncompressed_size,
          standard_field::carried_10, standard_field::carried_14, standard_field::carried_60,
          standard_field::carried_64, standard_field::carried_68, standard_field::lua_script_marker,
          standard_field::carried_314}) {
        require_same_field(raw.data(), f, clean.bytes, f);
    }
    require_text_copied(raw.data() + standard_field::text_20.offset, clean.bytes,
                        standard_field::text_20);
    require_text_copied(raw.data() + standard_field::text_40.offset, clean.bytes,
                        standard_field::text_40);
}

void check_from_demo(HeaderView raw) {
    const CacheHeader clean = header_from_demo(raw);
    require_clean_standard(clean.bytes);
    FUZZ_REQUIRE(normalise_standard_header(clean.bytes) == clean);
    // A header equals its stripped copy only if those three fields are already zero.
    FUZZ_REQUIRE(without_standard_only_fields(clean) == clean);
    require_same_field(raw.data(), demo_field::cache_version, clean.bytes,
                       standard_field::cache_version);
    require_same_field(raw.data(), demo_field::uncompressed_size, clean.bytes,
                       standard_field::uncompressed_size);
    require_text_copied(raw.data() + demo_field::text_20.offset, clean.bytes,
                        standard_field::text_20);
    require_text_copied(raw.data() + demo_field::text_40.offset, clean.bytes,
                        standard_field::text_40);
}

// Expects a header that is already clean, since the trip back yields a clean one and the two are
// compared whole.
void check_demo_round_trip(const CacheHeader& clean) {
    const DemoCacheHeader demo = header_to_demo(clean);
    require_zero_outside(demo.bytes, DEMO_FIELDS);
    FUZZ_REQUIRE(recognise_layout(demo.bytes) == HeaderLayout::demo);
    FUZZ_REQUIRE(header_from_demo(demo.bytes) == without_standard_only_fields(clean));
}

void check_marker_and_version(std::uint32_t v, std::uint32_t partial_marker) {
    FUZZ_REQUIRE(is_compressed(mark_compressed(v)));
    FUZZ_REQUIRE(!is_compressed(mark_uncompressed(v)));
    // The comparison is with mark_uncompressed(v) rather than v, because an arbitrary v may
    // already carry marker bits.
    FUZZ_REQUIRE(mark_uncompressed(mark_compressed(v)) == mark_uncompressed(v));
    const std::uint32_t some_marker_bits = partial_marker & COMPRESSED_MARKER;
    // The mask leaves some subset of the marker's bits, possibly none. The full set is skipped
    // since it would make a genuine marker; any smaller set must not count as compressed.
    if (some_marker_bits != COMPRESSED_MARKER) {
        FUZZ_REQUIRE(!is_compressed(mark_uncompressed(v) | some_marker_bits));
    }
    for (HeaderLayout layout : {HeaderLayout::standard, HeaderLayout::demo}) {
        const VersionVerdict verdict = classify_version(v, layout);
        FUZZ_REQUIRE(classify_version(mark_compressed(v), layout) == verdict);
        FUZZ_REQUIRE(classify_version(mark_uncompressed(v), layout) == verdict);
        // The XOR flips marker bits only, so this also covers a version with a half-set marker:
        // the verdict must not depend on them.
        FUZZ_REQUIRE(classify_version(v ^ some_marker_bits, layout) == verdict);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    HeaderBytes raw{};
    // A short input is padded with zeros and a long one cut to HEADER_SIZE, so every input is
    // checked. The guard keeps memcpy from a null pointer when the input is empty.
    if (size > 0) {
        std::memcpy(raw.data(), data, std::min(size, HEADER_SIZE));
    }

    check_recognition(raw);
    check_normalise(raw);
    check_from_demo(raw);
    // The first header may have the standard-only fields set, which the trip must drop; the second
    // has them zero, so it must come back unchanged.
    check_demo_round_trip(normalise_standard_header(raw));
    check_demo_round_trip(header_from_demo(raw));
    // Both places a version can come from, and one more word to pick a partial marker from.
    check_marker_and_version(load_le32(raw.data() + standard_field::cache_version.offset),
                             load_le32(raw.data() + standard_field::carried_10.offset));
    check_marker_and_version(load_le32(raw.data() + demo_field::cache_version.offset),
                             load_le32(raw.data() + demo_field::carried_10.offset));
    return 0;
}
