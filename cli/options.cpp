#include "options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <map>

#include "nuboenc.h"

namespace cli {

ParseResult parseOptions(int argc, char **argv) {
    ParseResult result;
    Options &o = result.options;

    const char *libraryVersion = nullptr;
    nuboEncGetVersion(&libraryVersion, nullptr);

    CLI::App app{"nuboenc - encode audio files to AAC (MP4/M4A or ADTS)", "nuboenc"};
    app.footer("At least one INPUT (or --demo) is needed.\n"
               "Output format follows the extension of -o: .m4a/.mp4 (MP4) or .aac (ADTS);\n"
               "-o - writes ADTS to standard output. See nuboenc(1).");
    app.set_version_flag("-V,--version", std::string("nuboenc ") + libraryVersion);
    app.get_formatter()->column_width(30);

    app.add_option(
        "INPUT", o.inputs,
        "Input files (WAV, RF64, W64, AIFF, CAF, FLAC, Ogg, ...); - reads WAV from stdin");
    app.add_option("-o,--output", o.output,
                   "Output file (.m4a, .mp4, .aac), - for ADTS on stdout, or a directory")
        ->option_text("FILE|DIR");
    app.add_flag("--demo", o.demo, "Encode a built-in demo signal to demo.m4a (or -o)");
    app.add_flag("-y,--overwrite", o.overwrite, "Replace existing output files");
    app.add_flag("-Q,--quiet", o.quiet, "No progress, notes or summary; errors and warnings only");
    app.add_option("-j,--jobs", o.jobs, "Files encoded in parallel (default: number of cores)")
        ->check(CLI::Range(1u, 1024u))
        ->option_text("N");

    auto *bitrate =
        app.add_option(
               "-b,--bitrate", o.bitrateKbps,
               "Bit rate of the whole stream in kbit/s (default 128 for stereo at 44.1 or 48 kHz)")
            ->check(CLI::Range(1.0, 100000.0))
            ->option_text("KBPS");
    auto *quality =
        app.add_option("-q,--quality", o.quality, "Quality factor 10..500 instead of a bit rate")
            ->check(CLI::Range(10u, 500u))
            ->option_text("Q");
    bitrate->excludes(quality);

    const std::map<std::string, unsigned> profiles{{"lc", 2}, {"main", 1}, {"ltp", 4}};
    app.add_option("--profile", o.objectType, "AAC object type: lc (default), main, ltp")
        ->transform(CLI::CheckedTransformer(profiles, CLI::ignore_case))
        ->option_text("lc|main|ltp");
    const std::map<std::string, unsigned> engines{{"perceptual", 1}, {"classic", 0}};
    app.add_option("--engine", o.engine,
                   "Coding engine: perceptual (default; masking model, bit reservoir, the asked "
                   "rate) or classic (the quality-factor engine)")
        ->transform(CLI::CheckedTransformer(engines, CLI::ignore_case))
        ->option_text("perceptual|classic");
    app.add_option("--mpeg-version", o.mpegVersion, "MPEG version of the stream: 4 (default) or 2")
        ->check(CLI::IsMember({2u, 4u}))
        ->option_text("2|4");
    app.add_option("--bandwidth", o.bandwidth, "Audio bandwidth in Hz (default: from the bit rate)")
        ->check(CLI::Range(100u, 96000u))
        ->option_text("HZ");
    app.add_flag("--no-midside", o.noMidSide, "Never code channel pairs as mid/side");
    app.add_flag("--tns", o.tns, "Use temporal noise shaping");
    const std::map<std::string, BlockMode> blocks{
        {"auto", BlockMode::Auto}, {"long", BlockMode::Long}, {"short", BlockMode::Short}};
    app.add_option("--blocks", o.blocks, "Block switching: auto (default), long, short")
        ->transform(CLI::CheckedTransformer(blocks, CLI::ignore_case))
        ->option_text("auto|long|short");
    app.add_flag("--no-resample", o.noResample,
                 "Refuse sampling rates that AAC has no index for instead of resampling");

    auto *raw = app.add_flag("--raw", o.raw, "Inputs are headerless PCM");
    app.add_option("--raw-rate", o.rawFormat.rate, "Sampling rate of raw input (default 44100)")
        ->check(CLI::Range(1000u, 768000u))
        ->option_text("HZ")
        ->needs(raw);
    app.add_option("--raw-channels", o.rawFormat.channels, "Channels of raw input (default 2)")
        ->check(CLI::Range(1, NUBOENC_MAX_CHANNELS))
        ->option_text("N")
        ->needs(raw);
    app.add_option("--raw-format", o.rawFormat.sampleFormat,
                   "Sample format of raw input: s16le (default), s24le, s32le, f32le")
        ->check(CLI::IsMember({"s16le", "s24le", "s32le", "f32le"}))
        ->option_text("s16le|s24le|s32le|f32le")
        ->needs(raw);

    TagOptions &t = o.tags;
    app.add_option("--title", t.title, "Title tag")->group("Tags (MP4 output)");
    app.add_option("--artist", t.artist, "Artist tag")->group("Tags (MP4 output)");
    app.add_option("--album", t.album, "Album tag")->group("Tags (MP4 output)");
    app.add_option("--album-artist", t.albumArtist, "Album artist tag")->group("Tags (MP4 output)");
    app.add_option("--year", t.year, "Year or date tag")->group("Tags (MP4 output)");
    app.add_option("--track", t.track, "Track number, N or N/TOTAL")->group("Tags (MP4 output)");
    app.add_option("--disc", t.disc, "Disc number, N or N/TOTAL")->group("Tags (MP4 output)");
    app.add_option("--genre", t.genre, "Genre tag")->group("Tags (MP4 output)");
    app.add_option("--comment", t.comment, "Comment tag")->group("Tags (MP4 output)");
    app.add_option("--cover", t.coverPath, "Cover picture, a JPEG or PNG file")
        ->option_text("FILE")
        ->group("Tags (MP4 output)");

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError &e) {
        // --help and --version end here too, with status 0.
        // app.exit prints the message; usage errors end with status 2.
        const int status = app.exit(e);
        result.exitStatus = status == 0 ? 0 : 2;
        return result;
    }
    if (o.inputs.empty() && !o.demo) {
        std::fprintf(stderr, "nuboenc: no input file given\n"
                             "Usage: nuboenc [OPTIONS] INPUT... (--demo encodes a built-in demo "
                             "signal; --help lists the options)\n");
        result.exitStatus = 2;
    } else if (o.raw && o.demo) {
        std::fprintf(stderr, "nuboenc: --raw and --demo cannot be combined\n");
        result.exitStatus = 2;
    } else if (o.objectType == 4 && o.mpegVersion == 2) {
        std::fprintf(stderr, "nuboenc: the LTP profile exists only in MPEG-4\n");
        result.exitStatus = 2;
    }
    return result;
}

} // namespace cli
