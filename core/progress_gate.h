#pragma once

// How far a conversion has got, and passing that on to a front end without flooding it.

#include <algorithm>
#include <cstdint>
#include <functional>

namespace mapcomp {

// How far a conversion has got: bytes of the body done out of the body's whole size (the body
// read when compressing, the body restored when decompressing).
struct Progress {
    std::uint64_t done;
    std::uint64_t total;
};

// Passes progress on a bounded number of times per map, never going back, and always at the end;
// and the front end's wish to stop, which holds once it has been said.
class ProgressGate {
  public:
    static constexpr std::uint64_t STEPS = 200;

    ProgressGate(const std::function<void(Progress)>& progress,
                 const std::function<bool()>& cancelled, std::uint64_t total)
        : progress_(progress),
          cancelled_(cancelled),
          total_(total),
          step_(std::max<std::uint64_t>(1, total / STEPS)) {}

    void report(std::uint64_t done) {
        if (!progress_ || done < next_ || (reported_ && done <= last_)) {
            return;
        }
        progress_(Progress{done, total_});
        reported_ = true;
        last_ = done;
        next_ = done == total_ ? done + 1 : std::min(done + step_, total_);
    }

    // Asks the observer; true from the first time it wants the conversion stopped.
    bool stopping() {
        if (!stopped_ && cancelled_) {
            stopped_ = cancelled_();
        }
        return stopped_;
    }

    // Whether the conversion was stopped, without asking again.
    bool stopped() const { return stopped_; }

  private:
    const std::function<void(Progress)>& progress_;
    const std::function<bool()>& cancelled_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t next_ = 0;
    std::uint64_t last_ = 0;
    bool reported_ = false;
    bool stopped_ = false;
};

}  // namespace mapcomp
