// The element's rate settings: a rate the stream cannot carry is coded at
// the nearest one it can, and a warning on the bus says which.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "element_harness.h"
#include "support/signals.h"

namespace {

using gsttest::ElementRun;
using gsttest::Frame;
using gsttest::Input;

TEST(GstSettings, RateOutsideTheRangeIsCodedAtItsEndWithAWarning) {
    struct Case {
        const char *properties;
        const char *warning; // empty: none
        double kbps;         // what the stream is coded at
    };
    const Case cases[] = {
        {"bitrate=1000",
         "a bit rate of 1 kbit/s is less than 2 channels at 48000 Hz can carry; the valid range "
         "there is 16 to 576 kbit/s; coding at 16 kbit/s",
         16},
        {"bitrate=4000000 profile=hev2",
         "a bit rate of 4000 kbit/s is more than 2 channels at 48000 Hz can carry; the valid "
         "range there is 8 to 144 kbit/s; coding at 144 kbit/s",
         144},
        {"bitrate=96000", "", 96},
    };
    const int rate = 48000, seconds = 3;
    const std::vector<double> pcm = testsig::interleave(
        {testsig::noise(rate * seconds, 6000.0, 1), testsig::noise(rate * seconds, 6000.0, 2)});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.properties);
        ElementRun run(c.properties);
        run.start(Input{});
        ASSERT_EQ(run.push(pcm, 0), GST_FLOW_OK);
        run.eos();
        const std::vector<std::string> warnings = run.messages(GST_MESSAGE_WARNING);
        if (*c.warning) {
            ASSERT_EQ(warnings.size(), 1u);
            EXPECT_EQ(warnings[0].substr(0, std::string(c.warning).size()), c.warning);
        } else {
            EXPECT_TRUE(warnings.empty()) << warnings[0];
        }
        size_t bytes = 0;
        for (const Frame &f : run.take()) bytes += f.bytes.size();
        EXPECT_NEAR(bytes * 8.0 / seconds / 1000.0, c.kbps, c.kbps * 0.15);
    }
}

} // namespace
