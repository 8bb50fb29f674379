#pragma once

// The rules for taking a whole map in, whatever holds it: a file for the command line, a chosen
// file for the web page. Each front end says how big the input is and how to fill a buffer; the
// order of the refusals and the size limit live only here.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>

#include "core/byte_buffer.h"
#include "core/expected.h"

namespace mapcomp {

// How taking the input in can fail, as the messages tell it.
enum class ReadFailure {
    cannot_open,   // exists as a regular file but would not open
    not_a_file,    // missing, a directory, a device, a FIFO, or its status is unknown
    unknown_size,  // opened, but the system could not tell its size
    too_large,     // larger than the limit; nothing was read or allocated
    no_memory,     // the buffer for the whole input, or a piece on its way, could not be had
    cannot_read,   // empty, or the whole size did not read
    in_use,        // another program has it open for writing, so it may not be whole yet
    changed,       // it changed after it was chosen (the page): what was chosen is gone
};

struct InputSource {
    // The input's size as its holder reports it; empty when it could not be told.
    std::optional<std::uint64_t> size;
    // A buffer of exactly that many bytes; empty when memory is short.
    std::function<std::optional<ByteBuffer>(std::size_t)> allocate;
    // Fills the buffer from the start; empty when every byte arrived.
    std::function<std::optional<ReadFailure>(std::span<std::uint8_t>)> fill;
};

// The refusal an input of `size` bytes gets before anything is allocated or read: size known,
// within the limit, not empty, in that order. Empty when it may be read.
std::optional<ReadFailure> refusal_for_size(std::optional<std::uint64_t> size);

// refusal_for_size, then buffer had and every byte read: in that order, and nothing is
// allocated for an input that is too large.
Expected<ByteBuffer, ReadFailure> read_whole_input(const InputSource& source);

// The same rules, but only the first `most` bytes are taken in (all of them when the input is
// shorter): a front end that reads the rest in pieces later (BodyReader) says so here.
Expected<ByteBuffer, ReadFailure> read_input_start(const InputSource& source, std::size_t most);

// A map's body left where it is and read in pieces as the conversion needs them, so that memory
// does not grow with the map.
struct BodyReader {
    std::uint64_t size;  // the body's bytes, after the header
    // Fills `into` with the body's bytes from `offset` on; false when they could not all be read.
    std::function<bool(std::uint64_t offset, std::span<std::uint8_t> into)> read;
};

}  // namespace mapcomp
