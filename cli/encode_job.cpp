#include "encode_job.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

#include "aac_encoder.h"
#include "demo_source.h"
#include "host/adts_framing.h"
#include "host/decoder_configuration.h"
#include "host/latm.h"
#include "host/profiles.h"
#include "host/rate_rules.h"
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
// its own rate, in Low Complexity or high efficiency, long enough), else 1.
int segmentsFor(const Job &job, const Options &options, PcmSource &source, uint32_t inputRate) {
    if (job.threads < 2 || job.source != Job::Source::File || job.input == "-" || options.raw)
        return 1;
    const StreamInfo &info = source.info();
    if (info.sampleRate != inputRate || info.frames <= 0 || !source.seekTo(0)) return 1;
    if (options.objectType != NUBOENC_LOW && !highEfficiency(options.objectType)) return 1;
    const int64_t frameSamples = host::frameTiming(options.objectType).frameSamples;
    return segmentCount((info.frames + frameSamples - 1) / frameSamples, job.threads,
                        highEfficiency(options.objectType));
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

const char *profileName(unsigned objectType) {
    const host::Profile *profile = host::profileOf(objectType);
    return profile ? profile->nick : "lc";
}

// One run of encode(): what its steps share.
struct Run {
    const Job &job;
    Options options; // a copy, whose automatic profile is settled once the input is known
    Progress &progress;
    std::string name;
    // Standard input that libsndfile cannot seek in, which reads some
    // formats only from files.
    bool stream = false;

    std::string streamHint(const std::string &reason) const {
        return stream ? "standard input takes WAV, W64, AIFF, AU and Ogg streams (or headerless "
                        "PCM with --raw); give FLAC, CAF and other formats as a file (" +
                            reason + ")"
                      : reason;
    }
};

std::unique_ptr<PcmSource> openSource(const Run &run) {
    try {
        return run.job.source == Job::Source::Demo ? makeDemoSource()
               : run.options.raw ? openRawSource(run.job.input, run.options.rawFormat)
                                 : openSndfileSource(run.job.input);
    } catch (const std::runtime_error &e) {
        throw std::runtime_error(run.streamHint(e.what()));
    }
}

// The rate a high-efficiency profile codes an input of `rate` at: its
// band replication runs its core at half the rate, which stays in the
// core's range only up to 48 kHz; faster inputs go to the rate of their
// family (96 and 192 kHz to 48, 88.2 and 176.4 to 44.1, 64 to 32). 0 when
// the input's own rate serves.
uint32_t highEfficiencyRate(uint32_t rate) {
    if (rate <= 48000) return 0;
    if (rate % 11025 == 0) return 44100;
    return rate == 64000 ? 32000 : 48000;
}

// Whether the run codes the input with a high-efficiency profile once it
// is at `rate`: asked for, or what --profile auto would choose there.
bool wantsHighEfficiency(const Options &options, const StreamInfo &info, uint32_t rate) {
    if (highEfficiency(options.objectType)) return true;
    if (options.objectType != kAutoProfile || !options.bitrateKbps || options.mpegVersion == 2)
        return false;
    return highEfficiency(
        host::automaticProfile(*options.bitrateKbps * 1000.0, rate, info.channels));
}

// Resamples the input for a high-efficiency profile when its rate is above
// what the profile takes (unless --no-resample, which leaves the refusal to
// the configuration).
std::unique_ptr<PcmSource> resampleForHighEfficiency(const Run &run,
                                                     std::unique_ptr<PcmSource> source) {
    const uint32_t rate = source->info().sampleRate;
    const uint32_t target = highEfficiencyRate(rate);
    if (target == 0 || run.options.noResample ||
        !wantsHighEfficiency(run.options, source->info(), target))
        return source;
    run.progress.note(run.name + ": resampling " + std::to_string(rate) + " Hz to " +
                      std::to_string(target) + " Hz, the fastest rate high efficiency codes");
    return makeResampler(std::move(source), target);
}

// Opens the input and checks it; a rate AAC has no index for is resampled
// to the nearest one (unless --no-resample), and so is a rate above what a
// high-efficiency profile takes. `fileRate` is the input's own rate.
std::unique_ptr<PcmSource> openInput(const Run &run, uint32_t &fileRate) {
    std::unique_ptr<PcmSource> source = openSource(run);
    if (source->info().frames == 0) throw std::runtime_error(run.streamHint("contains no audio"));
    if (source->info().channels > kMaxChannels)
        throw std::runtime_error(std::to_string(source->info().channels) +
                                 " channels; AAC streams of this encoder carry at most " +
                                 std::to_string(kMaxChannels));
    const uint32_t inputRate = source->info().sampleRate;
    fileRate = inputRate;
    if (!isStandardRate(inputRate) &&
        !(highEfficiencyRate(inputRate) &&
          wantsHighEfficiency(run.options, source->info(), highEfficiencyRate(inputRate)) &&
          !run.options.noResample)) {
        const uint32_t target = nearestStandardRate(inputRate);
        if (run.options.noResample)
            throw std::runtime_error(std::to_string(inputRate) +
                                     " Hz is not an AAC sampling rate (nearest: " +
                                     std::to_string(target) + " Hz; --no-resample given)");
        run.progress.note(run.name + ": resampling " + std::to_string(inputRate) + " Hz to " +
                          std::to_string(target) + " Hz, the nearest AAC sampling rate");
        source = makeResampler(std::move(source), target);
    }
    source = resampleForHighEfficiency(run, std::move(source));
    const StreamInfo &info = source->info();
    if (info.promisedSeconds >= 0)
        run.progress.warning("nuboenc: " + run.name + ": warning: the header promises " +
                             formatSeconds(info.promisedSeconds) + " of audio but the file holds " +
                             formatSeconds(info.heldSeconds) + " (" +
                             formatSeconds(info.promisedSeconds - info.heldSeconds) +
                             " missing); encoding what is there");
    return source;
}

// How the input's channels are carried, and in which frames.
struct Layout {
    host::ElementPlan plan;
    bool adts = false;
    // Layouts without a standard channel configuration: the library codes
    // raw data blocks, and the command frames them with its own program
    // config element, which describes the speakers exactly.
    bool ownFraming = false;
    bool libraryAdts() const { return adts && !ownFraming; }
};

// Plans the layout and settles --profile auto for it: LC without a rate (-q
// or the default rate), in MPEG-2, for layouts ADTS cannot carry in HE, and
// where the library does not take HE (sampling rate, channels, rate).
Layout planLayout(Run &run, const StreamInfo &info) {
    Layout layout;
    std::string error;
    if (!host::planElements(info.layout, layout.plan, error)) throw std::runtime_error(error);
    layout.adts = run.job.container == Job::Container::Adts;
    layout.ownFraming = layout.adts && layout.plan.channelConfiguration == 0;
    Options &options = run.options;
    if (options.objectType == kAutoProfile) {
        options.objectType = !options.bitrateKbps || options.mpegVersion == 2 || layout.ownFraming
                                 ? NUBOENC_LOW
                                 : host::automaticProfile(*options.bitrateKbps * 1000.0,
                                                          info.sampleRate, info.channels);
        run.progress.note(run.name + ": --profile auto codes " + profileName(options.objectType));
    }
    if (layout.ownFraming && highEfficiency(options.objectType))
        throw std::runtime_error(layout.plan.description +
                                 " has no standard channel configuration, which ADTS needs for "
                                 "the HE profile; write MP4 instead");
    return layout;
}

// Where the stream is written: standard output, a device or FIFO written
// straight, or a temporary file renamed into place when complete.
struct Output {
    std::unique_ptr<TempOutput> temp;
    int fd = STDOUT_FILENO;
    int device = -1;
    std::string name;
    ~Output() {
        if (device >= 0) ::close(device);
    }
};

void openOutput(const Job &job, Output &out) {
    out.name = job.output == "-" ? "standard output" : job.output;
    if (job.direct) {
        out.device = ::open(job.output.c_str(), O_WRONLY | O_CLOEXEC);
        if (out.device < 0)
            throw std::runtime_error("cannot open " + job.output + ": " + std::strerror(errno));
        out.fd = out.device;
    } else if (job.output != "-") {
        out.temp = std::make_unique<TempOutput>(job.output);
        out.fd = out.temp->fd();
    }
}

// The tags of an MP4 output: the input's (TagLib reads what libsndfile does
// not: FLAC and Ogg comments, pictures) under the options, which win.
void addMp4Tags(const Run &run, const StreamInfo &info, const CoverArt *cover, CoverArt &inputCover,
                Mp4Params &params) {
    InputTags fromFile;
    if (run.job.source == Job::Source::File && run.job.input != "-" && !run.options.raw)
        fromFile = readInputTags(run.job.input);
    std::map<std::string, std::string> inputTags = info.tags;
    for (const auto &tag : fromFile.tags) inputTags[tag.first] = tag.second;
    params.tags = mergeTags(inputTags, run.options.tags);
    params.freeform = fromFile.freeform;
    const Mp4Items given = tagItems(run.options.tags);
    for (const auto &item : given.freeform) params.freeform[item.first] = item.second;
    params.atoms = given.atoms;
    // MP4 text is UTF-8: a tag that is not (Latin-1 in a WAV file, bytes
    // given on the command line) keeps its valid part.
    for (auto *map : {&params.tags, &params.freeform, &params.atoms})
        for (auto &tag : *map) {
            bool replaced = false;
            tag.second = validUtf8(tag.second, replaced);
            if (replaced)
                run.progress.note("nuboenc: " + run.name + ": the " + tag.first +
                                  " tag is not valid UTF-8; its invalid bytes are replaced by "
                                  "U+FFFD");
        }
    if (!fromFile.coverProblem.empty() && !cover)
        run.progress.note("nuboenc: " + run.name +
                          ": the input's picture is left out: " + fromFile.coverProblem);
    if (fromFile.cover) inputCover = std::move(*fromFile.cover);
    params.cover = cover ? cover : inputCover.data.empty() ? nullptr : &inputCover;
}

Mp4Params mp4Params(const Run &run, const StreamInfo &info, const Layout &layout,
                    const AacEncoder &encoder) {
    const uint32_t rate = info.sampleRate;
    const unsigned objectType = encoder.objectType();
    const host::FrameTiming timing = encoder.timing();
    Mp4Params params;
    params.muxer = run.job.muxer;
    params.sampleRate = rate;
    params.channels = info.channels;
    params.channelMask = layout.plan.ffmpegMask;
    params.profile = static_cast<int>(objectType) - 1;
    params.frameSamples = timing.frameSamples;
    params.encoderDelay = timing.decoderDelay;
    if (highEfficiency(objectType)) params.mediaTimescale = rate / 2;
    params.audioSpecificConfig =
        host::containerConfiguration(objectType, rate, layout.plan, encoder.decoderSpecificInfo());
    return params;
}

// Frames between StreamMuxConfigs in a LOAS or LATM output: --loas-config-every,
// or as many as half a second holds.
int configInterval(const Run &run, const StreamInfo &info, const AacEncoder &encoder) {
    if (run.options.configEvery) return static_cast<int>(*run.options.configEvery);
    return host::defaultLatmConfigInterval(info.sampleRate, encoder.timing().frameSamples);
}

bool latmContainer(Container container) {
    return container == Container::Loas || container == Container::Latm;
}

std::unique_ptr<FrameSink> openLatmSink(const Run &run, const StreamInfo &info,
                                        const Layout &layout, const AacEncoder &encoder,
                                        const Output &out) {
    LatmFramingSetup setup;
    setup.loas = run.job.container == Container::Loas;
    setup.audioSpecificConfig = host::containerConfiguration(
        encoder.objectType(), info.sampleRate, layout.plan, encoder.decoderSpecificInfo());
    setup.configInterval = configInterval(run, info, encoder);
    setup.maxPayload = encoder.maxFrameBytes();
    return makeLatmSink(out.fd, out.name, setup);
}

std::unique_ptr<FrameSink> openSink(const Run &run, const StreamInfo &info, const Layout &layout,
                                    const AacEncoder &encoder, const Output &out,
                                    const CoverArt *cover, CoverArt &inputCover) {
    if (latmContainer(run.job.container)) return openLatmSink(run, info, layout, encoder, out);
    if (layout.ownFraming) {
        host::AdtsFraming framing =
            host::adtsFraming(encoder.objectType(), info.sampleRate, layout.plan);
        framing.mpeg2 = run.options.mpegVersion == 2;
        return makeAdtsSink(out.fd, out.name, std::move(framing));
    }
    if (layout.adts) return makeAdtsSink(out.fd, out.name);
    Mp4Params params = mp4Params(run, info, layout, encoder);
    addMp4Tags(run, info, cover, inputCover, params);
    return makeMp4Sink(out.fd, params, run.job.output);
}

void noteSetup(const Run &run, const StreamInfo &info, const Layout &layout,
               const AacEncoder &encoder) {
    const EncoderSetup &setup = encoder.setup();
    std::string text =
        run.name + ": " + layout.plan.description + ", " + std::to_string(info.sampleRate) + " Hz";
    if (setup.requestedBitRate)
        text += ", " + std::to_string((setup.requestedBitRate + 500) / 1000) + " kbit/s";
    else
        text += ", quality " + std::to_string(setup.quality);
    text += ", bandwidth " + std::to_string(setup.bandWidth) + " Hz";
    if (latmContainer(run.job.container)) {
        const int interval = configInterval(run, info, encoder);
        text += std::string(", ") + containerName(run.job.container) + " with the configuration " +
                (interval == 1 ? std::string("in every frame")
                               : "every " + std::to_string(interval) + " frames");
    }
    run.progress.note(text);
    for (const std::string &warning : setup.warnings)
        run.progress.warning("nuboenc: " + run.name + ": warning: " + warning);
}

// Frames are written one behind, so that the last ones can be given their
// true durations once the input length is known: the samples of the input
// each covers (the frame's length, less for the frame the input ends in,
// none for a frame of the silence after it).
class FrameWriter {
public:
    FrameWriter(FrameSink &sink, const host::FrameTiming &timing) : sink_(sink), timing_(timing) {}

    void take(const unsigned char *frame, int bytes) {
        if (bytes <= 0) return;
        if (frames_ > 0) writeHeld();
        held_.assign(frame, frame + bytes);
        bytes_ += static_cast<uint64_t>(bytes);
        ++frames_;
    }
    // The input's length, once it has ended.
    void endInput(int64_t inputFrames) { inputFrames_ = inputFrames; }
    // Writes the last frame.
    void finish() { writeHeld(); }
    int64_t frames() const { return frames_; }
    uint64_t bytes() const { return bytes_; }

private:
    void writeHeld() {
        const int64_t start = timing_.frameStart(frames_ - 1);
        const int64_t duration =
            inputFrames_ < 0 ? timing_.frameSamples
                             : std::clamp<int64_t>(inputFrames_ - start, 0, timing_.frameSamples);
        sink_.writeFrame(held_.data(), static_cast<int>(held_.size()), start, duration);
    }

    FrameSink &sink_;
    host::FrameTiming timing_;
    std::vector<uint8_t> held_;
    int64_t frames_ = 0;
    uint64_t bytes_ = 0;
    int64_t inputFrames_ = -1; // unknown until the input has ended
};

// What the coding steps share: the input and its blocks, the encoder, the
// frames' way out, the loudness meter (ReplayGain of what is encoded, after
// any resampling, for MP4 output) and the progress line.
struct Coding {
    PcmSource &source;
    AacEncoder &encoder;
    FrameWriter &writer;
    LoudnessMeter *meter;
    int line;
    std::vector<int32_t> ints;
    std::vector<float> floats;
    int64_t inputFrames = 0;
    // Samples given to the encoder: the input, and any silence after it (see
    // leastCodedLength).
    int64_t codedFrames = 0;
    int64_t leastCoded = 0;
};

// The shortest stream an MP4 file is coded in. FFmpeg's demuxer drops every
// frame of a track whose edit list starts inside its last frame, and under
// high efficiency (a delay of 3074 samples, frames of 2048) the input
// starts inside the second of the two frames that carry up to 1022 input
// samples: such a file decoded to nothing. It is coded with silence after the
// input, so that a third frame follows; the edit list still ends with the
// input. Where the delay is a whole number of frames (Low Complexity) the
// edit list starts on a frame and nothing is added.
int64_t leastCodedLength(const host::FrameTiming &timing) {
    if (timing.decoderDelay % timing.frameSamples == 0) return 0;
    const int64_t firstFrame = timing.decoderDelay / timing.frameSamples; // holds input sample 0
    return (firstFrame + 1) * timing.frameSamples - timing.decoderDelay + 1;
}

// One input in segments on several threads (see split_encode.h).
void codeSplit(const Run &run, const Layout &layout, Coding &coding, int segments) {
    const StreamInfo &info = coding.source.info();
    const uint32_t rate = info.sampleRate;
    const host::FrameTiming timing = coding.encoder.timing();
    const bool he = highEfficiency(coding.encoder.objectType());
    SplitSetup split;
    split.frames = (info.frames + timing.frameSamples - 1) / timing.frameSamples;
    split.blocksPerFrame = timing.frameSamples / timing.blockSamples;
    // A high-efficiency frame's core is coded at half the rate.
    split.rateIndex = host::samplingFrequencyIndex(he ? rate / 2 : rate);
    split.headerFrames = he ? NUBOENC_HE_HEADER_FRAMES(rate) : 0;
    split.adts = layout.libraryAdts();
    split.segments = segments;
    split.makeEncoder = [&] {
        return std::make_unique<AacEncoder>(rate, info.channels, info.kind, run.options,
                                            layout.plan.channelMap, layout.plan.useLfe,
                                            layout.plan.elementFlags, layout.libraryAdts());
    };
    split.openSource = [&] { return openSndfileSource(run.job.input); };
    split.progress = [&](int64_t done) {
        run.progress.update(coding.line, double(done) * timing.frameSamples / rate);
    };
    SplitResult joined = encodeSplit(split);
    for (const std::vector<uint8_t> &frame : joined.frames)
        coding.writer.take(frame.data(), static_cast<int>(frame.size()));
    coding.inputFrames = coding.codedFrames = joined.inputFrames;
    if (coding.meter) measureLoudness(coding.source, *coding.meter, coding.ints, coding.floats);
}

// The last block, of `n` samples, with silence after them up to the
// shortest stream (within the block); returns the samples to code.
int64_t padToLeast(Coding &coding, int64_t n) {
    const int64_t coded =
        std::min<int64_t>(kFrameLength, std::max(n, coding.leastCoded - coding.codedFrames));
    const size_t channels = static_cast<size_t>(coding.source.info().channels);
    const auto from = static_cast<ptrdiff_t>(static_cast<size_t>(n) * channels);
    const auto to = static_cast<ptrdiff_t>(static_cast<size_t>(coded) * channels);
    if (coding.source.info().kind == SampleKind::Float)
        std::fill(coding.floats.begin() + from, coding.floats.begin() + to, 0.0f);
    else
        std::fill(coding.ints.begin() + from, coding.ints.begin() + to, 0);
    return coded;
}

// The input block by block through one encoder.
void codeSerial(const Run &run, Coding &coding) {
    const StreamInfo &info = coding.source.info();
    const void *pcm = info.kind == SampleKind::Float
                          ? static_cast<const void *>(coding.floats.data())
                          : static_cast<const void *>(coding.ints.data());
    for (;;) {
        if (interrupted()) throw std::runtime_error("interrupted");
        int64_t n = 0;
        try {
            n = readBlock(coding.source, coding.ints, coding.floats);
        } catch (const std::runtime_error &e) {
            throw std::runtime_error(run.streamHint(e.what()));
        }
        if (n == 0) break;
        if (coding.meter) {
            if (info.kind == SampleKind::Float)
                coding.meter->addFloat16(coding.floats.data(), n);
            else
                coding.meter->addInt24(coding.ints.data(), n);
        }
        const int64_t coded = n < kFrameLength ? padToLeast(coding, n) : n;
        coding.writer.take(coding.encoder.frame(),
                           coding.encoder.encode(pcm, static_cast<int>(coded)));
        coding.inputFrames += n;
        coding.codedFrames += coded;
        run.progress.update(coding.line, double(coding.inputFrames) / info.sampleRate);
        if (n < kFrameLength) break;
    }
}

// The calls without samples that return the frames the encoder holds: N
// blocks give N + 1 frames, or under high efficiency as many frames as hold
// the input's last sample at the decoder's delay.
void flush(Coding &coding) {
    AacEncoder &encoder = coding.encoder;
    const host::FrameTiming timing = encoder.timing();
    if (timing.flushCalls == 0) {
        // Every call without samples returns a frame until the last is out.
        for (int bytes = encoder.encode(nullptr, 0); bytes > 0; bytes = encoder.encode(nullptr, 0))
            coding.writer.take(encoder.frame(), bytes);
        return;
    }
    for (int i = 0; i < timing.flushCalls; ++i)
        coding.writer.take(encoder.frame(), encoder.encode(nullptr, 0));
}

// Checks what was read against what the input promised.
void checkInput(const Run &run, const Coding &coding) {
    const StreamInfo &info = coding.source.info();
    const double rate = info.sampleRate;
    const int64_t inputFrames = coding.inputFrames;
    if (inputFrames == 0) throw std::runtime_error(run.streamHint("contains no audio"));
    if (info.frames > 0 && inputFrames < info.frames)
        run.progress.warning("nuboenc: " + run.name + ": warning: the input ended after " +
                             formatSeconds(double(inputFrames) / rate) + " of the " +
                             formatSeconds(double(info.frames) / rate) + " its header promises (" +
                             formatSeconds(double(info.frames - inputFrames) / rate) + " missing)");
}

// Checks the frames against those the timing promises for the input.
void checkFrames(const Coding &coding) {
    const int64_t codedFrames = coding.codedFrames;
    const host::FrameTiming timing = coding.encoder.timing();
    if (coding.writer.frames() != timing.frameCount(codedFrames))
        throw std::runtime_error("the encoder returned " + std::to_string(coding.writer.frames()) +
                                 " frames for " + std::to_string(timing.blockCount(codedFrames)) +
                                 " blocks");
}

void writeReplayGain(const Run &run, LoudnessMeter &meter, FrameSink &sink) {
    std::string gain, peak;
    if (meter.result(gain, peak)) {
        sink.setFreeform("replaygain_track_gain", gain);
        sink.setFreeform("replaygain_track_peak", peak);
    } else {
        run.progress.note("nuboenc: " + run.name +
                          ": too short or too quiet for a loudness; no ReplayGain written");
    }
}

struct LineEnd {
    Progress &p;
    int id;
    ~LineEnd() { p.end(id); }
};

// Codes the input into the sink, on one thread or in segments.
int64_t code(const Run &run, PcmSource &source, const Layout &layout, AacEncoder &encoder,
             FrameSink &sink, uint64_t &bytes, uint32_t inputRate) {
    const StreamInfo &info = source.info();
    const double seconds = info.frames > 0 ? double(info.frames) / info.sampleRate : -1.0;
    const LineEnd line{run.progress, run.progress.begin(run.name, seconds)};
    FrameWriter writer(sink, encoder.timing());
    std::unique_ptr<LoudnessMeter> meter;
    if (run.options.replayGain && run.job.container == Container::Mp4)
        meter = std::make_unique<LoudnessMeter>(info.sampleRate, info.layout);
    const size_t samples = static_cast<size_t>(kFrameLength) * static_cast<size_t>(info.channels);
    Coding coding{source,
                  encoder,
                  writer,
                  meter.get(),
                  line.id,
                  std::vector<int32_t>(samples),
                  std::vector<float>(samples)};
    if (!layout.adts) coding.leastCoded = leastCodedLength(encoder.timing());
    const int segments = segmentsFor(run.job, run.options, source, inputRate);
    if (segments > 1)
        codeSplit(run, layout, coding, segments);
    else
        codeSerial(run, coding);
    checkInput(run, coding);
    writer.endInput(coding.inputFrames);
    // Segments have flushed their own encoders.
    if (segments == 1) flush(coding);
    checkFrames(coding);
    writer.finish();
    bytes = writer.bytes();
    if (meter) writeReplayGain(run, *meter, sink);
    return coding.inputFrames;
}

void encode(const Job &job, const Options &asked, const CoverArt *cover, Progress &progress,
            JobResult &result) {
    Run run{job, asked, progress, displayName(job)};
    checkOutput(job, run.options);
    run.stream = job.source == Job::Source::File && job.input == "-" && !run.options.raw &&
                 ::lseek(STDIN_FILENO, 0, SEEK_CUR) < 0;
    uint32_t inputRate = 0; // before any resampling
    std::unique_ptr<PcmSource> source = openInput(run, inputRate);
    const StreamInfo &info = source->info();
    const Layout layout = planLayout(run, info);
    AacEncoder encoder(info.sampleRate, info.channels, info.kind, run.options,
                       layout.plan.channelMap, layout.plan.useLfe, layout.plan.elementFlags,
                       layout.libraryAdts());
    Output out;
    openOutput(job, out);
    CoverArt inputCover;
    std::unique_ptr<FrameSink> sink = openSink(run, info, layout, encoder, out, cover, inputCover);
    noteSetup(run, info, layout, encoder);
    const int64_t inputFrames = code(run, *source, layout, encoder, *sink, result.bytes, inputRate);
    sink->finish();
    if (out.temp) out.temp->commit(run.options.overwrite);
    result.seconds = double(inputFrames) / info.sampleRate;
    result.ok = true;
}

} // namespace

const char *containerName(Container container) {
    switch (container) {
    case Container::Mp4:
        return "MP4";
    case Container::Adts:
        return "ADTS";
    case Container::Loas:
        return "LOAS";
    case Container::Latm:
        return "LATM";
    }
    return "";
}

const char *containerExtension(Container container) {
    switch (container) {
    case Container::Mp4:
        return ".m4a";
    case Container::Adts:
        return ".aac";
    case Container::Loas:
        return ".loas";
    case Container::Latm:
        return ".latm";
    }
    return "";
}

std::string containerFor(const std::string &output, const std::optional<Container> &format,
                         Job &job) {
    struct stat st {};
    const bool stream = output == "-";
    job.direct =
        !stream && stat(output.c_str(), &st) == 0 && (S_ISCHR(st.st_mode) || S_ISFIFO(st.st_mode));
    if (stream || job.direct) {
        job.container = format.value_or(Container::Adts);
        if (job.container != Container::Mp4) return "";
        return std::string("MP4 is written to a file that can be sought in, not to ") +
               (stream ? "standard output" : "a device or FIFO") +
               "; give -o FILE.m4a, or --format adts, loas or latm";
    }
    const std::string ext = lowerExtension(output);
    const bool m4a = ext == "m4a" || ext == "m4b";
    job.muxer = m4a ? "ipod" : "mp4";
    if (format)
        job.container = *format;
    else if (m4a || ext == "mp4")
        job.container = Container::Mp4;
    else if (ext == "aac" || ext == "adts")
        job.container = Container::Adts;
    else if (ext == "loas")
        job.container = Container::Loas;
    else if (ext == "latm")
        job.container = Container::Latm;
    else
        return "nuboenc writes MP4 to names ending in .m4a or .mp4, ADTS to .aac, LOAS to .loas "
               "and LATM to .latm (or - for standard output); give one of these, or --format";
    return "";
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
