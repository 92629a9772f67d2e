/*
 * Turns the command line into an Options value, or into an exit status when the run has to stop at
 * once. The add functions bind numbers, flags and plain texts straight to Options fields, while
 * most named choices and the two rates land as text in ChoiceTexts. Once CLI11 has parsed,
 * readChoices converts those texts and checkCombination judges the options together; both report
 * failure as a message and success as an empty string. The bindings are references, so the Options
 * and the ChoiceTexts must stay in place until parsing is over.
 */
#include "options.h"
#include "tags.h"

#include <CLI/CLI.hpp>

#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>
#include <vector>

#include "host/profiles.h"
#include "nuboenc.h"

namespace cli {

namespace {

// A track or disc position, "N" or "N/TOTAL": MP4 stores both numbers in
// 16 bits, which readers such as FFmpeg take as signed, and a 0 as absent.
CLI::Validator positionCheck() {
    // CLI11 takes an empty result as acceptance and any other text as the error to print. The
    // value itself is left as typed.
    return CLI::Validator(
        [](std::string &value) -> std::string {
            const std::string refusal = value +
                                        ": give a number, or a number and the total as N/TOTAL, "
                                        "each 1 to 32767";
            const size_t slash = value.find('/');
            // A missing total is replaced by "1", which passes, so one loop serves both forms: "3"
            // becomes "3" and "1". "3/" yields an empty second part and "3/12/2" yields "12/2",
            // and both are refused.
            const std::string parts[2] = {
                value.substr(0, slash), slash == std::string::npos ? "1" : value.substr(slash + 1)};
            for (const std::string &part : parts) {
                // The length and digit tests come first because std::stoul throws on text without
                // a number and on overflow. Five digits fit, so "99999" gets as far as the range
                // test and fails there.
                if (part.empty() || part.size() > 5 ||
                    part.find_first_not_of("0123456789") != std::string::npos ||
                    std::stoul(part) < 1 || std::stoul(part) > 32767)
                    return refusal;
            }
            return std::string();
        },
        "");
}

// A bit rate in kbit/s: a positive number, optionally followed by k.
std::optional<double> parseKbps(const std::string &text) {
    std::string number = text;
    // Just one suffix is dropped: "128k" becomes "128", while "128kk" keeps a k at which strtod
    // stops, and is refused. A lone "k" leaves nothing and is caught by the next test.
    if (!number.empty() && (number.back() == 'k' || number.back() == 'K')) number.pop_back();
    // strtod would also take leading blanks, a sign, "inf" and "nan"; demanding a digit or a point
    // first keeps them out. The cast is needed because isdigit is undefined for negative char
    // values.
    if (number.empty() ||
        !(std::isdigit(static_cast<unsigned char>(number[0])) || number[0] == '.'))
        return std::nullopt;
    char *end = nullptr;
    const double value = std::strtod(number.c_str(), &end);
    // Text left after the number is refused, as is a lone ".", from which strtod converts nothing.
    // The finite test catches overflow such as "1e999", which comes back as infinity.
    if (*end != '\0' || !std::isfinite(value) || value <= 0.0) return std::nullopt;
    return value;
}

// Looks up a named choice, ignoring case; returns a message when it is none
// of them.
std::string choose(const std::string &text, const char *option, const char *what,
                   const std::vector<std::pair<std::string, unsigned>> &names, const char *valid,
                   unsigned &value) {
    // The comparison uses a lowered copy so that the message can quote the text as typed. Entries
    // in names must be lower case themselves, or they never match.
    std::string lower = text;
    for (char &c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    for (const auto &entry : names)
        if (entry.first == lower) {
            value = entry.second;
            return "";
        }
    // On this path value keeps what the caller put there. A typical result is "--engine fast: not
    // a coding engine; choose perceptual (the default) or classic".
    return std::string(option) + " " + text + ": not " + what + "; choose " + valid;
}

// The texts of the options that take a name or a rate, read after parsing.
struct ChoiceTexts {
    // An empty text counts as "not given" in readChoices, which then leaves the default in Options
    // alone.
    std::string bitrate, quality, profile, engine, mpeg, blocks, format;
    std::vector<std::string> tags;
};

void addFormatOptions(CLI::App &app, Options &o, ChoiceTexts &texts) {
    app.add_option("--format", texts.format,
                   "Container of every output, whatever its name: adts, loas (LATM in an "
                   "AudioSyncStream, for MPEG-2 transport streams: DVB, ATSC), latm "
                   "(AudioMuxElements with the configuration in band, as RTP carries them), mp4 "
                   "(default: from the extension of -o, ADTS for -o -)")
        ->option_text("adts|loas|latm|mp4");
    // configEvery is an optional, so leaving the option out stays distinct from every number. The
    // range check refuses 0.
    app.add_option("--loas-config-every", o.configEvery,
                   "LOAS and LATM: send the StreamMuxConfig every N frames, 1 in every frame "
                   "(default: every half second at most, 21 frames at 44.1 kHz)")
        ->check(CLI::Range(1u, 100000u))
        ->option_text("N");
}

void addOutputOptions(CLI::App &app, Options &o) {
    // A name without dashes makes this the positional argument. It is not marked as required
    // because --demo runs without input; checkCombination tests for that case.
    app.add_option(
        "INPUT", o.inputs,
        "Input files (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg, ...); - reads stdin (WAV, W64, "
        "AIFF, AU or Ogg; any raw PCM with --raw)");
    app.add_option("-o,--output", o.output,
                   "Output file (.m4a, .mp4, .aac, .loas, .latm), - for ADTS on stdout (not a "
                   "terminal), or a directory")
        ->option_text("FILE|DIR");
    app.add_flag("--demo", o.demo, "Encode a built-in demo signal to demo.m4a (or -o)");
    app.add_flag("-y,--overwrite", o.overwrite, "Replace existing output files");
    app.add_flag("-Q,--quiet", o.quiet, "No progress, notes or summary; errors and warnings only");
    // The range starts at 1, so the default 0 in Options can only mean that no number was given.
    app.add_option("-j,--jobs", o.jobs,
                   "Files encoded in parallel (default: number of cores); with one input file, "
                   "threads that code it in N segments (LC, HE-AAC and HE-AAC v2; Main, LTP, "
                   "standard input and --raw stay on one thread)")
        ->check(CLI::Range(1u, 1024u))
        ->option_text("N");
}

void addRateOptions(CLI::App &app, ChoiceTexts &texts) {
    auto *bitrate = app.add_option("-b,--bitrate", texts.bitrate,
                                   "Bit rate of the whole stream in kbit/s, e.g. 128 or 128k "
                                   "(default 128 for stereo at 44.1 or 48 kHz)")
                        ->option_text("KBPS");
    auto *quality = app.add_option("-q,--quality", texts.quality,
                                   "Quality factor 10..500 instead of a bit rate")
                        ->option_text("Q");
    // CLI11 applies the exclusion in both directions, so giving -b and -q together is a parse
    // error whatever their order, and readChoices never has to choose between them.
    bitrate->excludes(quality);
}

void addCodingOptions(CLI::App &app, Options &o, ChoiceTexts &texts) {
    // The profile stays text here because its valid names come from the host layer's table, which
    // readChoices consults through profileNames.
    app.add_option("--profile", texts.profile,
                   "AAC object type: lc (default), main, ltp, he (high efficiency: spectral band "
                   "replication over a core at half the rate; MPEG-4, 22.05 to 48 kHz, up to 8 "
                   "channels, default 24 kbit/s per channel), hev2 (high efficiency with "
                   "parametric stereo: two channels coded as one plus their stereo image; "
                   "MPEG-4, 22.05 to 48 kHz, stereo input only, default 32 kbit/s), auto "
                   "(per input, from the rate given with -b: hev2 for stereo up to 32 kbit/s, he "
                   "up to 40 kbit/s per channel, else lc)")
        ->option_text("lc|main|ltp|he|hev2|auto");
    app.add_option("--engine", texts.engine,
                   "Coding engine: perceptual (default; masking model, bit reservoir, the asked "
                   "rate) or classic (the quality-factor engine)")
        ->option_text("perceptual|classic");
    app.add_option("--mpeg-version", texts.mpeg, "MPEG version of the stream: 4 (default) or 2")
        ->option_text("2|4");
    app.add_option("--bandwidth", o.bandwidth, "Audio bandwidth in Hz (default: from the bit rate)")
        ->check(CLI::Range(100u, 96000u))
        ->option_text("HZ");
    app.add_flag("--no-midside", o.noMidSide, "Never code channel pairs as mid/side");
    app.add_flag("--tns", o.tns, "Use temporal noise shaping");
    app.add_option("--blocks", texts.blocks, "Block switching: auto (default), long, short")
        ->option_text("auto|long|short");
    app.add_flag("--no-resample", o.noResample,
                 "Refuse sampling rates that AAC has no index for instead of resampling");
}

// Returns --raw-format, whose value is checked after parsing.
CLI::Option *addRawOptions(CLI::App &app, Options &o) {
    // The pointer is kept for the needs() calls below: a rate, channel count or sample format
    // given without --raw becomes a parse error instead of being silently ignored.
    auto *raw = app.add_flag("--raw", o.raw, "Inputs are headerless PCM, read to their end");
    app.add_option("--raw-rate", o.rawFormat.rate, "Sampling rate of raw input (default 44100)")
        ->check(CLI::Range(1000u, 768000u))
        ->option_text("HZ")
        ->needs(raw);
    // The limit is checked against kMaxChannels, but the help text spells out 48, so the two have
    // to be changed together.
    app.add_option("--raw-channels", o.rawFormat.channels,
                   "Channels of raw input, 1 to 48 (default 2)")
        ->check(CLI::Range(1, kMaxChannels))
        ->option_text("N")
        ->needs(raw);
    // sampleFormat already holds "s16le" before parsing, so its content cannot tell whether the
    // option was given. The caller asks the returned option for its count instead; the app owns
    // it, so the pointer is good only while the app lives.
    return app
        .add_option("--raw-format", o.rawFormat.sampleFormat,
                    "Sample format of raw input: s16le (default), s24le, s32le, f32le")
        ->option_text("s16le|s24le|s32le|f32le")
        ->needs(raw);
}

void addTagOptions(CLI::App &app, Options &o, ChoiceTexts &texts) {
    TagOptions &t = o.tags;
    // Options sharing this group name are listed under one heading in --help.
    const char *group = "Tags (MP4 output)";
    app.add_option("--title", t.title, "Title tag")->group(group);
    app.add_option("--artist", t.artist, "Artist tag")->group(group);
    app.add_option("--album", t.album, "Album tag")->group(group);
    app.add_option("--album-artist", t.albumArtist, "Album artist tag")->group(group);
    app.add_option("--year", t.year, "Year or date tag")->group(group);
    // The check runs during parsing, so a bad position ends as a CLI11 error. The field keeps the
    // text, "3/12" for instance, not two numbers.
    app.add_option("--track", t.track, "Track number, N or N/TOTAL (1 to 32767)")
        ->check(positionCheck())
        ->option_text("N[/TOTAL]")
        ->group(group);
    app.add_option("--disc", t.disc, "Disc number, N or N/TOTAL (1 to 32767)")
        ->check(positionCheck())
        ->option_text("N[/TOTAL]")
        ->group(group);
    app.add_option("--genre", t.genre, "Genre tag")->group(group);
    app.add_option("--comment", t.comment, "Comment tag")->group(group);
    // Items are only collected here; readChoices splits and checks them after parsing.
    app.add_option("--tag", texts.tags,
                   "Any MP4 item, repeatable: composer, lyrics, grouping, copyright, "
                   "description, compilation (0 or 1), bpm, sort_name, sort_artist, sort_album, "
                   "sort_album_artist, sort_composer, the names above; any other NAME is a "
                   "freeform item (com.apple.iTunes:NAME). The named options win")
        ->option_text("NAME=VALUE")
        ->group(group);
    app.add_flag("--replaygain", o.replayGain,
                 "Measure the loudness (EBU R128) and write ReplayGain track gain and peak")
        ->group(group);
    app.add_option("--cover", t.coverPath, "Cover picture, a JPEG or PNG file of at most 16 MiB")
        ->option_text("FILE")
        ->group(group);
}

// The profile names --profile takes: the host layer's, and auto.
std::vector<std::pair<std::string, unsigned>> profileNames() {
    // Names are taken from the host table, so a profile added there is accepted here at once. The
    // list of choices in the error message of readChoices is written by hand and does not follow
    // it.
    std::vector<std::pair<std::string, unsigned>> names;
    for (const host::Profile &p : host::kProfiles) names.emplace_back(p.nick, p.objectType);
    names.emplace_back("auto", kAutoProfile);
    return names;
}

// Reads the named choices and the rate; returns what is wrong with the
// first one that is not valid, or an empty text.
std::string readChoices(const ChoiceTexts &texts, bool rawFormatGiven, Options &o) {
    // This text also acts as a gate: each later step runs only while it is empty, so the first
    // problem is the one reported and the options after it stay unread.
    std::string problem;
    if (!texts.bitrate.empty()) {
        const std::optional<double> kbps = parseKbps(texts.bitrate);
        if (kbps)
            o.bitrateKbps = kbps;
        else
            problem = "-b " + texts.bitrate +
                      ": not a bit rate; give kbit/s as a positive number, e.g. -b 128 or -b 128k";
    }
    if (problem.empty() && !texts.quality.empty()) {
        const std::string &q = texts.quality;
        // At most six digits reach std::stoul, which therefore cannot overflow or throw. "500"
        // passes, "501" fails the range and "99.5" fails the digit test.
        if (!q.empty() && q.size() <= 6 && q.find_first_not_of("0123456789") == std::string::npos &&
            std::stoul(q) >= 10 && std::stoul(q) <= 500)
            o.quality = static_cast<unsigned>(std::stoul(q));
        else
            problem = "-q " + q + ": not a quality factor; give a whole number from 10 to 500";
    }
    if (problem.empty() && !texts.profile.empty())
        problem =
            choose(texts.profile, "--profile", "a profile nuboenc codes", profileNames(),
                   "lc (Low Complexity, the default), main, ltp, he, hev2 or auto", o.objectType);
    if (problem.empty() && !texts.engine.empty())
        problem =
            choose(texts.engine, "--engine", "a coding engine",
                   {{"perceptual", host::kEnginePerceptual}, {"classic", host::kEngineClassic}},
                   "perceptual (the default) or classic", o.engine);
    if (problem.empty() && !texts.mpeg.empty())
        problem = choose(texts.mpeg, "--mpeg-version", "an MPEG version of AAC",
                         {{"4", 4}, {"2", 2}}, "4 (the default) or 2", o.mpegVersion);
    if (problem.empty() && !texts.blocks.empty()) {
        // choose writes an unsigned, so the enum is set through a local number. The numbers in the
        // list and the mapping below it must agree: "short" gives 2 and then BlockMode::Short.
        unsigned mode = 0;
        problem = choose(texts.blocks, "--blocks", "a block switching mode",
                         {{"auto", 0}, {"long", 1}, {"short", 2}},
                         "auto (the default), long or short", mode);
        o.blocks = mode == 1 ? BlockMode::Long : mode == 2 ? BlockMode::Short : BlockMode::Auto;
    }
    if (problem.empty() && !texts.format.empty()) {
        unsigned format = 0;
        problem = choose(texts.format, "--format", "a format nuboenc writes",
                         {{"adts", 0}, {"loas", 1}, {"latm", 2}, {"mp4", 3}},
                         "adts, loas, latm or mp4", format);
        // The array is indexed by the numbers in the list above, so its order must match them.
        // Container declares Mp4 first, so a plain cast of the number would pick the wrong one.
        const Container formats[] = {Container::Adts, Container::Loas, Container::Latm,
                                     Container::Mp4};
        o.format = formats[format];
    }
    for (const std::string &tag : texts.tags) {
        // Stops for a problem found before the loop as well as for a bad tag within it. Tags
        // accepted earlier stay in o.tags.items, in the order given.
        if (!problem.empty()) break;
        std::pair<std::string, std::string> item;
        problem = parseTagItem(tag, item);
        if (problem.empty()) o.tags.items.push_back(item);
    }
    if (problem.empty() && rawFormatGiven) {
        // Only the verdict of choose matters here: the number is dropped, and later code finds the
        // format as text in o.rawFormat.sampleFormat.
        unsigned ignored = 0;
        problem = choose(o.rawFormat.sampleFormat, "--raw-format", "a raw sample format",
                         {{"s16le", 0}, {"s24le", 1}, {"s32le", 2}, {"f32le", 3}},
                         "s16le, s24le, s32le or f32le", ignored);
    }
    return problem;
}

// Options that cannot go together, or a run without input: the usage
// error's text, or empty.
std::string checkCombination(const Options &o) {
    // Either one is enough, and inputs together with --demo pass this test.
    if (o.inputs.empty() && !o.demo)
        return "no input file given\n"
               "Usage: nuboenc [OPTIONS] INPUT... (--demo encodes a built-in demo signal; --help "
               "lists the options)";
    if (o.raw && o.demo) return "--raw and --demo cannot be combined";
    // The host layer's answer is handed on, an empty one meaning acceptance. With --profile auto
    // the object type is still kAutoProfile at this point, as no input has been looked at.
    if (o.mpegVersion == 2) return host::mpeg2Refusal(o.objectType);
    return "";
}

} // namespace

// An unset exitStatus tells the caller to go on with the options. Once it is set, the options may
// be only partly filled and are not meant for a run.
ParseResult parseOptions(int argc, char **argv) {
    ParseResult result;
    Options &o = result.options;

    // Has to be filled before the version flag is set up, because the version text is joined right
    // there and a null pointer must not be appended to a std::string.
    const char *libraryVersion = nullptr;
    nuboEncGetVersion(&libraryVersion, nullptr);

    CLI::App app{"nuboenc - encode audio files to AAC (MP4/M4A, ADTS, LOAS or LATM)", "nuboenc"};
    app.footer("At least one INPUT (or --demo) is needed; without one, nuboenc prints its usage\n"
               "and exits with status 2.\n"
               "Output format follows the extension of -o: .m4a/.mp4 (MP4), .aac (ADTS),\n"
               ".loas (LOAS) or .latm (LATM), or --format; -o - writes ADTS to standard output,\n"
               "and a device or FIFO (-o /dev/null) gets ADTS too. A rate the input's channels\n"
               "and sampling rate cannot carry is refused with the valid range. See nuboenc(1).");
    app.set_version_flag("-V,--version", std::string("nuboenc ") + libraryVersion);
    app.get_formatter()->column_width(30);

    // Must outlive app.parse, which writes into it, and is read by readChoices afterwards.
    ChoiceTexts texts;
    addOutputOptions(app, o);
    addFormatOptions(app, o, texts);
    addRateOptions(app, texts);
    addCodingOptions(app, o, texts);
    CLI::Option *rawFormat = addRawOptions(app, o);
    addTagOptions(app, o, texts);

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end here too, with status 0.
        // app.exit prints the message; usage errors end with status 2.
        const int status = app.exit(e);
        // CLI11 has separate codes for the kinds of parse error; all of them become 2 here, the
        // status that the checks below use too.
        result.exitStatus = status == 0 ? 0 : 2;
        return result;
    }
    std::string problem = readChoices(texts, rawFormat->count() > 0, o);
    // Runs last because it relies on the MPEG version and object type that readChoices has just
    // stored.
    if (problem.empty()) problem = checkCombination(o);
    if (!problem.empty()) {
        std::fprintf(stderr, "nuboenc: %s\n", problem.c_str());
        result.exitStatus = 2;
    }
    return result;
}

} // namespace cli
