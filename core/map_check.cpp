/*
 * Decides from the header alone whether a map can be converted, giving either a job or the first
 * refusal met. The body is not looked at, so damage there shows up only during conversion.
 */
#include "core/map_check.h"

namespace mapcomp {

Expected<MapJob, Refusal> check_map(Operation operation, std::span<const std::uint8_t> input) {
    if (input.size() < HEADER_SIZE) {
        return Refusal{RefusalKind::not_a_cache_file};
    }
    const HeaderView raw(input.data(), HEADER_SIZE);
    const std::optional<HeaderLayout> layout = recognise_layout(raw);
    if (!layout) {
        return Refusal{RefusalKind::not_recognised};
    }
    // Later checks see one standard layout; the job keeps the original so the output can be
    // written back in it.
    const CacheHeader header =
        *layout == HeaderLayout::standard ? normalise_standard_header(raw) : header_from_demo(raw);
    const std::uint32_t version = cache_version(header);
    const VersionVerdict verdict = classify_version(version, *layout);
    if (verdict != VersionVerdict::accepted) {
        return Refusal{RefusalKind::unsupported_version, verdict, version};
    }
    const bool compressing = operation == Operation::compress;
    // Equal means the map is already in the state asked for, as when decompressing (false) an
    // uncompressed map (false).
    if (is_compressed(version) == compressing) {
        return Refusal{compressing ? RefusalKind::already_compressed : RefusalKind::not_compressed};
    }
    return MapJob{operation, *layout, header, input, lua_script_marker(header) != 0, nullptr};
}

Expected<MapJob, Refusal> check_map_either_way(std::span<const std::uint8_t> input) {
    // The checks before the compressed state are the same for both verbs.
    Expected<MapJob, Refusal> job = check_map(Operation::compress, input);
    // This refusal comes from the last check, so the map has passed all the others and decompress
    // will accept it.
    if (!job && job.error().kind == RefusalKind::already_compressed) {
        return check_map(Operation::decompress, input);
    }
    return job;
}

}  // namespace mapcomp
