// The nuboenc plugin: registers its one element.
#include <gst/gst.h>

#include "gstnuboenc.h"

// GStreamer calls this as it loads the plugin; FALSE from the registration makes the load fail.
static gboolean pluginInit(GstPlugin *plugin) {
    return GST_ELEMENT_REGISTER(nuboenc, plugin);
}

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, nuboenc,
                  "AAC encoder built on the nuboenc library", pluginInit, NUBOENC_VERSION,
                  "unknown", "nuboenc", "nuboenc")
