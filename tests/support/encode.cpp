/*
 * Codes a whole signal with one encoder instance and records how the instance behaved. encode()
 * has a Session open, feed, flush and finish in that order, and the Session writes frames and the
 * first contract breach straight into the Encoded that is returned. The call counter runs on from
 * feeding into flushing, because it decides on which calls a frame is due. Breaches are noted
 * rather than thrown, so the frames gathered up to and after one still come back.
 */
#include "support/encode.h"

#include <algorithm>
#include <cmath>

#include "support/decoder_config.h"
#include "support/encoder_internals.h"
#include "support/signals.h"

namespace testenc {

namespace {

constexpr int kSilentCalls = 3;   // Main, LC, LTP: calls before the first frame,
constexpr int kFlushFrames = 4;   // calls without samples that return a frame,
constexpr int kFlushCalls = 6;    // and those made (the last two must return none)
constexpr int kHeSilentCalls = 7; // high efficiency: calls before the first frame
constexpr int kHeMostFlushCalls = 16;
constexpr size_t kHeFrame = 2048;

// One block of input in the layout of the configured sample format.
class InputBlock {
public:
    InputBlock(uint32_t format, size_t samples)
        : format_(format), i16_(samples), i32_(samples), f32_(samples) {}

    // Converts count values on the 16-bit scale.
    const void *fill(const double *values, size_t count) {
        for (size_t j = 0; j < count; j++) {
            const double v = values[j];
            switch (format_) {
            case NUBOENC_INPUT_16BIT:
                // Clamping comes before rounding so that the cast cannot overflow: 40000 becomes
                // 32767.
                i16_[j] = static_cast<int16_t>(std::lrint(std::fmax(-32768, std::fmin(32767, v))));
                break;
            case NUBOENC_INPUT_32BIT:
                // The factor 256 puts 16-bit values in the upper part of a 24-bit range: 1.0
                // becomes 256, and 32767 becomes 8388352.
                i32_[j] = static_cast<int32_t>(
                    std::llrint(std::fmax(-2147483648.0, std::fmin(2147483647.0, v * 256.0))));
                break;
            default:
                // Floats are not clamped, so values beyond the 16-bit range reach the encoder as
                // they are.
                f32_[j] = static_cast<float>(v);
                break;
            }
        }
        // The casts give the three branches one type. The pointer refers to this block's own
        // storage, which the next fill() overwrites.
        return format_ == NUBOENC_INPUT_16BIT   ? static_cast<const void *>(i16_.data())
               : format_ == NUBOENC_INPUT_32BIT ? static_cast<const void *>(i32_.data())
                                                : static_cast<const void *>(f32_.data());
    }

private:
    uint32_t format_;
    std::vector<int16_t> i16_;
    std::vector<int32_t> i32_;
    std::vector<float> f32_;
};

// One open instance, the calls made to it and what they returned.
class Session {
public:
    // Both references are kept, so the settings and the result must outlive the session.
    Session(const Settings &settings, Encoded &out) : settings_(settings), out_(out) {}
    // A copy would close the same handle a second time.
    Session(const Session &) = delete;
    Session &operator=(const Session &) = delete;
    ~Session() {
        // The handle is null when opening failed.
        if (h_) nuboEncClose(h_);
    }

    // Opens and configures; false (with the reason noted) when refused.
    bool open();
    // Feeds every block, checking each result against `due(call)`.
    template <typename Due> void feed(const std::vector<double> &interleaved, Due due);
    // Main, LC, LTP: a fixed number of calls without samples.
    void flushFixed();
    // High efficiency: calls without samples until no frame comes.
    void flushUntilEmpty();
    void finish(size_t expectedFrames);

private:
    // Keeps the first breach only, since later ones may just follow from it; the call number
    // counts from 1 through feeding and flushing.
    void note(const std::string &what) {
        if (out_.contractError.empty())
            out_.contractError = what + " at call " + std::to_string(call_);
    }
    // One call; keeps its frame and checks what every call must return.
    int encode(const void *input, uint32_t count);

    const Settings &settings_;
    Encoded &out_;
    nuboEncHandle h_ = nullptr;
    uint32_t samplesPerCall_ = 0;
    std::vector<unsigned char> buffer_;
    int call_ = 0;
};

bool Session::open() {
    const Settings &s = settings_;
    uint32_t maxBytes = 0;
    h_ = nuboEncOpen(s.sampleRate, s.channels, &samplesPerCall_, &maxBytes);
    if (!h_) {
        out_.contractError = "open failed";
        return false;
    }
    out_.maxOutputBytes = maxBytes;
    buffer_.resize(s.outputBytes ? s.outputBytes : maxBytes);
    EncoderConfig *cfg = nuboEncGetCurrentConfiguration(h_);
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
    // perceptual engine (which high efficiency always runs) derives its own,
    // from the quality in VBR.
    if (s.bandWidth)
        cfg->bandWidth = s.bandWidth;
    else if (s.bitRate || s.psyModelIndex == 1 || highEfficiency(s.objectType))
        cfg->bandWidth = 0;
    // A map shorter than the channel limit leaves the remaining entries at their defaults, and
    // entries past the limit are ignored.
    for (size_t i = 0; i < s.channelMap.size() && i < NUBOENC_MAX_CHANNELS; i++)
        cfg->channelMap[i] = s.channelMap[i];
    // High efficiency must also come back with the perceptual engine selected, whatever model the
    // settings asked for.
    if (nuboEncSetConfiguration(h_, cfg) != 1 ||
        (highEfficiency(s.objectType) && cfg->psyModelIndex != 1)) {
        out_.contractError = "configuration refused";
        return false;
    }
    out_.bandWidth = cfg->bandWidth;
    out_.psyModelIndex = cfg->psyModelIndex;
    if (s.afterConfiguration) s.afterConfiguration(h_, cfg);
    out_.config = ascread::fetch(h_);
    return true;
}

int Session::encode(const void *input, uint32_t count) {
    // Counted before the call, so the first call is number 1 for the due() tests and in the notes.
    call_++;
    const int bytes =
        nuboEncEncode(h_, input, count, buffer_.data(), static_cast<int>(buffer_.size()));
    // The smaller of the two sizes rules: with a buffer of 1000 bytes and 768 announced, a frame
    // of 800 is a breach and is not kept.
    const size_t limit = std::min<size_t>(buffer_.size(), out_.maxOutputBytes);
    if (bytes < 0) note("error result");
    if (bytes > static_cast<int>(limit)) {
        note("frame larger than the buffer or than announced");
    } else if (bytes > 0) {
        out_.frames.emplace_back(buffer_.begin(), buffer_.begin() + bytes);
        if (settings_.onFrame) settings_.onFrame(h_, out_.frames.back());
    }
    return bytes;
}

// The last block may be shorter than the others, and an empty signal makes no call at all. A
// negative result where a frame is due also counts as a missing frame, though encode() has noted
// the error first.
template <typename Due> void Session::feed(const std::vector<double> &interleaved, Due due) {
    InputBlock block(settings_.inputFormat, samplesPerCall_);
    for (size_t pos = 0; pos < interleaved.size(); pos += samplesPerCall_) {
        const size_t count = std::min<size_t>(samplesPerCall_, interleaved.size() - pos);
        const void *input = block.fill(interleaved.data() + pos, count);
        out_.blocks++;
        const int bytes = encode(input, static_cast<uint32_t>(count));
        if (due(call_) && bytes <= 0) note("no frame");
        if (!due(call_) && bytes != 0) note("a frame out of turn");
    }
}

void Session::flushFixed() {
    for (int flush = 1; flush <= kFlushCalls; flush++) {
        const int bytes = encode(nullptr, 0);
        // Short signals need both conditions. One block takes call 1, so the flushes are calls 2
        // to 7 and frames are due on calls 4 and 5 only: two frames, one more than the blocks.
        const bool due = call_ > kSilentCalls && flush <= kFlushFrames;
        if (due && bytes <= 0) note("missing flushed frame");
        if (!due && bytes != 0) note("frame after the end");
    }
}

// The loop ends on the first call without a frame, or after its limit of calls. The extra call
// afterwards must return nothing, so an encoder that never runs dry is noted too.
void Session::flushUntilEmpty() {
    for (int flush = 0; flush < kHeMostFlushCalls; flush++)
        if (encode(nullptr, 0) <= 0) break;
    if (encode(nullptr, 0) != 0) note("frame after the end");
}

void Session::finish(size_t expectedFrames) {
    if (out_.frames.size() != expectedFrames) note("frame count");
    // Read here because the instance is closed when the session goes out of scope.
    out_.finalQuality = steeredQuality(h_);
}

size_t heFrames(size_t samplesPerChannel, uint32_t objectType) {
    const size_t delay = objectType == NUBOENC_HE_AAC_V2 ? NUBOENC_HE_V2_DELAY : NUBOENC_HE_DELAY;
    // Rounds up to whole frames: a sum of 4096 samples gives 2 frames, 4097 gives 3.
    return (samplesPerChannel + delay + kHeFrame - 1) / kHeFrame;
}

} // namespace

bool highEfficiency(uint32_t objectType) {
    return objectType == NUBOENC_HE_AAC || objectType == NUBOENC_HE_AAC_V2;
}

Encoded encode(const Settings &s, const std::vector<double> &interleaved) {
    Encoded out;
    Session session(s, out);
    if (!session.open()) return out;
    if (highEfficiency(s.objectType)) {
        // Frames are due on calls 8, 10, 12 and so on.
        session.feed(interleaved, [](int call) { return call > kHeSilentCalls && call % 2 == 0; });
        session.flushUntilEmpty();
        // Interleaved samples are divided down to samples per channel; the test for zero channels
        // avoids a division by zero.
        session.finish(heFrames(s.channels ? interleaved.size() / s.channels : 0, s.objectType));
    } else {
        session.feed(interleaved, [](int call) { return call > kSilentCalls; });
        session.flushFixed();
        session.finish(static_cast<size_t>(out.blocks) + 1);
    }
    return out;
}

Encoded encodeChannels(const Settings &s, const std::vector<std::vector<double>> &channels) {
    return encode(s, testsig::interleave(channels));
}

refdec::Decoded decode(const Settings &s, const Encoded &stream, const char *decoder) {
    // ADTS headers describe the stream themselves, so the decoder gets an empty configuration for
    // them.
    const std::vector<uint8_t> none;
    return refdec::decode(stream.frames,
                          s.outputFormat == NUBOENC_OUTPUT_RAW ? stream.config : none,
                          static_cast<int>(s.sampleRate), static_cast<int>(s.channels), decoder);
}

} // namespace testenc
