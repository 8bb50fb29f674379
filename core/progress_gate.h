#pragma once

// Passing a conversion's progress on to its observer without flooding it.

#include <algorithm>
#include <cstdint>

#include "core/convert.h"

namespace mapcomp {

// Passes progress on a bounded number of times per map, never going back, and always at the end;
// and the observer's wish to stop, which holds once it has been said.
class ProgressGate {
  public:
    static constexpr std::uint64_t STEPS = 200;

    ProgressGate(const ConvertObserver& observer, std::uint64_t total)
        : observer_(observer), total_(total), step_(std::max<std::uint64_t>(1, total / STEPS)) {}

    void report(std::uint64_t done) {
        if (!observer_.progress || done < next_ || (reported_ && done <= last_)) {
            return;
        }
        observer_.progress(Progress{done, total_});
        reported_ = true;
        last_ = done;
        next_ = done == total_ ? done + 1 : std::min(done + step_, total_);
    }

    // Asks the observer; true from the first time it wants the conversion stopped.
    bool stopping() {
        if (!stopped_ && observer_.cancelled) {
            stopped_ = observer_.cancelled();
        }
        return stopped_;
    }

    // Whether the conversion was stopped, without asking again.
    bool stopped() const { return stopped_; }

  private:
    const ConvertObserver& observer_;
    std::uint64_t total_;
    std::uint64_t step_;
    std::uint64_t next_ = 0;
    std::uint64_t last_ = 0;
    bool reported_ = false;
    bool stopped_ = false;
};

}  // namespace mapcomp
