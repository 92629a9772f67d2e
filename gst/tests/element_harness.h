// The nuboenc element of this build between a GstHarness source and sink:
// PCM buffers in, the coded buffers with their timestamps, durations and
// clipping out, and FFmpeg's decoder over what came out.
#pragma once

#include <gst/check/gstharness.h>
#include <gst/gst.h>

#include <cstdint>
#include <string>
#include <vector>

#include "support/aac_decoder.h"

namespace gsttest {

// Loads the plugin of this build into the process (once).
void loadPlugin();

// The raw audio handed to the element.
struct Input {
    std::string format = "F32LE"; // S16LE, S32LE or F32LE
    int rate = 48000;
    int channels = 2;
    // GStreamer channel mask; 0 leaves it out (the default positions of one
    // and two channels), unless `unpositioned` writes channel-mask=0.
    uint64_t mask = 0;
    bool unpositioned = false;

    std::string caps() const;
};

// One coded buffer as the element pushed it.
struct Frame {
    std::vector<uint8_t> bytes;
    GstClockTime pts = GST_CLOCK_TIME_NONE;
    GstClockTime duration = GST_CLOCK_TIME_NONE;
    uint64_t clipStart = 0, clipEnd = 0; // samples, from the clipping meta
    bool discont = false;
};

// What the element's buffers decode to.
struct Decoded {
    refdec::Decoded raw;                 // every decoded sample
    uint64_t clipStart = 0;              // samples the clipping metas drop at the start
    uint64_t clipEnd = 0;                // and at the end
    std::vector<std::vector<float>> pcm; // per channel, after the clipping
    size_t length() const { return pcm.empty() ? 0 : pcm[0].size(); }
};

class ElementRun {
public:
    // `properties`: "profile=he bitrate=48000" (also the base class's, such
    // as perfect-timestamp=true); `downstream`: the caps the harness's sink
    // accepts; `parser`: an element (such as "aacparse") between the element
    // and the sink, whose output the run then takes.
    explicit ElementRun(const std::string &properties = "",
                        const std::string &downstream = "audio/mpeg, mpegversion=(int)4",
                        const std::string &parser = "");
    ~ElementRun();
    ElementRun(const ElementRun &) = delete;
    ElementRun &operator=(const ElementRun &) = delete;

    // Sends stream-start, the caps and a segment from 0.
    void start(const Input &input);
    // Sends new caps mid-stream (the samples that follow are in them).
    void renegotiate(const Input &input);
    // Pushes interleaved samples on the 16-bit scale (full scale 32768) in
    // buffers of `block` samples per channel, the first at `pts`.
    GstFlowReturn push(const std::vector<double> &interleaved, GstClockTime pts, int block = 1024);
    // Ends the stream: the element drains.
    void eos();
    // A flushing seek: flush-start, flush-stop, and a segment from `start`.
    void flush(GstClockTime start);

    // The coded buffers pushed so far (taken out of the harness).
    std::vector<Frame> take();
    // The caps of the element's source pad (null before negotiation);
    // unreffed by the run.
    GstCaps *outputCaps();
    // The codec_data of the output caps, empty for ADTS and LOAS.
    std::vector<uint8_t> codecData();
    bool adts();
    // The stream-format of the output caps, empty before negotiation.
    std::string streamFormat();
    // The warning or error messages posted so far: each one's text, then
    // its debug text in brackets.
    std::vector<std::string> messages(GstMessageType type);

    GstElement *element() const { return element_; }
    GstHarness *harness() const { return h_; }

private:
    GstHarness *h_ = nullptr;
    GstElement *element_ = nullptr;
    // What the bus is set on: the element, or the bin of it and the parser.
    GstElement *top_ = nullptr;
    GstBus *bus_ = nullptr;
    GstCaps *caps_ = nullptr;
    Input input_;
    std::vector<std::string> warnings_, errors_;
};

// Decodes frames with FFmpeg (raw data blocks with `codecData`, ADTS when it
// is empty; LOAS frames with the "aac_latm" decoder) and applies the
// clipping the frames carry.
Decoded decode(const std::vector<Frame> &frames, const std::vector<uint8_t> &codecData, int rate,
               int channels, const char *decoder = "aac");

// The power of `frequency` in x[first, last) (Goertzel), per sample.
double tonePower(const std::vector<float> &x, double frequency, double rate, size_t first,
                 size_t last);

// Channel `c` of an interleaved signal.
std::vector<double> channelOf(const std::vector<double> &interleaved, int channels, int c);

} // namespace gsttest
