#include "tool/read_input.h"

#include "core/read_rules.h"
#include "tool/platform/platform.h"

namespace mapcomp {

Expected<ByteBuffer, ReadFailure> read_input(const std::string& name) {
    Expected<InputFile, ReadFailure> file = open_input(name);
    if (!file) {
        return file.error();
    }
    const auto fill = [&file](std::span<std::uint8_t> into) -> std::optional<ReadFailure> {
        if (!read_exactly(*file, into) || !file->close()) {
            return ReadFailure::cannot_read;
        }
        return std::nullopt;
    };
    return read_whole_input({input_size(*file), allocate_map_buffer, fill});
}

}  // namespace mapcomp
