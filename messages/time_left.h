#pragma once

// How far a conversion is and how long it has left, from the bytes done so far. Pure arithmetic,
// shared by every front end so they all show the same figures.

#include <cstdint>
#include <optional>

namespace mapcomp {

// Whole percent done, rounded down: 100 only once everything is done.
unsigned percent_done(std::uint64_t done, std::uint64_t total);

// The percent a status shows. The last step of the body comes before the conversion is over (a
// compressed frame is still read back, restored bytes still written or handed out), which takes
// seconds on a large map or a slow machine: a status never claims 100 % while work remains.
unsigned percent_shown(std::uint64_t done, std::uint64_t total);

// The seconds a conversion has left, from the rate so far. Feed it the latest progress whenever
// there is some and whenever the figure is shown; call after call the figure counts down, and a
// new report of progress moves it smoothly towards what that report says rather than jumping.
class TimeLeft {
  public:
    // `elapsed_seconds` counts from the start of the conversion. Nothing comes back until there
    // is enough to go on: a few seconds and a few percent in.
    std::optional<unsigned> update(std::uint64_t done, std::uint64_t total, double elapsed_seconds);

  private:
    std::uint64_t seen_done_ = 0;         // the progress last reported
    double seen_at_ = 0;                  // when it was first seen
    std::optional<double> left_at_seen_;  // the smoothed seconds left at that moment
};

}  // namespace mapcomp
