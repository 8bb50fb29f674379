/*
 * Compares progress texts with exact expected strings, row by row from a table. The first test
 * covers the percentage and the time estimate on their own; the second puts the verb and map name
 * in front and expects the same status wording after them.
 */
#include "tool/messages.h"

#include <gtest/gtest.h>

#include <optional>

namespace mapcomp {
namespace {

TEST(StatusText, ShowsThePercentThenTheTimeLeftRoundedForPeople) {
    struct Case {
        unsigned percent;
        std::optional<unsigned> seconds_left;
        const char* text;
    };
    // The units change at 60 s and at 3600 s, and the smaller unit is padded to two digits. From
    // an hour up the seconds are dropped, not rounded: 7530 s is 2 h 5 min 30 s and shows as 2 h
    // 05 min. Hours don't roll over into days.
    const Case cases[] = {
        {0, std::nullopt, "0 %"},
        {1, std::nullopt, "1 %"},
        {42, 70, "42 %, about 1 min 10 s left"},
        {99, 0, "99 %, about 1 s left"},  // work remains, so never "0 s"
        {99, 1, "99 %, about 1 s left"},
        {100, std::nullopt, "100 %"},
        {100, 0, "100 %"},   // nothing left to estimate
        {100, 30, "100 %"},  // even if the estimate lags behind
        {3, 45, "3 %, about 45 s left"},
        {3, 59, "3 %, about 59 s left"},
        {3, 60, "3 %, about 1 min 00 s left"},
        {3, 61, "3 %, about 1 min 01 s left"},
        {3, 3599, "3 %, about 59 min 59 s left"},
        {3, 3600, "3 %, about 1 h 00 min left"},
        {3, 7530, "3 %, about 2 h 05 min left"},
        {3, 36 * 3600 + 59 * 60 + 59, "3 %, about 36 h 59 min left"},
    };
    for (const Case& c : cases) {
        // A missing estimate prints as 0 s in the failure text, so the 100 % rows with no estimate
        // and with 0 look alike there.
        EXPECT_EQ(message::status_text(c.percent, c.seconds_left), c.text)
            << c.percent << " %, " << c.seconds_left.value_or(0) << " s";
    }
}

TEST(WorkingLine, NamesTheVerbAndTheMapBeforeTheStatusText) {
    struct Case {
        Operation operation;
        unsigned percent;
        std::optional<unsigned> seconds_left;
        const char* text;
    };
    const Case cases[] = {
        {Operation::compress, 3, std::nullopt, "Compressing level1.map... 3 %"},
        {Operation::compress, 42, 70, "Compressing level1.map... 42 %, about 1 min 10 s left"},
        {Operation::decompress, 0, std::nullopt, "Decompressing level1.map... 0 %"},
        {Operation::decompress, 97, 5, "Decompressing level1.map... 97 %, about 5 s left"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message::working(c.operation, "level1.map", c.percent, c.seconds_left), c.text);
    }
}

}  // namespace
}  // namespace mapcomp
