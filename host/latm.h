// LATM, the multiplex of MPEG-4 Audio for broadcast and RTP, for one AAC or
// HE-AAC stream: each access unit (a raw data block as the library codes it)
// goes into an AudioMuxElement with one program and one layer, its
// StreamMuxConfig carrying the stream's AudioSpecificConfig.
//
// - LOAS: an AudioSyncStream of such elements, each behind an 11-bit sync
//   word and a 13-bit length, the configuration in band (MPEG-2 transport
//   streams of DVB and ATSC; FFmpeg's "loas" format, GStreamer's
//   stream-format=loas).
// - LATM with the configuration in band: the AudioMuxElements alone, as RTP
//   carries them with cpresent=1 (RFC 6416, MP4A-LATM).
// - LATM with the configuration out of band: AudioMuxElement(0), whose
//   StreamMuxConfig the session description carries as its hexadecimal
//   "config" parameter, with cpresent=0.
//
// A frame is written into the caller's buffer; nothing is allocated after
// construction. A host that codes raw frames (NUBOENC_OUTPUT_RAW):
//
//   const std::vector<uint8_t> asc = host::containerConfiguration(
//       type, rate, plan, encoder.decoderSpecificInfo());
//   const int every = host::defaultLatmConfigInterval(rate, encoder.timing().frameSamples);
//   host::LatmWriter loas(host::LatmFraming::Loas, asc, every);
//   std::vector<uint8_t> raw(encoder.outputBytes()), out(loas.maxFrameBytes(raw.size()));
//   int n = encoder.encode(pcm, frames, raw.data(), raw.size());
//   if (n > 0) n = loas.write(raw.data(), n, out.data(), out.size()); // kTooLong: > 8191
//   ... after a discontinuity: loas.restart();
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace host {

// The bits the fields of an AudioSpecificConfig take, without the zero bits
// that pad it to whole bytes: LATM carries it inline, and what follows it
// starts on the next bit. Reads the object types of AAC (with their program
// config element) and the explicit and backward-compatible signalling of
// band replication and parametric stereo; throws std::invalid_argument for
// a configuration it cannot read, or one with more than padding after it.
size_t audioSpecificConfigBits(const std::vector<uint8_t> &config);

enum class LatmFraming {
    Loas,     // AudioSyncStream around AudioMuxElement(1)
    InBand,   // AudioMuxElement(1): RTP with cpresent=1, .latm files
    OutOfBand // AudioMuxElement(0): RTP with cpresent=0
};

// The largest AudioMuxElement an AudioSyncStream can carry (its 13-bit
// length), and the bytes of the sync word and length before it.
constexpr size_t kLoasMaxElementBytes = 8191;
constexpr size_t kLoasHeaderBytes = 3;

// Frames between StreamMuxConfigs when the host gives none: the most whose
// span is at most half a second (the longest a receiver joining mid-stream
// should wait), at least 1. 21 for 1024-sample frames at 44.1 kHz, 10 for
// HE-AAC's 2048 at 44.1 kHz, 3 for 1024 at 8 kHz.
int defaultLatmConfigInterval(uint32_t sampleRate, int frameSamples);

class LatmWriter {
public:
    // Outcomes of write() other than a byte count.
    static constexpr int kTooLong = -1; // a LOAS element would exceed 8191 bytes
    static constexpr int kNoRoom = -2;  // the caller's buffer is too small

    // `audioSpecificConfig` describes the stream (the library's, or the
    // host's with a program config element); `configInterval` is the number
    // of frames from one StreamMuxConfig to the next in band (1: in every
    // frame; the first frame always carries one; ignored out of band).
    // Throws std::invalid_argument for a configuration audioSpecificConfigBits
    // cannot read or an interval below 1.
    LatmWriter(LatmFraming framing, const std::vector<uint8_t> &audioSpecificConfig,
               int configInterval);

    LatmFraming framing() const { return framing_; }
    int configInterval() const { return interval_; }

    // The StreamMuxConfig, zero bits padding it to whole bytes: what a
    // session description gives as config= (as hexadecimal digits, lower
    // case, in streamMuxConfigHex()).
    const std::vector<uint8_t> &streamMuxConfig() const { return configBytes_; }
    std::string streamMuxConfigHex() const;

    // Bytes write() puts out for an access unit of `payloadBytes`, with and
    // without the StreamMuxConfig; maxFrameBytes() is what a caller's buffer
    // needs for any frame.
    size_t frameBytes(size_t payloadBytes, bool withConfig) const;
    size_t maxFrameBytes(size_t payloadBytes) const { return frameBytes(payloadBytes, true); }

    // Whether the next frame carries the StreamMuxConfig.
    bool configDue() const;
    // Frames one access unit of `payloadBytes` bytes into out[0 .. capacity),
    // which must not overlap the payload, and returns the bytes written, or
    // kTooLong / kNoRoom; a refused frame leaves the writer and the buffer as
    // they were (the configuration stays due).
    int write(const uint8_t *payload, size_t payloadBytes, uint8_t *out, size_t capacity);
    // The next frame carries the StreamMuxConfig again (after a gap or a
    // seek, for receivers that start there).
    void restart() { frame_ = 0; }

private:
    LatmFraming framing_;
    int interval_;
    // The StreamMuxConfig's bits, first bit in the high bit of byte 0.
    std::vector<uint8_t> configBytes_;
    size_t configBits_ = 0;
    int64_t frame_ = 0; // frames written since the last restart
};

} // namespace host
