#include "messages/time_left.h"

#include <algorithm>
#include <cmath>

namespace mapcomp {
namespace {

// Before this, the rate is mostly start-up and the figure would swing wildly.
constexpr double MIN_SECONDS = 3.0;
constexpr unsigned MIN_PERCENT = 2;
// How quickly the figure follows a changed rate: after this many seconds, a new rate has about
// two thirds of its weight.
constexpr double SMOOTHING_SECONDS = 4.0;
// A figure beyond this says only that the rate is not known yet; it is not shown.
constexpr double MAX_SECONDS = 100.0 * 3600.0;

// Seconds left at the moment `done` was reached, if the rate so far holds.
double left_at_rate_so_far(std::uint64_t done, std::uint64_t total, double elapsed) {
    return elapsed * static_cast<double>(total - done) / static_cast<double>(done);
}

}  // namespace

unsigned percent_done(std::uint64_t done, std::uint64_t total) {
    if (done >= total) {
        return 100;
    }
    // Long division, one decimal digit at a time, so 100 * done never has to fit in 64 bits:
    // ten times `rest` is `digit` totals plus `next`, kept below `total` all the way.
    unsigned percent = 0;
    std::uint64_t rest = done;
    for (int place = 0; place < 2; ++place) {
        unsigned digit = 0;
        std::uint64_t next = 0;
        for (int add = 0; add < 10; ++add) {
            if (rest >= total - next) {
                next = rest - (total - next);
                ++digit;
            } else {
                next += rest;
            }
        }
        percent = percent * 10 + digit;
        rest = next;
    }
    return percent;
}

unsigned percent_shown(std::uint64_t done, std::uint64_t total) {
    return std::min(percent_done(done, total), 99U);
}

std::optional<unsigned> TimeLeft::update(std::uint64_t done, std::uint64_t total,
                                         double elapsed_seconds) {
    if (done >= total) {
        return 0;
    }
    if (done == 0) {
        return std::nullopt;  // no rate to go on
    }
    if (done != seen_done_) {
        // Progress comes in steps: the rate is measured at the moment a step arrives.
        const double now = std::max(elapsed_seconds, seen_at_);
        const double fresh = left_at_rate_so_far(done, total, now);
        if (left_at_seen_) {
            const double counted_down = std::max(*left_at_seen_ - (now - seen_at_), 0.0);
            const double weight = 1.0 - std::exp(-(now - seen_at_) / SMOOTHING_SECONDS);
            left_at_seen_ = counted_down + weight * (fresh - counted_down);
        } else if (now >= MIN_SECONDS && percent_done(done, total) >= MIN_PERCENT) {
            left_at_seen_ = fresh;
        }
        seen_done_ = done;
        seen_at_ = now;
    } else if (!left_at_seen_ && seen_at_ > 0 && elapsed_seconds >= MIN_SECONDS &&
               percent_done(done, total) >= MIN_PERCENT) {
        // Enough time has passed since the last step arrived.
        left_at_seen_ = left_at_rate_so_far(done, total, seen_at_);
    }
    if (!left_at_seen_) {
        return std::nullopt;
    }
    const double left = *left_at_seen_ - std::max(elapsed_seconds - seen_at_, 0.0);
    if (left > MAX_SECONDS) {
        return std::nullopt;
    }
    return static_cast<unsigned>(std::lround(std::max(left, 0.0)));
}

}  // namespace mapcomp
