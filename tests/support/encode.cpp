/*
 * Runs a whole signal through the encoder's public interface and records both the frames and the
 * first departure from the expected return values. The settings are copied into the handle's
 * configuration record, the signal is passed in blocks of samplesPerCall, and six flush calls
 * follow. Frames are expected from the fourth call up to the fourth flush. Problems end up in
 * contractError instead of failing a test, so the caller has to look at it.
 */
#include "support/encode.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/encoder_instance.h"
#include "nuboenc.h"

namespace testenc {

Encoded encode(const Settings &s, const std::vector<double> &interleaved) {
    Encoded out;
    uint32_t samplesPerCall = 0, maxBytes = 0;
    nuboEncHandle h = nuboEncOpen(s.sampleRate, s.channels, &samplesPerCall, &maxBytes);
    if (!h) {
        out.contractError = "open failed";
        return out;
    }
    out.maxOutputBytes = maxBytes;
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = s.objectType;
    cfg->mpegVersion = s.mpegVersion;
    cfg->outputFormat = s.outputFormat;
    cfg->inputFormat = s.inputFormat;
    cfg->useTns = s.useTns;
    cfg->allowMidSide = s.allowMidSide;
    cfg->useLfe = s.useLfe;
    cfg->blockControl = s.blockControl;
    cfg->bitRate = s.bitRate;
    cfg->quantQuality = s.quality;
    cfg->psyModelIndex = s.psyModelIndex;
    // The classic engine keeps its default bandwidth without a rate; the
    // perceptual engine always derives its own (from the quality in VBR).
    if (s.bandWidth)
        cfg->bandWidth = s.bandWidth;
    else if (s.bitRate || s.psyModelIndex == 1)
        cfg->bandWidth = 0;
    for (size_t i = 0; i < s.channelMap.size() && i < 64; i++) cfg->channelMap[i] = s.channelMap[i];
    if (nuboEncSetConfiguration(h, cfg) != 1) {
        out.contractError = "configuration refused";
        nuboEncClose(h);
        return out;
    }
    // The library allocates this buffer and the caller frees it; when the call does not return 0,
    // `config` stays empty.
    unsigned char *asc = nullptr;
    uint32_t ascLength = 0;
    if (nuboEncGetDecoderSpecificInfo(h, &asc, &ascLength) == 0) {
        out.config.assign(asc, asc + ascLength);
        std::free(asc);
    }

    std::vector<unsigned char> buffer(maxBytes);
    std::vector<int16_t> i16(samplesPerCall);
    std::vector<int32_t> i32(samplesPerCall);
    std::vector<float> f32(samplesPerCall);
    int call = 0;
    // Keeps only the first breach, as later ones often just follow from it.
    auto note = [&](const std::string &what) {
        if (out.contractError.empty())
            out.contractError = what + " at call " + std::to_string(call);
    };
    // A result of 0 means no frame and is not stored, so `frames` holds no empty entries.
    auto take = [&](int bytes) {
        if (bytes < 0) note("error result");
        if (bytes > static_cast<int>(maxBytes)) note("frame larger than announced");
        if (bytes > 0) out.frames.emplace_back(buffer.begin(), buffer.begin() + bytes);
    };
    // samplesPerCall counts interleaved values over all channels; the last block may be shorter
    // and is passed with its real count.
    for (size_t pos = 0; pos < interleaved.size(); pos += samplesPerCall) {
        const size_t count = std::min<size_t>(samplesPerCall, interleaved.size() - pos);
        const void *input = nullptr;
        for (size_t j = 0; j < count; j++) {
            const double v = interleaved[pos + j];
            // Input is on the 16-bit scale. A value of 100.25 becomes 100 as int16, 25664 as int32
            // with 8 fractional bits, and stays 100.25 as float. The integer forms are clamped
            // first, since an out-of-range conversion would be undefined.
            switch (s.inputFormat) {
            case 1:
                i16[j] = static_cast<int16_t>(std::lrint(std::fmax(-32768, std::fmin(32767, v))));
                break;
            case 3:
                i32[j] = static_cast<int32_t>(
                    std::llrint(std::fmax(-2147483648.0, std::fmin(2147483647.0, v * 256.0))));
                break;
            default:
                f32[j] = static_cast<float>(v);
                break;
            }
        }
        input = s.inputFormat == 1   ? static_cast<const void *>(i16.data())
                : s.inputFormat == 3 ? static_cast<const void *>(i32.data())
                                     : static_cast<const void *>(f32.data());
        call++;
        out.blocks++;
        const int bytes = nuboEncEncode(h, input, static_cast<uint32_t>(count), buffer.data(),
                                        static_cast<int>(buffer.size()));
        if (call <= 3 && bytes != 0) note("frame before the fourth call");
        if (call > 3 && bytes <= 0) note("no frame");
        take(bytes);
    }
    for (int flush = 1; flush <= 6; flush++) {
        call++;
        const int bytes =
            nuboEncEncode(h, nullptr, 0, buffer.data(), static_cast<int>(buffer.size()));
        // Signals of fewer than three blocks are still within the first three silent calls when
        // flushing starts, so the call count matters here too.
        const bool due = call > 3 && flush <= 4;
        if (due && bytes <= 0) note("missing flushed frame");
        if (!due && bytes != 0) note("frame after the end");
        take(bytes);
    }
    // Ten blocks give 7 frames while encoding and 4 while flushing, which is 10 + 1.
    if (static_cast<int>(out.frames.size()) != out.blocks + 1) note("frame count");
    // Read from the encoder's internal state, so it must come before the close.
    out.finalQuality = h->quantTables.quality;
    nuboEncClose(h);
    return out;
}

} // namespace testenc
