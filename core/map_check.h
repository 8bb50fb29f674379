#pragma once

// The checks that decide whether a map held in memory can be converted, in the order they are
// made, and the typed reason when it cannot.

#include <cstdint>
#include <span>

#include "core/expected.h"
#include "core/read_rules.h"
#include "header/cache_header.h"
#include "header/version.h"

namespace mapcomp {

enum class Operation { compress, decompress };

// Why a map is refused, by the checks or by the conversion. Every front end words these.
enum class RefusalKind {
    not_a_cache_file,     // shorter than a header
    not_recognised,       // neither layout's magic numbers
    unsupported_version,  // see verdict and cache_version
    already_compressed,   // compress asked of a compressed map
    not_compressed,       // decompress asked of an uncompressed map
    invalid_uncompressed_size,
    no_memory,  // the output image could not be allocated
    could_not_compress,
    could_not_decompress,
    cancelled,  // the front end asked to stop (ConvertObserver::cancelled); nothing is said of it
    cannot_read,  // a piece of a body read while converting (BodyReader) did not arrive
};

struct Refusal {
    RefusalKind kind;
    VersionVerdict verdict = VersionVerdict::accepted;  // for unsupported_version
    std::uint32_t cache_version = 0;                    // the whole field, as it came in
};

// A map that passed every check, ready to convert. `input` is the whole file, or only its header
// when the body is read in pieces through `body`; both stay owned by the caller until the
// conversion is done.
struct MapJob {
    Operation operation;
    HeaderLayout layout;
    CacheHeader header;  // clean, standard layout, as it came in
    std::span<const std::uint8_t> input;
    bool has_embedded_scripts;  // the deprecation warning applies
    const BodyReader* body = nullptr;
};

// Room for a header, recognition, version and compressed state, in that order. The size limit is
// the read rules' (core/read_rules.h): every map was read by them.
Expected<MapJob, Refusal> check_map(Operation operation, std::span<const std::uint8_t> input);

// The checks that do not depend on the verb: the job for the verb the map is fit for (decompress
// when it is compressed), or the refusal it gets whatever the verb. Only its header is read.
Expected<MapJob, Refusal> check_map_either_way(std::span<const std::uint8_t> input);

}  // namespace mapcomp
