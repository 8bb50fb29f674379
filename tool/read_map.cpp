/*
 * Loads a map whole, then puts it through a chain of checks that ends in a job ready to convert.
 * Each check relies on the ones before it, and the first to fail decides the message the user
 * sees. Nothing is printed here: failures go back to the caller as values.
 */
#include "read_map.h"

#include <variant>

#include "messages.h"
#include "platform.h"
#include "version.h"

namespace mapcomp {
namespace {

// Turns the reason for a failed read into the user's message. The last case leaves the switch for
// the final return, so every path gives a message.
Failure read_failure(ReadFailure failure, const std::string& name) {
    switch (failure) {
        case ReadFailure::cannot_open:
            return {message::cant_open_input(name)};
        case ReadFailure::not_a_file:
            return {message::cant_open_input(name) + std::string(message::NOT_A_FILE)};
        case ReadFailure::unknown_size:
            return {message::unknown_size(name)};
        case ReadFailure::too_large:
            return {message::too_large(name)};
        case ReadFailure::no_memory:
            return {message::no_memory_to_read(name)};
        case ReadFailure::cannot_read:
            break;
    }
    return {message::cant_read(name)};
}

}  // namespace

Result<ByteBuffer> read_map_file(const std::string& name) {
    std::variant<ByteBuffer, ReadFailure> read = read_whole_file(name, MAX_MAP_SIZE);
    // Gives null when the variant holds the buffer, so success falls through.
    if (auto* failure = std::get_if<ReadFailure>(&read)) {
        return read_failure(*failure, name);
    }
    return std::move(std::get<ByteBuffer>(read));
}

Result<MapJob> check_map(const CommandLine& command, ByteBuffer input) {
    const std::string& name = command.input_name;
    // Has to come first, because the view below covers HEADER_SIZE bytes of the input. A file of
    // exactly that size passes.
    if (input.size() < HEADER_SIZE) {
        return Failure{message::not_a_cache_file(name)};
    }
    if (input.size() > MAX_MAP_SIZE) {
        return Failure{message::too_large(name)};
    }
    const HeaderView raw(input.data(), HEADER_SIZE);
    const Recognition recognition = recognise_layout(raw);
    if (recognition == Recognition::not_recognised) {
        return Failure{message::not_recognised(name)};
    }
    // Unrecognised headers are gone by now, so whatever isn't standard is the demo layout.
    const HeaderLayout layout =
        recognition == Recognition::standard ? HeaderLayout::standard : HeaderLayout::demo;
    // Both branches give the same header type, so the later steps needn't read the two layouts
    // differently.
    CacheHeader header =
        layout == HeaderLayout::standard ? normalise_standard_header(raw) : header_from_demo(raw);
    const std::uint32_t version = cache_version(header);
    const VersionVerdict verdict = classify_version(version, layout);
    if (verdict != VersionVerdict::accepted) {
        return Failure{version_message(verdict, name, version)};
    }
    const bool compressing = command.operation == Operation::compress;
    // Equal means the map is already in the state asked for: compressing a compressed map compares
    // true with true, decompressing a plain one false with false, and both are refused.
    if (is_compressed(version) == compressing) {
        return Failure{message::wrong_compressed_state(name, compressing)};
    }
    return MapJob{command.operation, command.input_name, command.output_name, layout, header,
                  std::move(input)};
}

}  // namespace mapcomp
