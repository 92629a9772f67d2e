/*
 * Encodes a signal with a high-efficiency object type and checks when frames appear and how many
 * there are. encode() configures the encoder, feeds float blocks, flushes until nothing more
 * comes, and compares the frame count with one computed from the signal length and the codec
 * delay. The first breach is kept in contractError, and frames and configuration are returned for
 * decode(), which needs the same Request.
 */
#include "support/he_encode.h"

#include <algorithm>
#include <cstdlib>

#include "nuboenc.h"
#include "support/signals.h"

namespace hetest {

namespace {

// Samples per channel that one output frame covers.
constexpr size_t kFrame = 2048;

size_t delayOf(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC_V2 ? NUBOENC_HE_V2_DELAY : NUBOENC_HE_DELAY;
}

} // namespace

Stream encode(const Request &r, const std::vector<std::vector<double>> &channels) {
    Stream out;
    uint32_t samplesPerCall = 0, maxBytes = 0;
    nuboEncHandle h = nuboEncOpen(r.rate, r.channels, &samplesPerCall, &maxBytes);
    if (!h) {
        out.contractError = "open failed";
        return out;
    }
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = r.objectType;
    cfg->bitRate = r.bitRate;
    cfg->bandWidth = 0;
    cfg->outputFormat = r.outputFormat;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    cfg->useLfe = r.useLfe;
    // The request does not set psyModelIndex, so this also checks that the accepted configuration
    // ends up with index 1.
    if (nuboEncSetConfiguration(h, cfg) != 1 || cfg->psyModelIndex != 1) {
        out.contractError = "configuration refused";
        nuboEncClose(h);
        return out;
    }
    // Changes the record only after it was accepted, so a test can see whether such a late write
    // affects the stream.
    if (r.lfeWrittenAfter >= 0) cfg->useLfe = static_cast<uint32_t>(r.lfeWrittenAfter);
    out.bandWidth = cfg->bandWidth;
    unsigned char *asc = nullptr;
    uint32_t ascLength = 0;
    if (nuboEncGetDecoderSpecificInfo(h, &asc, &ascLength) == 0) {
        out.config.assign(asc, asc + ascLength);
        std::free(asc);
    }
    const std::vector<double> interleaved = testsig::interleave(channels);
    std::vector<float> block(samplesPerCall);
    std::vector<unsigned char> buffer(maxBytes);
    int call = 0;
    auto note = [&](const std::string &what) {
        if (out.contractError.empty())
            out.contractError = what + " at call " + std::to_string(call);
    };
    for (size_t pos = 0; pos < interleaved.size(); pos += samplesPerCall) {
        const size_t count = std::min<size_t>(samplesPerCall, interleaved.size() - pos);
        for (size_t j = 0; j < count; j++) block[j] = static_cast<float>(interleaved[pos + j]);
        call++;
        const int bytes = nuboEncEncode(h, block.data(), static_cast<uint32_t>(count),
                                        buffer.data(), static_cast<int>(buffer.size()));
        // Frames are due at calls 8, 10, 12 and so on. The comparison catches a missing frame as
        // well as one on a call that should be silent.
        const bool due = call >= 8 && call % 2 == 0;
        if (due != (bytes > 0) || bytes < 0) note("unexpected result " + std::to_string(bytes));
        if (bytes > 0) out.frames.emplace_back(buffer.begin(), buffer.begin() + bytes);
    }
    // Flushing stops at the first call without a frame; the limit of 16 only keeps a faulty
    // encoder from looping forever.
    for (int flush = 0; flush < 16; flush++) {
        call++;
        const int bytes =
            nuboEncEncode(h, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()));
        if (bytes < 0) note("error result");
        if (bytes <= 0) break;
        out.frames.emplace_back(buffer.begin(), buffer.begin() + bytes);
    }
    if (nuboEncEncode(h, nullptr, 0, buffer.data(), static_cast<int>(buffer.size())) != 0)
        note("frame after the end");
    const size_t length = channels.empty() ? 0 : channels[0].size();
    // The signal plus the delay, rounded up to whole frames: a sum of 10000 samples needs 5.
    if (out.frames.size() != (length + delayOf(r.objectType) + kFrame - 1) / kFrame)
        note("frame count");
    nuboEncClose(h);
    return out;
}

refdec::Decoded decode(const Request &r, const Stream &stream) {
    const std::vector<uint8_t> none;
    // Raw frames have no header to describe them, so only they are given the configuration; other
    // formats pass an empty one.
    return refdec::decode(stream.frames,
                          r.outputFormat == NUBOENC_OUTPUT_RAW ? stream.config : none,
                          static_cast<int>(r.rate), static_cast<int>(r.channels));
}

} // namespace hetest
