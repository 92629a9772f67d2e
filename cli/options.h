// Command-line options of nuboenc and their parsing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cli {

// The most channels nuboEncOpen takes: a single channel element, sixteen
// pairs and fifteen more single elements, each with its own tag. The
// header's NUBOENC_MAX_CHANNELS is only the size of the channel map.
constexpr int kMaxChannels = 48;

enum class BlockMode { Auto, Long, Short };

// What an output holds: an MP4 file, or a stream of ADTS frames, of LOAS
// frames (AudioSyncStream) or of LATM AudioMuxElements.
enum class Container { Mp4, Adts, Loas, Latm };

// Headerless PCM layout for --raw input.
struct RawFormat {
    uint32_t rate = 44100;
    int channels = 2;
    std::string sampleFormat = "s16le"; // s16le, s24le, s32le, f32le
};

// Tags given on the command line; an empty value means "not given".
struct TagOptions {
    std::string title, artist, album, albumArtist, year, track, disc, genre, comment;
    std::string coverPath;
    // --tag NAME=VALUE, in the order given (checked by parseOptions).
    std::vector<std::pair<std::string, std::string>> items;
};

// --profile auto: each input takes the profile that suits its channels, its
// sampling rate and the asked rate (chooseProfile in encode_job.cpp).
constexpr unsigned kAutoProfile = 0;

struct Options {
    std::vector<std::string> inputs;
    std::string output; // empty: derived from each input's name
    bool demo = false;  // encode the built-in demo signal
    bool overwrite = false;
    bool quiet = false;
    unsigned jobs = 0; // 0: one per core

    std::optional<double> bitrateKbps; // whole stream
    std::optional<unsigned> quality;   // 10..500
    unsigned objectType = 2;           // 1 Main, 2 LC, 4 LTP, 5 HE, 29 HE v2; kAutoProfile
    unsigned engine = 1;               // 1 perceptual, 0 the classic quality-factor engine
    unsigned mpegVersion = 4;          // 2 or 4
    std::optional<unsigned> bandwidth; // Hz
    bool noMidSide = false;
    bool tns = false;
    BlockMode blocks = BlockMode::Auto;
    bool noResample = false;
    bool replayGain = false; // measure the loudness, write ReplayGain items (MP4)

    // --format: every output's container, whatever its name; unset, the
    // extension of each output chooses (ADTS for standard output).
    std::optional<Container> format;
    // Frames from one StreamMuxConfig to the next in LOAS and LATM outputs;
    // unset: as many as half a second holds.
    std::optional<unsigned> configEvery;

    bool raw = false;
    RawFormat rawFormat;

    TagOptions tags;
};

// Outcome of parsing: either options to run with, or an exit status to
// return at once (after --help, --version or a usage error).
struct ParseResult {
    Options options;
    std::optional<int> exitStatus;
};

ParseResult parseOptions(int argc, char **argv);

} // namespace cli
