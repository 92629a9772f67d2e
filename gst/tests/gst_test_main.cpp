// The element's buffer-level tests: GStreamer set up once for the process,
// with the plugin of this build loaded from its file.
#include <gst/gst.h>
#include <gtest/gtest.h>

int main(int argc, char **argv) {
    gst_init(&argc, &argv);
    ::testing::InitGoogleTest(&argc, argv);
    const int status = RUN_ALL_TESTS();
    gst_deinit();
    return status;
}
