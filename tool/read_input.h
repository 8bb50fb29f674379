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

// A map taken in by the shared read rules (core/read_rules.h). To compress, it is read whole
// and closed at once. To decompress, only its header is read first: the body stays in the file
// and is read in pieces through body() while it is restored, so memory does not grow with the
// map; the file stays open until close().
class MapInput {
  public:
    // The whole map, or its header (all of it, if shorter) when the body is read in pieces.
    std::span<const std::uint8_t> bytes() const { return start_.bytes(); }
    // The body, read in pieces from the file; null when the map was read whole.
    const BodyReader* body() const { return body_ ? &*body_ : nullptr; }
    // Once every piece is read: false when the system reports an error on closing.
    bool close();

  private:
    friend Expected<MapInput, ReadFailure> read_input(const std::string& name, Operation operation);
    explicit MapInput(ByteBuffer start) : start_(std::move(start)) {}

    ByteBuffer start_;
    std::unique_ptr<InputFile> file_;  // open while the body is read in pieces
    std::optional<BodyReader> body_;
};

Expected<MapInput, ReadFailure> read_input(const std::string& name, Operation operation);

}  // namespace mapcomp
