/*
 * Takes LATM streams apart into their access units, from LOAS frames, from bare elements back to
 * back, or from packets whose configuration travels separately. The three readers share
 * readElement(), and a Receiver carries the latest configuration from one element to the next. The
 * nested parsers throw a Fault at the first thing they do not accept; each reader catches it and
 * returns the elements completed so far with an error text. wrapInLoas() goes the other way and
 * puts LOAS headers before elements already read.
 */
#include "support/latm_reader.h"

#include <algorithm>

#include "support/bit_reader.h"

namespace latmread {

namespace {

// Thrown by the parsers and caught in the public readers, so it does not leave this namespace.
struct Fault {
    std::string what;
};

uint32_t take(BitReader &r, int bits, const char *field) {
    const uint32_t value = r.read(bits);
    // Checked after each field, so a value read past the end is not used and the message names the
    // field where the data stopped.
    if (r.overrun()) throw Fault{std::string("the data ends inside ") + field};
    return value;
}

int objectType(BitReader &r) {
    const int type = static_cast<int>(take(r, 5, "audioObjectType"));
    // 31 is an escape: six more bits are added to 32, so 31 followed by 10 means type 42.
    return type == 31 ? 32 + static_cast<int>(take(r, 6, "audioObjectTypeExt")) : type;
}

int rateIndex(BitReader &r) {
    const int index = static_cast<int>(take(r, 4, "samplingFrequencyIndex"));
    // Index 15 means the rate itself follows in 24 bits. They are consumed to reach the next
    // field, and the caller sees just the 15.
    if (index == 15) take(r, 24, "samplingFrequency");
    return index;
}

// `bits` bits of data from bit `start` on, from a byte boundary and padded
// with zero bits.
std::vector<uint8_t> copyBits(const uint8_t *data, size_t length, size_t start, size_t bits) {
    // A reader of its own, so the caller's position does not move.
    BitReader r(data, length);
    // Skips in steps of at most 16 bits: a start of 35 takes 16, 16 and 3.
    for (size_t skipped = 0; skipped < start; skipped += 16)
        r.read(static_cast<int>(std::min<size_t>(16, start - skipped)));
    std::vector<uint8_t> out;
    for (size_t done = 0; done < bits; done += 8) {
        const int n = static_cast<int>(std::min<size_t>(8, bits - done));
        // A last piece of fewer than 8 bits moves to the top of its byte: 101 becomes A0 in
        // hexadecimal.
        out.push_back(static_cast<uint8_t>(r.read(n) << (8 - n)));
    }
    return out;
}

// program_config_element(); its byte alignment counts from `start`, the
// first bit of the AudioSpecificConfig.
void readProgramConfig(BitReader &r, size_t start, AudioConfig &a) {
    take(r, 4 + 2 + 4, "the program config element's tag, profile and rate");
    a.front = static_cast<int>(take(r, 4, "num_front_channel_elements"));
    a.side = static_cast<int>(take(r, 4, "num_side_channel_elements"));
    a.back = static_cast<int>(take(r, 4, "num_back_channel_elements"));
    a.lfe = static_cast<int>(take(r, 2, "num_lfe_channel_elements"));
    const int assoc = static_cast<int>(take(r, 3, "num_assoc_data_elements"));
    const int coupling = static_cast<int>(take(r, 4, "num_valid_cc_elements"));
    // Each of the three optional mixdown entries has a presence flag, followed by its bits only
    // when the flag is set.
    for (int mixdown : {4, 4, 3})
        if (take(r, 1, "a mixdown flag")) take(r, mixdown, "a mixdown element");
    // Front, side and back entries take 5 bits, a pair flag and a tag; LFE and data entries have a
    // tag alone.
    for (int i = 0; i < a.front + a.side + a.back; ++i) take(r, 5, "a channel element");
    for (int i = 0; i < a.lfe + assoc; ++i) take(r, 4, "an lfe or data element");
    for (int i = 0; i < coupling; ++i) take(r, 5, "a coupling element");
    // An out-of-band configuration starts at bit 15 of its data, so at position 70 it has used 55
    // bits and one more alignment bit follows. Counting from the data's start would take two.
    while ((r.position() - start) % 8)
        if (take(r, 1, "byte_alignment")) throw Fault{"a program config alignment bit is 1"};
    const int comment = static_cast<int>(take(r, 8, "comment_field_bytes"));
    for (int i = 0; i < comment; ++i) take(r, 8, "comment_field_data");
}

AudioConfig readAudioConfig(BitReader &r, const uint8_t *data, size_t length) {
    AudioConfig a;
    const size_t start = r.position();
    a.objectType = objectType(r);
    a.rateIndex = rateIndex(r);
    a.channelConfiguration = static_cast<int>(take(r, 4, "channelConfiguration"));
    int core = a.objectType;
    if (core == 5 || core == 29) {
        a.extensionRateIndex = rateIndex(r);
        // With explicit signalling the first type names the extension, and the type that the
        // following fields belong to comes after the extension rate.
        core = a.coreObjectType = objectType(r);
    }
    // The fields below are laid out for these three types, so another type stops the parse before
    // they are misread.
    if (core != 1 && core != 2 && core != 4)
        throw Fault{"the AudioSpecificConfig codes object type " + std::to_string(core)};
    a.frameLengthFlag = static_cast<int>(take(r, 1, "frameLengthFlag"));
    a.dependsOnCoreCoder = static_cast<int>(take(r, 1, "dependsOnCoreCoder"));
    if (a.dependsOnCoreCoder) take(r, 14, "coreCoderDelay");
    a.extensionFlag = static_cast<int>(take(r, 1, "extensionFlag"));
    if (a.channelConfiguration == 0) readProgramConfig(r, start, a);
    // Checked after the program configuration because that comes first in the bit order; the
    // fields an extension would add are not parsed.
    if (a.extensionFlag) throw Fault{"an AAC GASpecificConfig with its extension flag set"};
    // The length is known only after parsing, so the bits are copied in a second pass, shifted to
    // a byte boundary.
    a.bits = r.position() - start;
    a.bytes = copyBits(data, length, start, a.bits);
    return a;
}

MuxConfig readMuxConfig(BitReader &r, const uint8_t *data, size_t length) {
    MuxConfig m;
    m.audioMuxVersion = static_cast<int>(take(r, 1, "audioMuxVersion"));
    if (m.audioMuxVersion != 0) throw Fault{"audioMuxVersion 1"};
    m.allStreamsSameTimeFraming = static_cast<int>(take(r, 1, "allStreamsSameTimeFraming"));
    m.numSubFrames = static_cast<int>(take(r, 6, "numSubFrames"));
    m.numProgram = static_cast<int>(take(r, 4, "numProgram"));
    m.numLayer = static_cast<int>(take(r, 3, "numLayer"));
    // The three counts are stored less one, so zero means a single one. With that settled, one
    // audio configuration and one payload per element are all there is to read.
    if (m.numProgram != 0 || m.numLayer != 0 || m.numSubFrames != 0 ||
        m.allStreamsSameTimeFraming != 1)
        throw Fault{"a StreamMuxConfig of more than one access unit, program or layer"};
    m.audio = readAudioConfig(r, data, length);
    m.frameLengthType = static_cast<int>(take(r, 3, "frameLengthType"));
    // Type 0 gives each payload's length in the element itself, which is what readElement()
    // expects.
    if (m.frameLengthType != 0) throw Fault{"frameLengthType " + std::to_string(m.frameLengthType)};
    m.latmBufferFullness = static_cast<int>(take(r, 8, "latmBufferFullness"));
    m.otherDataPresent = static_cast<int>(take(r, 1, "otherDataPresent"));
    if (m.otherDataPresent) throw Fault{"other data present"};
    m.crcCheckPresent = static_cast<int>(take(r, 1, "crcCheckPresent"));
    if (m.crcCheckPresent) take(r, 8, "crcCheckSum");
    return m;
}

// The state a receiver keeps from one AudioMuxElement to the next.
struct Receiver {
    MuxConfig config;
    bool configured = false;
};

// One AudioMuxElement(muxConfigPresent), from a byte boundary of `data`.
Element readElement(BitReader &r, const uint8_t *data, size_t length, bool muxConfigPresent,
                    Receiver &receiver) {
    Element e;
    if (muxConfigPresent) {
        e.useSameStreamMux = static_cast<int>(take(r, 1, "useSameStreamMux"));
        if (!e.useSameStreamMux) {
            // The receiver changes only after the whole configuration has parsed, since a Fault
            // leaves before the assignment.
            e.config = receiver.config = readMuxConfig(r, data, length);
            e.hasConfig = receiver.configured = true;
        }
    }
    // Reached when the first element of a stream claims to reuse an earlier configuration.
    if (!receiver.configured) throw Fault{"an access unit before any StreamMuxConfig"};
    size_t payload = 0;
    // Length bytes are summed until one is below 255: 600 is sent as 255, 255, 90, and exactly 255
    // as 255, 0. The starting value only lets the loop begin.
    for (uint32_t part = 255; part == 255; payload += part) {
        part = take(r, 8, "PayloadLengthInfo");
        e.lengthBytes.push_back(static_cast<uint8_t>(part));
    }
    // The payload can begin in the middle of a byte, as after the single useSameStreamMux bit, so
    // it is read through the bit reader instead of being copied.
    for (size_t i = 0; i < payload; ++i)
        e.payload.push_back(static_cast<uint8_t>(take(r, 8, "PayloadMux")));
    // Positions count from the reader's start, so the reader must have begun on a byte boundary.
    while (r.position() % 8)
        if (take(r, 1, "byte_alignment")) throw Fault{"an alignment bit is 1"};
    return e;
}

Stream failed(Stream s, const Fault &fault) {
    // The number of finished elements is also the index, from 0, of the one that failed.
    s.error = "element " + std::to_string(s.elements.size()) + ": " + fault.what;
    return s;
}

} // namespace

Stream readLoas(const std::vector<uint8_t> &data) {
    Stream s;
    Receiver receiver;
    size_t at = 0;
    try {
        while (at < data.size()) {
            BitReader header(data.data() + at, data.size() - at);
            if (take(header, 11, "the sync word") != 0x2B7)
                throw Fault{"no sync word at byte " + std::to_string(at)};
            const size_t length = take(header, 13, "audioMuxLengthBytes");
            // The sync word and length, 11 + 13 bits, fill 3 bytes.
            at += 3;
            if (at + length > data.size()) throw Fault{"the stream ends inside the element"};
            // The reader ends with this element, so contents longer than the header says fail in
            // take() instead of running into the next frame. The comparison below finds contents
            // that are shorter.
            BitReader r(data.data() + at, length);
            Element e = readElement(r, data.data() + at, length, true, receiver);
            if (r.position() != 8 * length)
                throw Fault{"the element takes " + std::to_string(r.position() / 8) +
                            " bytes, its header says " + std::to_string(length)};
            e.bytes.assign(data.begin() + static_cast<long>(at),
                           data.begin() + static_cast<long>(at + length));
            s.loasLengths.push_back(static_cast<int>(length));
            s.elements.push_back(std::move(e));
            at += length;
        }
    } catch (const Fault &fault) {
        return failed(std::move(s), fault);
    }
    return s;
}

Stream readLatm(const std::vector<uint8_t> &data) {
    Stream s;
    Receiver receiver;
    BitReader r(data.data(), data.size());
    try {
        // Without sync words or lengths, an element starts where the one before it ended; the
        // alignment in readElement() makes that a whole byte.
        while (r.bitsLeft() > 0) {
            const size_t start = r.position() / 8;
            Element e = readElement(r, data.data(), data.size(), true, receiver);
            e.bytes.assign(data.begin() + static_cast<long>(start),
                           data.begin() + static_cast<long>(r.position() / 8));
            s.elements.push_back(std::move(e));
        }
    } catch (const Fault &fault) {
        return failed(std::move(s), fault);
    }
    return s;
}

Stream readOutOfBand(const std::vector<std::vector<uint8_t>> &packets,
                     const std::vector<uint8_t> &streamMuxConfig) {
    Stream s;
    Receiver receiver;
    try {
        BitReader c(streamMuxConfig.data(), streamMuxConfig.size());
        s.outOfBand = receiver.config =
            readMuxConfig(c, streamMuxConfig.data(), streamMuxConfig.size());
        receiver.configured = true;
        // Only the unused bits of the last byte may remain, all zero: a configuration of 44 bits
        // in 6 bytes leaves 4.
        if (c.bitsLeft() >= 8 || c.read(static_cast<int>(c.bitsLeft())) != 0)
            throw Fault{"the StreamMuxConfig is followed by more than zero padding"};
        for (const std::vector<uint8_t> &packet : packets) {
            BitReader r(packet.data(), packet.size());
            // No useSameStreamMux bit is read here, so the element starts with its length and has
            // no configuration of its own.
            Element e = readElement(r, packet.data(), packet.size(), false, receiver);
            if (r.position() != 8 * packet.size()) throw Fault{"the packet holds more bytes"};
            e.bytes = packet;
            s.elements.push_back(std::move(e));
        }
    } catch (const Fault &fault) {
        return failed(std::move(s), fault);
    }
    return s;
}

std::vector<uint8_t> wrapInLoas(const std::vector<Element> &elements) {
    std::vector<uint8_t> out;
    for (const Element &e : elements) {
        // The length field has 13 bits. One element that is too long empties the whole result, not
        // just its own frame.
        if (e.bytes.size() > 8191) return {}; // more than a LOAS frame holds
        // The sync word sits above the length: 300 bytes give the header 56 E1 2C in hexadecimal.
        const uint32_t header = (0x2B7u << 13) | static_cast<uint32_t>(e.bytes.size());
        out.push_back(static_cast<uint8_t>(header >> 16));
        out.push_back(static_cast<uint8_t>(header >> 8));
        out.push_back(static_cast<uint8_t>(header));
        out.insert(out.end(), e.bytes.begin(), e.bytes.end());
    }
    return out;
}

} // namespace latmread
