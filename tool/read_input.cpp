/*
 * Opens a map and takes in as much as the operation needs: everything to compress, only the start
 * to decompress, with a reader for the rest. The open file travels inside the returned MapInput,
 * so the body can still be read and the final check can tell whether the map changed.
 */
#include "tool/read_input.h"

namespace mapcomp {

std::optional<WriteFailure> MapInput::still_as_read() {
    const std::optional<bool> unchanged = file_->close_unchanged();
    // No answer at all means the status couldn't be read, which is reported apart from a real
    // change.
    if (!unchanged) {
        return WriteFailure::cannot_write;
    }
    return *unchanged ? std::nullopt : std::optional<WriteFailure>(WriteFailure::input_changed);
}

Expected<MapInput, ReadFailure> read_input(const std::string& name, Operation operation,
                                           InputWatch watch) {
    Expected<InputFile, ReadFailure> opened = open_input(name, watch);
    if (!opened) {
        return opened.error();
    }
    // On the heap the file keeps its address when the MapInput is moved, which the body reader's
    // reference depends on.
    auto file = std::make_unique<InputFile>(std::move(*opened));
    const std::optional<std::uint64_t> size = input_size(*file);
    if (operation == Operation::compress) {
        const auto fill = [&file](std::span<std::uint8_t> into) -> std::optional<ReadFailure> {
            if (!read_at(*file, 0, into)) {
                return ReadFailure::cannot_read;
            }
            return std::nullopt;
        };
        Expected<ByteBuffer, ReadFailure> whole =
            read_whole_input({size, allocate_map_buffer, fill});
        if (!whole) {
            return whole.error();
        }
        MapInput input(std::move(*whole));
        input.file_ = std::move(file);
        return input;
    }
    const auto fill = [&file](std::span<std::uint8_t> into) -> std::optional<ReadFailure> {
        if (!read_at(*file, 0, into)) {
            return ReadFailure::cannot_read;
        }
        return std::nullopt;
    };
    Expected<ByteBuffer, ReadFailure> header =
        read_input_start({size, ByteBuffer::allocate_zeroed, fill}, HEADER_SIZE);
    if (!header) {
        return header.error();
    }
    MapInput input(std::move(*header));
    // Refers to the file itself, not to the local pointer, which is emptied by the move below.
    const InputFile& body_file = *file;
    // Counts the bytes really taken in. With 100 taken from a file of 250, the body is 150 long
    // and its offset 20 is read at 120.
    const std::uint64_t body_at = input.bytes().size();
    input.body_.emplace(BodyReader{
        *size - body_at, [&body_file, body_at](std::uint64_t offset, std::span<std::uint8_t> into) {
            return read_at(body_file, body_at + offset, into);
        }});
    input.file_ = std::move(file);
    return input;
}

}  // namespace mapcomp
