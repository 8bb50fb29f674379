#include "messages/messages.h"

#include <gtest/gtest.h>

namespace mapcomp {
namespace {

TEST(WorkingLine, CountsSecondsThenMinutesWithTwoDigitSeconds) {
    struct Case {
        Operation operation;
        unsigned seconds;
        const char* text;
    };
    const Case cases[] = {
        {Operation::compress, 1, "Compressing level1.map... 1 s"},
        {Operation::compress, 59, "Compressing level1.map... 59 s"},
        {Operation::decompress, 60, "Decompressing level1.map... 1 min 00 s"},
        {Operation::compress, 185, "Compressing level1.map... 3 min 05 s"},
        {Operation::compress, 3600, "Compressing level1.map... 60 min 00 s"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(message::working(c.operation, "level1.map", c.seconds), c.text);
    }
}

}  // namespace
}  // namespace mapcomp
