// The window sequence and window shape of every channel of a coded frame,
// and the band replication data it carries, read back from the frame
// itself. Frames of separately coded stretches of one input may be joined
// only where these agree (see split_encode.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace cli {

// window_sequence values.
enum : uint8_t { kOnlyLong = 0, kLongStart = 1, kEightShort = 2, kLongStop = 3 };

struct ChannelWindow {
    uint8_t sequence = kOnlyLong;
    uint8_t shape = 0; // 0 sine, 1 KBD
    bool operator==(const ChannelWindow &o) const {
        return sequence == o.sequence && shape == o.shape;
    }
    bool operator!=(const ChannelWindow &o) const { return !(*this == o); }
};

// The band replication data of a high-efficiency frame (parametric stereo
// included): the payloads of the fill elements of the replication's
// extension types, bit for bit from the extension type on, one after the
// other, each padded to a byte; and whether the first carries the
// replication header, which the encoder sends with every channel element's
// data in the same frames.
struct ReplicationData {
    std::vector<uint8_t> payload;
    int elements = 0; // fill elements read
    bool header = false;
};

// Reads the windows of every channel, in the order of the frame's channel
// elements, of a Low Complexity frame (or a high-efficiency frame's core):
// an ADTS frame when `adts`, else one raw data block. `rateIndex` is the
// sampling-frequency index (of the core), which sets the scalefactor band
// widths the reader needs to step over spectral data. With `replication`,
// the replication data is read too. Returns false for anything it does not
// follow: a truncated or damaged frame, prediction, gain control, coupling
// or program config elements.
bool readFrameWindows(const uint8_t *frame, size_t size, bool adts, int rateIndex,
                      std::vector<ChannelWindow> &windows, ReplicationData *replication = nullptr);

// Whether a frame of window sequence `next` may follow one of `previous`:
// a long window ends long (only long, long stop) and is followed by a long
// start or an only-long frame; a short one (long start, eight short) by an
// eight-short or long-stop frame.
bool windowMayFollow(uint8_t previous, uint8_t next);

} // namespace cli
