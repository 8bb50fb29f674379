#pragma once

#include <memory>
#include <span>
#include <string>

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "core/map_check.h"
#include "core/read_rules.h"
#include "messages/outcomes.h"
#include "tool/platform/platform.h"

namespace mapcomp {

// A map taken in by the shared read rules (core/read_rules.h). To compress, it is read whole.
// To decompress, only its header is read first: the body stays in the file and is read in pieces
// through body() while it is restored, so memory does not grow with the map. Either way the file
// stays open, watched for another program writing it, until still_as_read() is asked just before
// the output is moved into place.
class MapInput {
  public:
    // The whole map, or its header (all of it, if shorter) when the body is read in pieces.
    std::span<const std::uint8_t> bytes() const { return start_.bytes(); }
    // The body, read in pieces from the file; null when the map was read whole.
    const BodyReader* body() const { return body_ ? &*body_ : nullptr; }
    // The output's last check: closes the file, then gives nothing when the map is still what
    // was read, input_changed when another program opened it for writing or changed it
    // meanwhile, and cannot_write when its status could not be read.
    std::optional<WriteFailure> still_as_read();

  private:
    friend Expected<MapInput, ReadFailure> read_input(const std::string& name, Operation operation,
                                                      InputWatch watch);
    explicit MapInput(ByteBuffer start) : start_(std::move(start)) {}

    ByteBuffer start_;
    std::unique_ptr<InputFile> file_;  // open until the last check
    std::optional<BodyReader> body_;
};

Expected<MapInput, ReadFailure> read_input(const std::string& name, Operation operation,
                                           InputWatch watch);

}  // namespace mapcomp
