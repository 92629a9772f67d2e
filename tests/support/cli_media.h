// Fixtures and checks for end-to-end tests of the command-line encoder:
// audio files written with libsndfile, and what FFmpeg's demuxers and its
// native AAC decoder make of the encoder's output.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace clitest {

// One tone per channel: channel c gets a sine of frequencies[c] Hz.
std::vector<std::vector<double>> tones(const std::vector<double> &frequencies, int length,
                                       double rate, double amplitude = 0.3);
// A linear sweep from f0 to f1 Hz, for measuring alignment.
std::vector<double> sweep(int length, double rate, double f0, double f1, double amplitude = 0.3);

struct FixtureDescription {
    int format = 0; // SF_FORMAT_* major | subtype
    int rate = 44100;
    std::vector<int> channelMap;        // SF_CHANNEL_MAP_* per channel, empty for none
    std::map<int, std::string> strings; // SF_STR_* -> text
};

// Writes `channels` (full scale 1.0) to `path`; fails the test on error.
void writeFixture(const std::string &path, const FixtureDescription &fixture,
                  const std::vector<std::vector<double>> &channels);

struct Media {
    bool opened = false;
    std::string error;
    std::string formatName; // libavformat's name of the container
    std::string codecName;
    int profile = -1; // FF_PROFILE_AAC_*
    int sampleRate = 0;
    int channels = 0;
    uint64_t channelMask = 0; // native-order layout mask, 0 if none
    std::string layoutName;
    int64_t streamDuration = -1; // in samples as the container states it, -1 if none
    std::map<std::string, std::string> tags;
    bool hasCover = false;
    int decodeErrors = 0;
    std::vector<std::vector<float>> pcm; // decoded, per channel, full scale 1.0
    std::vector<std::vector<uint8_t>> packets; // the audio stream's, as demuxed
    // What of `pcm` lies within the time the demuxer gives each frame (its
    // packet's duration, which the edit list cuts at the input's end): what
    // a player that honours the container's timing plays. FFmpeg's decoder
    // itself keeps the whole of the last frame.
    std::vector<std::vector<float>> presented;
};

// Opens `path` with libavformat and decodes its first audio stream with
// FFmpeg's native "aac" decoder ("aac_latm" for LOAS).
Media probe(const std::string &path);

// Frequency (Hz, on a 1 Hz grid from fmin to fmax) with the most energy in
// x[first .. first + length).
double dominantFrequency(const std::vector<float> &x, double rate, size_t first, size_t length,
                         double fmin = 20.0, double fmax = 8000.0);
// Lag (samples) in minLag..maxLag at which `decoded` best matches
// reference[first .. first + length) (decoded[i + lag] ~ reference[i]), and
// the normalised correlation there.
int bestLag(const std::vector<double> &reference, size_t first, size_t length,
            const std::vector<float> &decoded, int minLag, int maxLag,
            double *correlation = nullptr);

// Names of the entries of directory `dir`, hidden ones included.
std::vector<std::string> listDirectory(const std::string &dir);
std::string readFile(const std::string &path);
void writeFile(const std::string &path, const std::string &data);

// A fresh temporary directory, removed with its contents at destruction.
class TempDir {
public:
    TempDir();
    ~TempDir();
    const std::string &path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

} // namespace clitest
