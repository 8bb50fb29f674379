#pragma once

// The writer's side of the restore's exchange (core/restore.h), on a second thread: it writes
// the newest stretch while the next one is decoded. It holds one stretch at a time: taking the
// newest waits until the one before is written, and gives that one back. The bytes are written
// where the decoder left them, never copied.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/restore.h"
#include "tool/output_file.h"
#include "tool/platform/threads.h"

namespace mapcomp {

class StretchWriter {
  public:
    // Writes into `output`, which nothing else touches until the writer is gone. The writer
    // begins it here, on the thread that makes it, before any decoding: every system call on the
    // output's name then comes from that one thread (strace counts a fault's `when` per thread),
    // and the writer's thread only appends.
    explicit StretchWriter(OutputFile& output);
    // Writes with `write` instead, on the writer's thread.
    explicit StretchWriter(std::function<void(std::span<const std::uint8_t>)> write);
    // Waits for the stretch being written.
    ~StretchWriter();
    StretchWriter(const StretchWriter&) = delete;
    StretchWriter& operator=(const StretchWriter&) = delete;

    // Takes ownership of `newest` to write and gives back the stretch taken before, once that is
    // written (a blank the first time). With no second thread to be had, writes `newest` here
    // and now and gives it back.
    Stretch take(Stretch newest);

  private:
    void write_in_turn();

    std::function<void(std::span<const std::uint8_t>)> write_;
    Monitor monitor_;
    std::optional<Stretch> in_hand_;  // taken and not written yet; guarded by monitor_
    Stretch written_;                 // written, not given back yet; guarded by monitor_
    bool closing_ = false;            // guarded by monitor_
    std::unique_ptr<Worker> worker_;
};

}  // namespace mapcomp
