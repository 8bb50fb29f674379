#include "tool/read_input.h"

#include "core/read_rules.h"

namespace mapcomp {

Expected<InputMap, ReadFailure> read_input(const std::string& name, InputWatch watch) {
    Expected<InputFile, ReadFailure> file = open_input(name, watch);
    if (!file) {
        return file.error();
    }
    const auto fill = [&file](std::span<std::uint8_t> into) -> std::optional<ReadFailure> {
        if (!read_exactly(*file, into)) {
            return ReadFailure::cannot_read;
        }
        return std::nullopt;
    };
    Expected<ByteBuffer, ReadFailure> bytes =
        read_whole_input({input_size(*file), allocate_map_buffer, fill});
    if (!bytes) {
        return bytes.error();
    }
    return InputMap{std::move(*file), std::move(*bytes)};
}

std::optional<WriteFailure> input_still_as_read(InputFile& file) {
    const std::optional<bool> unchanged = file.close_unchanged();
    if (!unchanged) {
        return WriteFailure::cannot_write;
    }
    return *unchanged ? std::nullopt : std::optional<WriteFailure>(WriteFailure::input_changed);
}

}  // namespace mapcomp
