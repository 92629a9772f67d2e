// The element's buffer-level tests: GStreamer set up once for the process,
// with the plugin of this build loaded from its file. Listing the tests (as
// the build does to discover them) leaves GStreamer and its registry alone.
#include <gst/gst.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (::testing::GTEST_FLAG(list_tests)) return RUN_ALL_TESTS();
    gst_init(&argc, &argv);
    const int status = RUN_ALL_TESTS();
    gst_deinit();
    return status;
}
