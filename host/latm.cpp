#include "host/latm.h"

#include <climits>
#include <cstring>
#include <stdexcept>

namespace host {

namespace {

// Reads an AudioSpecificConfig's fields, most significant bit first.
class ConfigCursor {
public:
    explicit ConfigCursor(const std::vector<uint8_t> &bytes) : bytes_(bytes) {}

    uint32_t read(int bits) {
        const uint32_t value = peek(bits);
        position_ += static_cast<size_t>(bits);
        return value;
    }
    uint32_t peek(int bits) const {
        if (bits > 0 && position_ + static_cast<size_t>(bits) > bytes_.size() * 8)
            throw std::invalid_argument("the AudioSpecificConfig ends inside a field");
        uint32_t value = 0;
        for (size_t at = position_; at < position_ + static_cast<size_t>(bits); ++at)
            value = (value << 1) | ((bytes_[at / 8] >> (7 - at % 8)) & 1u);
        return value;
    }
    void skip(size_t bits) {
        if (position_ + bits > bytes_.size() * 8)
            throw std::invalid_argument("the AudioSpecificConfig ends inside a field");
        position_ += bits;
    }
    size_t position() const { return position_; }
    size_t left() const { return bytes_.size() * 8 - position_; }

private:
    const std::vector<uint8_t> &bytes_;
    size_t position_ = 0;
};

unsigned readObjectType(ConfigCursor &c) {
    const unsigned type = c.read(5);
    return type == 31 ? 32 + c.read(6) : type;
}

void skipSamplingFrequency(ConfigCursor &c) {
    if (c.read(4) == 15) c.read(24); // an explicit rate
}

// program_config_element(): its byte alignment counts from the start of the
// AudioSpecificConfig, as MP4 and LATM carry it.
void skipProgramConfig(ConfigCursor &c) {
    c.read(4 + 2 + 4); // element instance tag, profile, sampling-frequency index
    const size_t front = c.read(4), side = c.read(4), back = c.read(4);
    const size_t lfe = c.read(2), assoc = c.read(3), coupling = c.read(4);
    if (c.read(1)) c.read(4); // mono mixdown element
    if (c.read(1)) c.read(4); // stereo mixdown element
    if (c.read(1)) c.read(3); // matrix mixdown index and pseudo surround
    c.skip(5 * (front + side + back) + 4 * (lfe + assoc) + 5 * coupling);
    c.skip((8 - c.position() % 8) % 8);
    c.skip(8 * static_cast<size_t>(c.read(8))); // comment field
}

// The object types whose configuration is a GASpecificConfig: Main, LC,
// SSR, LTP, Scalable, TwinVQ and their error-resilient forms.
bool generalAudio(unsigned type) {
    static const unsigned kTypes[] = {1, 2, 3, 4, 6, 7, 17, 19, 20, 21, 22, 23};
    for (unsigned t : kTypes)
        if (t == type) return true;
    return false;
}

void skipGeneralAudioConfig(ConfigCursor &c, unsigned channelConfiguration, unsigned type) {
    c.read(1);                 // frame length flag
    if (c.read(1)) c.read(14); // core coder delay
    const bool extension = c.read(1);
    if (channelConfiguration == 0) skipProgramConfig(c);
    if (type == 6 || type == 20) c.read(3); // layer number
    if (extension) {
        if (type == 22) c.read(5 + 11);                                      // BSAC
        if (type == 17 || type == 19 || type == 20 || type == 23) c.read(3); // resilience flags
        c.read(1);                                                           // extension flag 3
    }
    if (type >= 17 && c.read(2) > 1)
        throw std::invalid_argument("the AudioSpecificConfig asks for error protection");
}

// The backward-compatible signalling of band replication (and parametric
// stereo) after the core's configuration, when it is there.
void skipSyncExtension(ConfigCursor &c) {
    if (c.left() < 16 || c.peek(11) != 0x2B7) return;
    c.read(11);
    if (readObjectType(c) != 5)
        throw std::invalid_argument("the AudioSpecificConfig signals an unknown extension");
    if (!c.read(1)) return; // no band replication
    skipSamplingFrequency(c);
    if (c.left() >= 12 && c.peek(11) == 0x548) c.read(12);
}

// Writes bit fields into a byte buffer, most significant bit first; the
// buffer must hold every byte written.
class BitOut {
public:
    explicit BitOut(uint8_t *out) : out_(out) {}

    void put(uint32_t value, int bits) {
        for (int i = bits - 1; i >= 0; --i) {
            const size_t bit = position_ % 8;
            if (bit == 0) out_[position_ / 8] = 0;
            if ((value >> i) & 1u) out_[position_ / 8] |= static_cast<uint8_t>(0x80u >> bit);
            ++position_;
        }
    }
    // Whole bytes at the current bit position (an access unit starts
    // anywhere within a byte).
    void putBytes(const uint8_t *data, size_t count) {
        uint8_t *to = out_ + position_ / 8;
        const unsigned shift = position_ % 8;
        position_ += 8 * count;
        if (shift == 0) {
            if (count) std::memcpy(to, data, count);
            return;
        }
        uint8_t carry = static_cast<uint8_t>(to[0] & (0xFFu << (8 - shift)));
        for (size_t i = 0; i < count; ++i) {
            to[i] = static_cast<uint8_t>(carry | (data[i] >> shift));
            carry = static_cast<uint8_t>(data[i] << (8 - shift));
        }
        to[count] = carry;
    }
    // The first `bits` bits of a packed sequence.
    void putBits(const uint8_t *packed, size_t bits) {
        putBytes(packed, bits / 8);
        const int rest = static_cast<int>(bits % 8);
        if (rest) put(static_cast<uint32_t>(packed[bits / 8] >> (8 - rest)), rest);
    }
    void alignToByte() {
        if (position_ % 8) put(0, static_cast<int>(8 - position_ % 8));
    }
    size_t position() const { return position_; }

private:
    uint8_t *out_;
    size_t position_ = 0;
};

} // namespace

size_t audioSpecificConfigBits(const std::vector<uint8_t> &config) {
    ConfigCursor c(config);
    unsigned type = readObjectType(c);
    skipSamplingFrequency(c);
    const unsigned channelConfiguration = c.read(4);
    const bool explicitExtension = type == 5 || type == 29;
    if (explicitExtension) {
        skipSamplingFrequency(c); // the output rate
        type = readObjectType(c); // the core's
        if (type == 22) c.read(4);
    }
    if (!generalAudio(type))
        throw std::invalid_argument("the AudioSpecificConfig is of object type " +
                                    std::to_string(type) + ", which LATM here does not carry");
    skipGeneralAudioConfig(c, channelConfiguration, type);
    if (!explicitExtension) skipSyncExtension(c);
    const size_t bits = c.position();
    if (c.left() >= 8 || (c.left() && c.peek(static_cast<int>(c.left())) != 0))
        throw std::invalid_argument("the AudioSpecificConfig holds more than its fields");
    return bits;
}

int defaultLatmConfigInterval(uint32_t sampleRate, int frameSamples) {
    if (frameSamples <= 0) return 1;
    const uint32_t frames = sampleRate / (2u * static_cast<uint32_t>(frameSamples));
    return frames > 1 ? static_cast<int>(frames) : 1;
}

LatmWriter::LatmWriter(LatmFraming framing, const std::vector<uint8_t> &audioSpecificConfig,
                       int configInterval)
    : framing_(framing), interval_(configInterval) {
    if (configInterval < 1)
        throw std::invalid_argument("the StreamMuxConfig interval must be at least one frame");
    const size_t ascBits = audioSpecificConfigBits(audioSpecificConfig);
    configBytes_.assign(audioSpecificConfig.size() + 4, 0);
    BitOut bits(configBytes_.data());
    bits.put(0, 1); // audioMuxVersion
    bits.put(1, 1); // allStreamsSameTimeFraming
    bits.put(0, 6); // numSubFrames: one access unit per element
    bits.put(0, 4); // numProgram: one
    bits.put(0, 3); // numLayer: one
    bits.putBits(audioSpecificConfig.data(), ascBits);
    bits.put(0, 3);    // frameLengthType: lengths in bytes per access unit
    bits.put(0xFF, 8); // latmBufferFullness: variable rate
    bits.put(0, 1);    // otherDataPresent
    bits.put(0, 1);    // crcCheckPresent
    configBits_ = bits.position();
    bits.alignToByte();
    configBytes_.resize(bits.position() / 8);
}

std::string LatmWriter::streamMuxConfigHex() const {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (uint8_t b : configBytes_) {
        text += digits[b >> 4];
        text += digits[b & 15];
    }
    return text;
}

size_t LatmWriter::frameBytes(size_t payloadBytes, bool withConfig) const {
    size_t bits = framing_ == LatmFraming::Loas ? 8 * kLoasHeaderBytes : 0;
    if (framing_ != LatmFraming::OutOfBand) bits += 1 + (withConfig ? configBits_ : 0);
    bits += 8 * (payloadBytes / 255 + 1) + 8 * payloadBytes; // PayloadLengthInfo, PayloadMux
    return (bits + 7) / 8;
}

bool LatmWriter::configDue() const {
    return framing_ != LatmFraming::OutOfBand && frame_ % interval_ == 0;
}

int LatmWriter::write(const uint8_t *payload, size_t payloadBytes, uint8_t *out, size_t capacity) {
    const bool withConfig = configDue();
    const size_t total = frameBytes(payloadBytes, withConfig);
    if (framing_ == LatmFraming::Loas && total - kLoasHeaderBytes > kLoasMaxElementBytes)
        return kTooLong;
    if (total > static_cast<size_t>(INT_MAX)) return kTooLong;
    if (total > capacity) return kNoRoom;
    BitOut bits(out);
    if (framing_ == LatmFraming::Loas) {
        bits.put(0x2B7, 11);
        bits.put(static_cast<uint32_t>(total - kLoasHeaderBytes), 13);
    }
    if (framing_ != LatmFraming::OutOfBand) {
        bits.put(withConfig ? 0 : 1, 1); // useSameStreamMux
        if (withConfig) bits.putBits(configBytes_.data(), configBits_);
    }
    // PayloadLengthInfo: runs of 255 until a byte below it.
    size_t left = payloadBytes;
    for (; left >= 255; left -= 255) bits.put(255, 8);
    bits.put(static_cast<uint32_t>(left), 8);
    bits.putBytes(payload, payloadBytes);
    bits.alignToByte();
    ++frame_;
    return static_cast<int>(total);
}

} // namespace host
