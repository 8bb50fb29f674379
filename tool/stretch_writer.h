#pragma once

// Writing a restored map on a second thread while the next stretch of it is decoded: a one-slot
// hand-off. The decoder hands a full stretch over and gets back the one handed over before, once
// it is written; so at any moment one stretch is being written and one filled, and neither side
// counts anything. The bytes are written where the decoder left them, never copied.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>

#include "core/restore.h"
#include "tool/platform/threads.h"

namespace mapcomp {

class StretchWriter {
  public:
    explicit StretchWriter(std::function<void(std::span<const std::uint8_t>)> write);
    // Waits for the stretch being written.
    ~StretchWriter();
    StretchWriter(const StretchWriter&) = delete;
    StretchWriter& operator=(const StretchWriter&) = delete;

    // Takes `full` to write and gives back the stretch it took before, once that is written (a
    // blank the first time). With no second thread to be had, writes `full` here and now and
    // gives it back.
    EmptyStretch write(FullStretch full);

  private:
    void write_in_turn();

    std::function<void(std::span<const std::uint8_t>)> write_;
    Monitor monitor_;
    std::optional<FullStretch> in_hand_;  // taken and not written yet; guarded by monitor_
    std::optional<EmptyStretch> done_;    // written, not given back yet; guarded by monitor_
    bool closing_ = false;                // guarded by monitor_
    std::unique_ptr<Worker> worker_;
};

}  // namespace mapcomp
