// Reads LOAS and LATM the way a receiver does, field by field from the
// syntax (AudioSyncStream, AudioMuxElement, StreamMuxConfig, the inline
// AudioSpecificConfig, PayloadLengthInfo), written independently of the
// host layer's writer so that tests can check what it produced. It reads
// streams of one program and one layer with payload lengths in bytes
// (frameLengthType 0), and reports the first field it finds out of place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace latmread {

// The AudioSpecificConfig as a StreamMuxConfig carries it.
struct AudioConfig {
    int objectType = -1;
    int rateIndex = -1;
    int channelConfiguration = -1;
    int extensionRateIndex = -1; // explicit band replication signalling, else -1
    int coreObjectType = -1;     // the object type after it, else -1
    int frameLengthFlag = -1, dependsOnCoreCoder = -1, extensionFlag = -1;
    // With channel configuration 0: the program config element's elements.
    int front = 0, side = 0, back = 0, lfe = 0;
    size_t bits = 0;            // its length in bits
    std::vector<uint8_t> bytes; // its bits from a byte boundary, zero-padded
};

struct MuxConfig {
    int audioMuxVersion = -1;
    int allStreamsSameTimeFraming = -1;
    int numSubFrames = -1, numProgram = -1, numLayer = -1;
    AudioConfig audio;
    int frameLengthType = -1;
    int latmBufferFullness = -1;
    int otherDataPresent = -1, crcCheckPresent = -1;
};

struct Element {
    int useSameStreamMux = -1;        // -1 in an AudioMuxElement(0)
    bool hasConfig = false;           // a StreamMuxConfig was read in this element
    MuxConfig config;                 // that one
    std::vector<uint8_t> lengthBytes; // PayloadLengthInfo as read
    std::vector<uint8_t> payload;     // the access unit
    std::vector<uint8_t> bytes;       // the whole element (LOAS: after its header)
};

struct Stream {
    std::string error; // the first fault, empty when the whole input was read
    std::vector<Element> elements;
    std::vector<int> loasLengths; // audioMuxLengthBytes of each LOAS frame
    MuxConfig outOfBand;          // the StreamMuxConfig given to readOutOfBand
};

// An AudioSyncStream: LOAS frames back to back, each AudioMuxElement(1)
// exactly as long as its header says.
Stream readLoas(const std::vector<uint8_t> &data);
// AudioMuxElement(1)s back to back, as a .latm file holds them.
Stream readLatm(const std::vector<uint8_t> &data);
// AudioMuxElement(0)s, one per packet, described by a StreamMuxConfig given
// out of band (its bytes, zero-padded, as the session description's
// config= gives it).
Stream readOutOfBand(const std::vector<std::vector<uint8_t>> &packets,
                     const std::vector<uint8_t> &streamMuxConfig);

// The test's own LOAS framing of AudioMuxElement(1)s (for FFmpeg, which
// decodes LATM only behind the sync word): each behind 0x2B7 and its 13-bit
// length. Empty when an element is longer than a LOAS frame holds.
std::vector<uint8_t> wrapInLoas(const std::vector<Element> &elements);

} // namespace latmread
