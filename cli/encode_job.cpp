#include "encode_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <vector>

#include "aac_encoder.h"
#include "demo_source.h"
#include "host/decoder_configuration.h"
#include "input_tags.h"
#include "loudness.h"
#include "output_file.h"
#include "raw_source.h"
#include "resampler.h"
#include "sndfile_source.h"
#include "split_encode.h"
#include "tags.h"

namespace cli {

namespace {

std::string lowerExtension(const std::string &path) {
    const size_t slash = path.find_last_of('/');
    const size_t dot = path.find_last_of('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
    std::string ext = path.substr(dot + 1);
    for (char &c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return ext;
}

std::string formatSeconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.*f s", seconds < 10 ? 2 : 1, seconds);
    return text;
}

std::string displayName(const Job &job) {
    if (job.source == Job::Source::Demo) return "demo signal";
    return job.input == "-" ? "standard input" : job.input;
}

// Refuses an output that exists (without --overwrite) or that is the input.
void checkOutput(const Job &job, const Options &options) {
    if (job.output == "-" || job.direct) return;
    struct stat out {};
    if (stat(job.output.c_str(), &out) != 0) return;
    struct stat in {};
    if (job.source == Job::Source::File && job.input != "-" && stat(job.input.c_str(), &in) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino)
        throw std::runtime_error("output " + job.output + " is the input file");
    if (S_ISDIR(out.st_mode)) throw std::runtime_error("output " + job.output + " is a directory");
    if (!options.overwrite)
        throw std::runtime_error("output " + job.output + " exists (use --overwrite)");
}

// Reads up to one block; short only at the end of the input.
int64_t readBlock(PcmSource &source, std::vector<int32_t> &ints, std::vector<float> &floats) {
    const StreamInfo &info = source.info();
    int64_t got = 0;
    while (got < kFrameLength) {
        const size_t offset = static_cast<size_t>(got) * static_cast<size_t>(info.channels);
        const int64_t n = info.kind == SampleKind::Float
                              ? source.readFloat(floats.data() + offset, kFrameLength - got)
                              : source.readInt24(ints.data() + offset, kFrameLength - got);
        if (n <= 0) break;
        got += n;
    }
    return got;
}

// Threads one input is coded on: the -j count when it is the run's only
// input and can be cut into segments (a file libsndfile seeks in exactly, at
// its own rate, in Low Complexity, long enough), else 1.
int segmentsFor(const Job &job, const Options &options, PcmSource &source, uint32_t inputRate) {
    if (job.threads < 2 || job.source != Job::Source::File || job.input == "-" || options.raw)
        return 1;
    const StreamInfo &info = source.info();
    if (info.sampleRate != inputRate || info.frames <= 0 || !source.seekTo(0)) return 1;
    if (options.objectType != NUBOENC_LOW) return 1;
    return segmentCount((info.frames + kFrameLength - 1) / kFrameLength, job.threads);
}

// Feeds the whole of `source`, from its start, to the loudness meter.
void measureLoudness(PcmSource &source, LoudnessMeter &meter, std::vector<int32_t> &ints,
                     std::vector<float> &floats) {
    if (!source.seekTo(0)) throw std::runtime_error("cannot seek in the input");
    for (;;) {
        const int64_t n = readBlock(source, ints, floats);
        if (n == 0) break;
        if (source.info().kind == SampleKind::Float)
            meter.addFloat16(floats.data(), n);
        else
            meter.addInt24(ints.data(), n);
        if (n < kFrameLength) break;
    }
}

// Bounds of the automatic profile choice (measured with PEAQ on music and
// speech at 48 kHz: HE v2 leads HE at 24 and 32 kbit/s stereo, HE leads LC
// from the lowest rates to 96 kbit/s stereo; LC is kept from 40 kbit/s per
// channel on, where its full-rate time resolution pays).
constexpr double kAutoParametricStereoHighest = 32000.0;
constexpr double kAutoHighEfficiencyHighest = 40000.0; // per channel

// The profile --profile auto gives an input: LC without a rate (-q or the
// default rate), in MPEG-2, for layouts ADTS cannot carry in HE, and where
// the library does not take HE (sampling rate, channels, rate).
unsigned chooseProfile(const Options &options, uint32_t rate, int channels, bool ownFraming) {
    if (!options.bitrateKbps || options.mpegVersion == 2 || ownFraming) return NUBOENC_LOW;
    const double total = *options.bitrateKbps * 1000.0;
    const unsigned wanted = channels == 2 && total <= kAutoParametricStereoHighest
                                ? NUBOENC_HE_AAC_V2
                            : total / channels <= kAutoHighEfficiencyHighest ? NUBOENC_HE_AAC
                                                                             : NUBOENC_LOW;
    return wanted == NUBOENC_LOW || libraryTakes(wanted, rate, channels, total) ? wanted
                                                                                : NUBOENC_LOW;
}

const char *profileName(unsigned objectType) {
    return objectType == NUBOENC_HE_AAC_V2 ? "hev2" : objectType == NUBOENC_HE_AAC ? "he" : "lc";
}

void encode(const Job &job, const Options &asked, const CoverArt *cover, Progress &progress,
            JobResult &result) {
    const std::string name = displayName(job);
    // A copy, whose automatic profile is settled once the input is known.
    Options options = asked;
    checkOutput(job, options);

    // libsndfile reads some formats only from files it can seek in.
    const bool stream = job.source == Job::Source::File && job.input == "-" && !options.raw &&
                        ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
    auto streamHint = [&](const std::string &reason) {
        return stream ? "standard input takes WAV, W64, AIFF, AU and Ogg streams (or headerless "
                        "PCM with --raw); give FLAC, CAF and other formats as a file (" +
                            reason + ")"
                      : reason;
    };
    std::unique_ptr<PcmSource> source;
    try {
        source = job.source == Job::Source::Demo ? makeDemoSource()
                 : options.raw                   ? openRawSource(job.input, options.rawFormat)
                                                 : openSndfileSource(job.input);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(streamHint(e.what()));
    }
    if (source->info().frames == 0) throw std::runtime_error(streamHint("contains no audio"));
    if (source->info().channels > NUBOENC_MAX_CHANNELS)
        throw std::runtime_error(std::to_string(source->info().channels) +
                                 " channels; AAC streams of this encoder carry at most " +
                                 std::to_string(NUBOENC_MAX_CHANNELS));
    const uint32_t inputRate = source->info().sampleRate;
    if (!isStandardRate(inputRate)) {
        const uint32_t target = nearestStandardRate(inputRate);
        if (options.noResample)
            throw std::runtime_error(std::to_string(inputRate) +
                                     " Hz is not an AAC sampling rate (nearest: " +
                                     std::to_string(target) + " Hz; --no-resample given)");
        progress.note(name + ": resampling " + std::to_string(inputRate) + " Hz to " +
                      std::to_string(target) + " Hz, the nearest AAC sampling rate");
        source = makeResampler(std::move(source), target);
    }
    const StreamInfo &info = source->info();
    if (info.promisedSeconds >= 0)
        progress.warning("nuboenc: " + name + ": warning: the header promises " +
                         formatSeconds(info.promisedSeconds) + " of audio but the file holds " +
                         formatSeconds(info.heldSeconds) + " (" +
                         formatSeconds(info.promisedSeconds - info.heldSeconds) +
                         " missing); encoding what is there");
    const int channels = info.channels;
    const uint32_t rate = info.sampleRate;

    host::ElementPlan plan;
    std::string layoutError;
    if (!host::planElements(info.layout, plan, layoutError)) throw std::runtime_error(layoutError);
    const bool adts = job.container == Job::Container::Adts;
    // Layouts without a standard channel configuration: the library codes
    // raw data blocks, and the command frames them with its own program
    // config element, which describes the speakers exactly.
    const bool ownFraming = adts && plan.channelConfiguration == 0;
    if (options.objectType == kAutoProfile) {
        options.objectType = chooseProfile(options, rate, channels, ownFraming);
        progress.note(name + ": --profile auto codes " + profileName(options.objectType));
    }
    if (ownFraming && highEfficiency(options.objectType))
        throw std::runtime_error(plan.description +
                                 " has no standard channel configuration, which ADTS needs for "
                                 "the HE profile; write MP4 instead");

    AacEncoder encoder(rate, channels, info.kind, options, plan.channelMap, plan.useLfe,
                       plan.elementFlags, adts && !ownFraming);

    std::unique_ptr<TempOutput> temp;
    int fd = STDOUT_FILENO;
    struct Descriptor {
        int fd = -1;
        ~Descriptor() {
            if (fd >= 0) ::close(fd);
        }
    } device;
    if (job.direct) {
        device.fd = ::open(job.output.c_str(), O_WRONLY | O_CLOEXEC);
        if (device.fd < 0)
            throw std::runtime_error("cannot open " + job.output + ": " + std::strerror(errno));
        fd = device.fd;
    } else if (job.output != "-") {
        temp = std::make_unique<TempOutput>(job.output);
        fd = temp->fd();
    }
    std::unique_ptr<FrameSink> sink;
    CoverArt inputCover;
    const std::string outputName = job.output == "-" ? "standard output" : job.output;
    if (ownFraming) {
        AdtsFraming framing;
        framing.mpeg2 = options.mpegVersion == 2;
        framing.profile = static_cast<int>(encoder.objectType()) - 1;
        framing.samplingFrequencyIndex = host::samplingFrequencyIndex(rate);
        framing.leading = host::buildAdtsProgramConfig(encoder.objectType(), rate, plan);
        sink = makeAdtsSink(fd, outputName, std::move(framing));
    } else if (adts) {
        sink = makeAdtsSink(fd, outputName);
    } else {
        Mp4Params params;
        params.muxer = job.muxer;
        params.sampleRate = rate;
        params.channels = channels;
        params.channelMask = plan.ffmpegMask;
        params.profile = static_cast<int>(encoder.objectType()) - 1;
        params.frameSamples = encoder.frameSamples();
        params.encoderDelay = encoder.decoderDelay();
        if (highEfficiency(encoder.objectType())) params.mediaTimescale = rate / 2;
        params.audioSpecificConfig =
            host::buildAudioSpecificConfig(encoder.objectType(), rate, plan);
        // High efficiency is always described by the library's own
        // configuration (it signals the replication and the core's rate).
        if (plan.channelConfiguration != 0 || highEfficiency(encoder.objectType())) {
            // The library's own configuration, where it has one (MPEG-4).
            const std::vector<uint8_t> library = encoder.decoderSpecificInfo();
            if (!library.empty()) params.audioSpecificConfig = library;
        }
        // TagLib reads what libsndfile does not (FLAC and Ogg comments,
        // pictures); the options win over both.
        InputTags fromFile;
        if (job.source == Job::Source::File && job.input != "-" && !options.raw)
            fromFile = readInputTags(job.input);
        std::map<std::string, std::string> inputTags = info.tags;
        for (const auto &tag : fromFile.tags) inputTags[tag.first] = tag.second;
        params.tags = mergeTags(inputTags, options.tags);
        params.freeform = fromFile.freeform;
        // MP4 text is UTF-8: a tag that is not (Latin-1 in a WAV file, bytes
        // given on the command line) keeps its valid part.
        for (auto *map : {&params.tags, &params.freeform})
            for (auto &tag : *map) {
                bool replaced = false;
                tag.second = validUtf8(tag.second, replaced);
                if (replaced)
                    progress.note("nuboenc: " + name + ": the " + tag.first +
                                  " tag is not valid UTF-8; its invalid bytes are replaced by "
                                  "U+FFFD");
            }
        if (fromFile.cover) inputCover = std::move(*fromFile.cover);
        params.cover = cover ? cover : inputCover.data.empty() ? nullptr : &inputCover;
        sink = makeMp4Sink(fd, params, job.output);
    }

    const EncoderSetup &setup = encoder.setup();
    {
        std::string text = name + ": " + plan.description + ", " + std::to_string(rate) + " Hz";
        if (setup.requestedBitRate)
            text += ", " + std::to_string((setup.requestedBitRate + 500) / 1000) + " kbit/s";
        else
            text += ", quality " + std::to_string(setup.quality);
        text += ", bandwidth " + std::to_string(setup.bandWidth) + " Hz";
        progress.note(text);
    }
    if (!setup.warning.empty())
        progress.warning("nuboenc: " + name + ": warning: " + setup.warning);

    const int line = progress.begin(name, info.frames > 0 ? double(info.frames) / rate : -1.0);
    struct LineEnd {
        Progress &p;
        int id;
        ~LineEnd() { p.end(id); }
    } lineEnd{progress, line};

    std::vector<int32_t> ints(static_cast<size_t>(kFrameLength) * static_cast<size_t>(channels));
    std::vector<float> floats(ints.size());
    const void *pcm = info.kind == SampleKind::Float ? static_cast<const void *>(floats.data())
                                                     : static_cast<const void *>(ints.data());

    // Frames are written one behind, so the last one can be given its true
    // duration once the input length is known. Frame k starts at
    // k x frameSamples - delay on the input's time line.
    const int64_t frameSamples = encoder.frameSamples();
    const int64_t delay = encoder.decoderDelay();
    std::vector<uint8_t> held;
    int64_t frameIndex = 0, inputFrames = 0, blocks = 0;
    auto takeFrame = [&](const unsigned char *frame, int bytes) {
        if (bytes <= 0) return;
        if (frameIndex > 0)
            sink->writeFrame(held.data(), static_cast<int>(held.size()),
                             (frameIndex - 1) * frameSamples - delay, frameSamples);
        held.assign(frame, frame + bytes);
        result.bytes += static_cast<uint64_t>(bytes);
        ++frameIndex;
    };
    auto take = [&](int bytes) { takeFrame(encoder.frame(), bytes); };

    // ReplayGain of what is encoded (after any resampling), for MP4 output.
    std::unique_ptr<LoudnessMeter> meter;
    if (options.replayGain && !adts) meter = std::make_unique<LoudnessMeter>(rate, info.layout);

    const int segments = segmentsFor(job, options, *source, inputRate);
    if (segments > 1) {
        SplitSetup split;
        split.blocks = (info.frames + kFrameLength - 1) / kFrameLength;
        split.rateIndex = host::samplingFrequencyIndex(rate);
        split.adts = adts && !ownFraming;
        split.segments = segments;
        split.makeEncoder = [&] {
            return std::make_unique<AacEncoder>(rate, channels, info.kind, options, plan.channelMap,
                                                plan.useLfe, plan.elementFlags,
                                                adts && !ownFraming);
        };
        split.openSource = [&] { return openSndfileSource(job.input); };
        split.progress = [&](int64_t done) {
            progress.update(line, double(done) * kFrameLength / rate);
        };
        SplitResult joined = encodeSplit(split);
        for (const std::vector<uint8_t> &frame : joined.frames)
            takeFrame(frame.data(), static_cast<int>(frame.size()));
        inputFrames = joined.inputFrames;
        blocks = (inputFrames + kFrameLength - 1) / kFrameLength;
        if (meter) measureLoudness(*source, *meter, ints, floats);
    }
    for (; segments == 1;) {
        if (interrupted()) throw std::runtime_error("interrupted");
        int64_t n = 0;
        try {
            n = readBlock(*source, ints, floats);
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(streamHint(e.what()));
        }
        if (n == 0) break;
        if (meter) {
            if (info.kind == SampleKind::Float)
                meter->addFloat16(floats.data(), n);
            else
                meter->addInt24(ints.data(), n);
        }
        take(encoder.encode(pcm, static_cast<int>(n)));
        inputFrames += n;
        ++blocks;
        progress.update(line, double(inputFrames) / rate);
        if (n < kFrameLength) break;
    }
    if (inputFrames == 0) throw std::runtime_error(streamHint("contains no audio"));
    if (info.frames > 0 && inputFrames < info.frames)
        progress.warning("nuboenc: " + name + ": warning: the input ended after " +
                         formatSeconds(double(inputFrames) / rate) + " of the " +
                         formatSeconds(double(info.frames) / rate) + " its header promises (" +
                         formatSeconds(double(info.frames - inputFrames) / rate) + " missing)");
    // Calls without samples return the frames the encoder holds: N blocks
    // give N + 1 frames, or under high efficiency as many frames as hold the
    // input's last sample at the decoder's delay. Segments have flushed their
    // own encoders.
    const int64_t expected = highEfficiency(encoder.objectType())
                                 ? (inputFrames + delay + frameSamples - 1) / frameSamples
                                 : blocks + 1;
    if (segments == 1 && highEfficiency(encoder.objectType())) {
        // Every call without samples returns a frame until the last is out.
        for (int bytes = encoder.encode(nullptr, 0); bytes > 0; bytes = encoder.encode(nullptr, 0))
            take(bytes);
    } else if (segments == 1) {
        // Three blocks are held: four calls return them and the last overlap.
        for (int i = 0; i < 4; ++i) take(encoder.encode(nullptr, 0));
    }
    if (frameIndex != expected)
        throw std::runtime_error("the encoder returned " + std::to_string(frameIndex) +
                                 " frames for " + std::to_string(blocks) + " blocks");
    const int64_t lastStart = (frameIndex - 1) * frameSamples - delay;
    sink->writeFrame(held.data(), static_cast<int>(held.size()), lastStart,
                     inputFrames - lastStart);
    if (meter) {
        std::string gain, peak;
        if (meter->result(gain, peak)) {
            sink->setFreeform("replaygain_track_gain", gain);
            sink->setFreeform("replaygain_track_peak", peak);
        } else {
            progress.note("nuboenc: " + name +
                          ": too short or too quiet for a loudness; no ReplayGain written");
        }
    }
    sink->finish();
    if (temp) temp->commit(options.overwrite);
    result.seconds = double(inputFrames) / rate;
    result.ok = true;
}

} // namespace

bool containerFor(const std::string &output, Job &job) {
    if (output == "-") {
        job.container = Job::Container::Adts;
        return true;
    }
    struct stat st {};
    if (stat(output.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode))) {
        job.container = Job::Container::Adts;
        job.direct = true;
        return true;
    }
    const std::string ext = lowerExtension(output);
    if (ext == "m4a" || ext == "m4b") {
        job.container = Job::Container::Mp4;
        job.muxer = "ipod";
    } else if (ext == "mp4") {
        job.container = Job::Container::Mp4;
        job.muxer = "mp4";
    } else if (ext == "aac" || ext == "adts") {
        job.container = Job::Container::Adts;
    } else {
        return false;
    }
    return true;
}

JobResult runJob(const Job &job, const Options &options, const CoverArt *cover,
                 Progress &progress) {
    JobResult result;
    const auto start = std::chrono::steady_clock::now();
    try {
        encode(job, options, cover, progress, result);
    } catch (const std::exception &e) {
        result.ok = false;
        progress.error("nuboenc: " + displayName(job) + ": " + e.what());
    }
    result.elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    if (result.ok) {
        char text[160];
        std::snprintf(text, sizeof text, " (%s, %.1f kbit/s, %.1fx real time)",
                      Progress::formatTime(result.seconds).c_str(),
                      result.seconds > 0 ? result.bytes * 8.0 / result.seconds / 1000.0 : 0.0,
                      result.elapsed > 0 ? result.seconds / result.elapsed : 0.0);
        progress.note(displayName(job) + " -> " +
                      (job.output == "-" ? std::string("standard output") : job.output) + text);
    }
    return result;
}

} // namespace cli
