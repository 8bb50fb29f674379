#pragma once

// Writing the output file: whole, or in pieces while a map is still being decompressed. Either
// way the target is never half-written: a regular file (or a new name) is written to a temporary
// file beside it and moved over it only once complete and on disk; a device or a FIFO is written
// directly, and only with a whole output.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/expected.h"
#include "messages/outcomes.h"
#include "tool/platform/platform.h"
#include "tool/platform/threads.h"

namespace mapcomp {

// Writes `bytes` as the whole content of `name`.
Expected<Replaced, WriteFailure> replace_file(const std::string& name,
                                              std::span<const std::uint8_t> bytes);

// The output of a decompression, written to a temporary file beside the target by a second
// thread while decoding goes on, so that decoding and the disk overlap. The pieces are written
// where the decoder left them, never copied: the decoder reuses a piece's memory only once
// await() says it has been written. Never for an output written directly: a device or a FIFO
// cannot take back a part of a body that then turns out not to be good.
//
// Nothing is decided while decoding: a temporary file that cannot be made, or a disk that fills
// up, only makes the rest of the output be discarded, so that decoding still runs to its end and
// says whether the body was good. finish() then reports what went wrong with the output; an
// output destroyed without finish() (a body that was not good) leaves no file behind.
class StreamedOutput {
  public:
    // `kind` is what output_kind said of `name` before decoding began; an unknown one is refused.
    StreamedOutput(std::string name, OutputKind kind);
    ~StreamedOutput();
    StreamedOutput(const StreamedOutput&) = delete;
    StreamedOutput& operator=(const StreamedOutput&) = delete;

    // The next piece of the output, in order, on the decoding thread. Its bytes must stay as they
    // are until await() has covered it.
    void take(std::span<const std::uint8_t> piece);
    // Returns once the first `count` pieces taken are written (or discarded).
    void await(std::size_t count);
    // Once decoding has succeeded: waits for the last writes, then moves the file into place.
    Expected<Replaced, WriteFailure> finish();

    // Pieces waiting for the writer at most; the decoder waits when it is this far ahead.
    static constexpr std::size_t QUEUE_LENGTH = 16;

  private:
    void begin();
    void write_queued();
    void write(std::span<const std::uint8_t> piece);
    void stop_writer();

    std::string name_;
    OutputKind kind_;
    bool begun_ = false;
    std::optional<Replacement> replacement_;
    std::optional<WriteFailure> failed_to_begin_;
    // Piece k waits in queue_[k % QUEUE_LENGTH] until the writer has written it.
    Monitor monitor_;
    std::array<std::span<const std::uint8_t>, QUEUE_LENGTH> queue_;  // guarded by monitor_
    std::size_t taken_ = 0;                                          // guarded by monitor_
    std::size_t written_ = 0;                                        // guarded by monitor_
    bool closing_ = false;                                           // guarded by monitor_
    // Nothing more is worth writing: a write failed, or the output is being abandoned.
    std::atomic<bool> discarding_{false};
    std::unique_ptr<Worker> writer_;
};

}  // namespace mapcomp
