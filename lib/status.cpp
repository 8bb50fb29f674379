/*
 * Turns the typed outcomes of the checks, the reading and the writing into the numbers the C
 * interface returns, and those numbers into short names. Each overload is a switch with no default
 * whose catch-all case breaks out to the return below it, so a value outside the enumerators still
 * yields a status. Several outcomes can share one number, so a status alone does not always tell
 * which step failed. Nothing here prints or keeps changing state.
 */
#include "lib/status.h"

#include <array>
#include <string_view>

namespace mapcomp {
namespace {

// By number: the numbers are the interface, so each name sits at its constant's index.
constexpr std::array<std::string_view, MAPCOMP_INVALID_ARGUMENT + 1> NAMES{
    "ok",
    "not_a_cache_file",
    "invalid_header",
    "xbox_map",
    "version6_not_demo",
    "mcc_cea_map",
    "demo_wrong_version",
    "unknown_version",
    "already_compressed",
    "not_compressed",
    "invalid_uncompressed_size",
    "no_memory",
    "could_not_compress",
    "could_not_decompress",
    "cannot_open_input",
    "input_not_a_file",
    "input_size_unknown",
    "input_too_large",
    "cannot_read_input",
    "cannot_open_output",
    "cannot_write_output",
    "map_in_use",
    "cancelled",
    "invalid_argument",
};

// Used by the Refusal overload below for unsupported_version. It sits in the unnamed namespace,
// ahead of its caller, so other files see just the overloads the header declares.
mapcomp_status status_for(VersionVerdict verdict) {
    switch (verdict) {
        case VersionVerdict::xbox_map:
            return MAPCOMP_XBOX_MAP;
        case VersionVerdict::version6_not_demo:
            return MAPCOMP_VERSION6_NOT_DEMO;
        case VersionVerdict::mcc_cea_map:
            return MAPCOMP_MCC_CEA_MAP;
        case VersionVerdict::demo_wrong_version:
            return MAPCOMP_DEMO_WRONG_VERSION;
        case VersionVerdict::accepted:  // never refused; counted with the catch-all, as worded
        case VersionVerdict::unknown_version:
            break;
    }
    return MAPCOMP_UNKNOWN_VERSION;
}

}  // namespace

mapcomp_status status_for(const Refusal& refusal) {
    switch (refusal.kind) {
        case RefusalKind::not_a_cache_file:
            return MAPCOMP_NOT_A_CACHE_FILE;
        case RefusalKind::not_recognised:
            return MAPCOMP_INVALID_HEADER;
        case RefusalKind::unsupported_version:
            // The verdict matters for this kind alone; the other kinds are mapped without looking
            // at it.
            return status_for(refusal.verdict);
        case RefusalKind::already_compressed:
            return MAPCOMP_ALREADY_COMPRESSED;
        case RefusalKind::not_compressed:
            return MAPCOMP_NOT_COMPRESSED;
        case RefusalKind::invalid_uncompressed_size:
            return MAPCOMP_INVALID_UNCOMPRESSED_SIZE;
        case RefusalKind::no_memory:
            return MAPCOMP_NO_MEMORY;
        case RefusalKind::could_not_compress:
            return MAPCOMP_COULD_NOT_COMPRESS;
        case RefusalKind::cancelled:
            return MAPCOMP_CANCELLED;
        case RefusalKind::cannot_read:
            return MAPCOMP_CANNOT_READ_INPUT;
        case RefusalKind::could_not_decompress:
            break;
    }
    return MAPCOMP_COULD_NOT_DECOMPRESS;
}

mapcomp_status status_for(ReadFailure failure) {
    switch (failure) {
        case ReadFailure::cannot_open:
            return MAPCOMP_CANNOT_OPEN_INPUT;
        case ReadFailure::not_a_file:
            return MAPCOMP_INPUT_NOT_A_FILE;
        case ReadFailure::unknown_size:
            return MAPCOMP_INPUT_SIZE_UNKNOWN;
        case ReadFailure::too_large:
            return MAPCOMP_INPUT_TOO_LARGE;
        case ReadFailure::no_memory:
            return MAPCOMP_NO_MEMORY;
        // These two share a number with WriteFailure::input_changed below, so a caller that has to
        // tell them apart needs the message line as well.
        case ReadFailure::in_use:
        case ReadFailure::changed:
            return MAPCOMP_MAP_IN_USE;
        case ReadFailure::cannot_read:
            break;
    }
    return MAPCOMP_CANNOT_READ_INPUT;
}

mapcomp_status status_for(WriteFailure failure) {
    switch (failure) {
        case WriteFailure::cannot_open:
            return MAPCOMP_CANNOT_OPEN_OUTPUT;
        case WriteFailure::input_changed:
            return MAPCOMP_MAP_IN_USE;
        case WriteFailure::cannot_write:
            break;
    }
    return MAPCOMP_CANNOT_WRITE_OUTPUT;
}

// The text returned is a string literal with static lifetime, so the caller may keep the pointer
// and must not free it.
const char* status_name(mapcomp_status status) {
    // mapcomp_status_name passes the C caller's number on unchecked, so the range is tested before
    // it becomes an index: 8 gives "already_compressed", a number past the table gives
    // "unknown_status".
    if (status < 0 || static_cast<std::size_t>(status) >= NAMES.size()) {
        return "unknown_status";
    }
    return NAMES[static_cast<std::size_t>(status)].data();  // literals end in a NUL
}

}  // namespace mapcomp
