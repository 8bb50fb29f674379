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

#include "core/byte_buffer.h"
#include "core/expected.h"
#include "messages/outcomes.h"
#include "tool/platform/platform.h"
#include "tool/platform/threads.h"

namespace mapcomp {

// Writes `bytes` as the whole content of `name`.
Expected<Replaced, WriteFailure> replace_file(const std::string& name,
                                              std::span<const std::uint8_t> bytes);

// The output of a decompression, written to a temporary file beside the target by a second
// thread while decoding goes on, through a few fixed buffers, so that decoding and the disk
// overlap and memory stays bounded. Never for an output written directly: a device or a FIFO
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

    // The next piece of the output, in order, on the decoding thread.
    void take(std::span<const std::uint8_t> piece);
    // Once decoding has succeeded: waits for the last writes, then moves the file into place.
    Expected<Replaced, WriteFailure> finish();

    // Each buffer is written with one call; a few of them let decoding run ahead of the disk.
    static constexpr std::size_t BUFFER_SIZE = std::size_t{4} << 20;
    static constexpr std::size_t BUFFERS = 3;

  private:
    struct Buffer {
        std::optional<ByteBuffer> bytes;  // allocated when first needed
        std::size_t used = 0;
    };

    void begin();
    Buffer* buffer_to_fill();
    void write_unbuffered(std::span<const std::uint8_t> piece);
    void hand_over();
    void write_buffers();
    void write(Buffer& buffer);
    void stop_writer();

    std::string name_;
    OutputKind kind_;
    bool begun_ = false;
    std::optional<Replacement> replacement_;
    std::optional<WriteFailure> failed_to_begin_;
    std::array<Buffer, BUFFERS> buffers_;
    // Buffers are filled and written in turn: number k is buffers_[k % BUFFERS]. The decoding
    // thread fills buffer `handed_over_` while the writer works through those before it.
    Monitor monitor_;
    std::size_t handed_over_ = 0;  // guarded by monitor_
    std::size_t written_ = 0;      // guarded by monitor_
    bool closing_ = false;         // guarded by monitor_
    bool filling_ = false;         // the decoding thread's own
    // Nothing more is worth writing: a write failed, or the output is being abandoned.
    std::atomic<bool> discarding_{false};
    std::unique_ptr<Worker> writer_;
};

}  // namespace mapcomp
