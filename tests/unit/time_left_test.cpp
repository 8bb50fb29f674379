#include "messages/time_left.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

namespace mapcomp {
namespace {

constexpr std::uint64_t MAX = std::numeric_limits<std::uint64_t>::max();

TEST(PercentDone, RoundsDownAndReachesAHundredOnlyWhenDone) {
    struct Case {
        std::uint64_t done;
        std::uint64_t total;
        unsigned percent;
    };
    const Case cases[] = {
        {0, 1000, 0},
        {9, 1000, 0},
        {10, 1000, 1},
        {429, 1000, 42},
        {999, 1000, 99},
        {1000, 1000, 100},
        {0, 0, 100},  // an empty body is done at once
        {2147483646, 2147483647, 99},
        {MAX - 1, MAX, 99},             // 100 * done does not fit in 64 bits
        {MAX / 2, MAX, 49},             // just under a half
        {MAX / 100 * 42 + 6, MAX, 41},  // 42 % of it is ...678.3
        {MAX / 100 * 42 + 7, MAX, 42},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(percent_done(c.done, c.total), c.percent) << c.done << " of " << c.total;
    }
}

TEST(PercentShown, StopsAt99UntilTheConversionIsOver) {
    EXPECT_EQ(percent_shown(0, 1000), 0U);
    EXPECT_EQ(percent_shown(429, 1000), 42U);
    EXPECT_EQ(percent_shown(999, 1000), 99U);
    EXPECT_EQ(percent_shown(1000, 1000), 99U);  // the body is done, the conversion is not
    EXPECT_EQ(percent_shown(0, 0), 99U);
}

TEST(TimeLeft, HoldsBackUntilAFewSecondsAndAFewPercentIn) {
    struct Case {
        std::uint64_t done;
        double elapsed;
        std::optional<unsigned> left;
    };
    const Case cases[] = {
        {0, 10.0, std::nullopt},
        {1, 10.0, std::nullopt},  // 1 % after 10 s
        {50, 2.9, std::nullopt},  // half done, but too early to trust the rate
        {2, 3.0, 147},            // 3 s for 2 %: 98 % more takes 147 s
        {50, 4.0, 4},
        {3, 1.0e6, std::nullopt},  // over a hundred hours: not a figure to show
        {1000, 0.5, 0},            // done
    };
    for (const Case& c : cases) {
        TimeLeft estimate;
        EXPECT_EQ(estimate.update(c.done, 1000 / 10, c.elapsed), c.left)
            << c.done << " % at " << c.elapsed << " s";
    }
}

// The page asks for the figure only as progress arrives, so the hold-back is measured at the
// moment each step arrives: the figure comes with the first step that is both a few seconds and
// a few percent in, not with the step after it.
TEST(TimeLeft, AppearsWithTheFirstStepFarEnoughIn) {
    TimeLeft estimate;
    EXPECT_EQ(estimate.update(10, 1000, 1.0), std::nullopt);  // 1 %
    EXPECT_EQ(estimate.update(20, 1000, 2.0), std::nullopt);  // 2 %, but only 2 s in
    EXPECT_EQ(estimate.update(40, 1000, 4.0), 96U);           // 4 s for 4 %: 96 s for the rest
    EXPECT_EQ(estimate.update(80, 1000, 8.0), 92U);

    // A step that arrives too early is measured at the moment it arrived, once the figure is
    // asked for late enough: 10 % in 1 s leaves 9 s from then, so 7 s at 3 s.
    TimeLeft later;
    EXPECT_EQ(later.update(10, 100, 1.0), std::nullopt);
    EXPECT_EQ(later.update(10, 100, 3.0), 7U);
}

// A conversion at 10 bytes a second out of 1000, reported in steps of `step` bytes, with the
// figure asked for each whole second as the terminal does.
std::vector<std::optional<unsigned>> figures_at_steady_rate(std::uint64_t step) {
    TimeLeft estimate;
    std::vector<std::optional<unsigned>> shown;
    std::uint64_t reported = 0;
    for (int tenth = 1; tenth <= 1000; ++tenth) {
        const double now = tenth / 10.0;
        const auto done = static_cast<std::uint64_t>(tenth);  // 10 bytes a second
        if (done / step * step > reported) {
            reported = done / step * step;
            estimate.update(reported, 1000, now);
        }
        if (tenth % 10 == 0) {
            shown.push_back(estimate.update(reported, 1000, now));
        }
    }
    return shown;
}

TEST(TimeLeft, CountsDownSecondBySecondAtASteadyRate) {
    // Small steps, as for a small map, and steps five seconds apart, as for the largest.
    for (const std::uint64_t step : {std::uint64_t{2}, std::uint64_t{50}}) {
        const std::vector<std::optional<unsigned>> shown = figures_at_steady_rate(step);
        std::optional<unsigned> previous;
        for (std::size_t second = 1; second <= shown.size(); ++second) {
            const std::optional<unsigned> figure = shown[second - 1];
            if (second < 3 || second * 10 < step) {  // too early, or nothing reported yet
                EXPECT_EQ(figure, std::nullopt) << "at " << second << " s, step " << step;
                continue;
            }
            ASSERT_TRUE(figure.has_value()) << "at " << second << " s, step " << step;
            const int truth = 100 - static_cast<int>(second);
            EXPECT_NEAR(static_cast<int>(*figure), truth, 1) << "at " << second << " s";
            if (previous) {
                EXPECT_LE(*figure, *previous) << "went up at " << second << " s, step " << step;
            }
            previous = figure;
        }
        EXPECT_EQ(shown.back(), 0U);
    }
}

TEST(TimeLeft, MovesTowardsANewRateWithoutJumping) {
    TimeLeft estimate;
    // 10 bytes a second for 20 s: 80 s left.
    for (int second = 1; second <= 20; ++second) {
        estimate.update(static_cast<std::uint64_t>(second) * 10, 1000, second);
    }
    const std::optional<unsigned> before = estimate.update(200, 1000, 20.0);
    ASSERT_EQ(before, 80U);
    // Then a part that goes ten times as fast: at that pace, 400 bytes are left by 21 s, which
    // the rate so far puts at 14 s. The figure heads there, not all at once.
    const std::optional<unsigned> after_burst = estimate.update(600, 1000, 21.0);
    ASSERT_TRUE(after_burst.has_value());
    EXPECT_LT(*after_burst, 79U);
    EXPECT_GT(*after_burst, 79U - (79U - 14U) / 2);
    // Back at the old rate, the figure settles on what the rate so far says.
    std::optional<unsigned> settled;
    for (int second = 22; second <= 40; ++second) {
        settled = estimate.update(600 + static_cast<std::uint64_t>(second - 21) * 10, 1000, second);
    }
    // 790 done at 40 s: 40 * 210 / 790 = 10.6 s.
    ASSERT_TRUE(settled.has_value());
    EXPECT_NEAR(static_cast<int>(*settled), 11, 2);
}

TEST(TimeLeft, AFinishingMapHasNoTimeLeft) {
    TimeLeft estimate;
    for (int second = 1; second <= 10; ++second) {
        estimate.update(static_cast<std::uint64_t>(second) * 9, 100, second);
    }
    EXPECT_EQ(estimate.update(100, 100, 10.5), 0U);
    EXPECT_EQ(estimate.update(100, 100, 11.0), 0U);
}

}  // namespace
}  // namespace mapcomp
