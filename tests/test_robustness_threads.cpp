// Separate instances share nothing but read-only tables: streams encoded on
// several threads at once come out byte for byte as when they are encoded one
// after another. scripts/tsan.sh runs this under ThreadSanitizer, which also
// reports any unsynchronised access between the instances.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/encode.h"
#include "support/signals.h"

namespace {

struct Job {
    std::string name;
    testenc::Settings settings;
    std::vector<double> input; // interleaved
};

std::vector<double> channelsOf(int channels, int length, double rate, uint32_t seed) {
    std::vector<std::vector<double>> per;
    for (int c = 0; c < channels; c++) {
        auto v = testsig::music(length, rate, seed + c);
        auto clicks = testsig::clicks(length, static_cast<int>(rate / 7), 12000, seed + 10 + c);
        for (int i = 0; i < length; i++) v[i] += clicks[i];
        per.push_back(v);
    }
    return testsig::interleave(per);
}

// Streams that take different paths through the encoder: every object type,
// both output formats, each input format, rate steering, TNS, mid/side, block
// switching, several layouts and rates.
std::vector<Job> jobs() {
    std::vector<Job> out;
    auto add = [&](const std::string &name, testenc::Settings s, int length, uint32_t seed) {
        out.push_back({name, s,
                       channelsOf(static_cast<int>(s.channels), length,
                                  static_cast<double>(s.sampleRate), seed)});
    };
    testenc::Settings lc;
    lc.useTns = 1;
    add("lc_stereo_tns", lc, 22050, 1);

    testenc::Settings ltp;
    ltp.objectType = 4;
    ltp.sampleRate = 32000;
    ltp.channels = 1;
    ltp.inputFormat = 1;
    add("ltp_mono_16bit", ltp, 16000, 2);

    testenc::Settings main;
    main.objectType = 1;
    main.sampleRate = 48000;
    main.channels = 6;
    main.outputFormat = 0;
    main.inputFormat = 3;
    add("main_51_raw_32bit", main, 12000, 3);

    testenc::Settings rate;
    rate.sampleRate = 22050;
    rate.bitRate = 24000;
    rate.bandWidth = 0;
    rate.mpegVersion = 1;
    add("lc_mpeg2_rate_steered", rate, 22050, 4);

    testenc::Settings shortBlocks;
    shortBlocks.blockControl = 2;
    shortBlocks.allowMidSide = 0;
    shortBlocks.channels = 3;
    shortBlocks.sampleRate = 16000;
    add("lc_three_short_blocks", shortBlocks, 12000, 5);

    testenc::Settings ltpPair;
    ltpPair.objectType = 4;
    ltpPair.useTns = 1;
    ltpPair.sampleRate = 12000;
    ltpPair.channelMap = {1, 0};
    add("ltp_pair_tns_swapped", ltpPair, 9000, 6);

    // The perceptual engine: its reservoir at a rate, VBR, window groups of
    // short blocks, mid/side by masking, an LFE kept in long blocks.
    testenc::Settings perceptual;
    perceptual.psyModelIndex = 1;
    perceptual.sampleRate = 48000;
    perceptual.bitRate = 64000;
    add("perceptual_lc_stereo_64k", perceptual, 24000, 7);

    testenc::Settings perceptualSurround;
    perceptualSurround.psyModelIndex = 1;
    perceptualSurround.objectType = 4;
    perceptualSurround.sampleRate = 32000;
    perceptualSurround.channels = 6;
    perceptualSurround.outputFormat = 0;
    perceptualSurround.useTns = 1;
    add("perceptual_ltp_51_raw_vbr", perceptualSurround, 16000, 8);

    testenc::Settings perceptualMain;
    perceptualMain.psyModelIndex = 1;
    perceptualMain.objectType = 1;
    perceptualMain.mpegVersion = 1;
    perceptualMain.sampleRate = 22050;
    perceptualMain.channels = 1;
    perceptualMain.bitRate = 32000;
    perceptualMain.blockControl = 2;
    add("perceptual_main_mpeg2_mono_short", perceptualMain, 11025, 9);
    return out;
}

void expectSame(const testenc::Encoded &reference, const testenc::Encoded &got,
                const std::string &what) {
    EXPECT_EQ(got.contractError, "") << what;
    ASSERT_EQ(got.frames.size(), reference.frames.size()) << what;
    for (size_t f = 0; f < reference.frames.size(); f++)
        ASSERT_EQ(got.frames[f], reference.frames[f]) << what << ": frame " << f;
    EXPECT_EQ(got.config, reference.config) << what;
}

// Runs work(i) for i = 0 .. count - 1, each on its own thread, all released
// at once so that they overlap.
template <typename Work> void runTogether(int count, Work work) {
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < count; i++)
        threads.emplace_back([&, i] {
            ready.fetch_add(1);
            while (ready.load() < count) std::this_thread::yield();
            work(i);
        });
    for (auto &t : threads) t.join();
}

TEST(RobustnessThreads, DifferentStreamsAtOnceMatchOneAfterAnother) {
    const std::vector<Job> all = jobs();
    std::vector<testenc::Encoded> reference;
    for (const Job &j : all) {
        reference.push_back(testenc::encode(j.settings, j.input));
        ASSERT_EQ(reference.back().contractError, "") << j.name;
        ASSERT_GT(reference.back().frames.size(), 4u) << j.name;
    }

    // Each thread encodes its stream twice, so that its second pass overlaps
    // with whatever the others are doing then.
    const int n = static_cast<int>(all.size());
    std::vector<testenc::Encoded> first(all.size()), second(all.size());
    runTogether(n, [&](int i) {
        first[i] = testenc::encode(all[i].settings, all[i].input);
        second[i] = testenc::encode(all[i].settings, all[i].input);
    });
    for (int i = 0; i < n; i++) {
        expectSame(reference[i], first[i], all[i].name + " (first pass)");
        expectSame(reference[i], second[i], all[i].name + " (second pass)");
    }
}

TEST(RobustnessThreads, SameStreamOnManyThreadsGivesOneResult) {
    // Identical work everywhere: any state shared by mistake between
    // instances would be touched by all threads at the same moments. Under
    // each coding engine.
    for (uint32_t engine : {0u, 1u}) {
        SCOPED_TRACE(engine);
        testenc::Settings s;
        s.psyModelIndex = engine;
        s.objectType = 4;
        s.useTns = 1;
        s.bitRate = 48000;
        s.bandWidth = 0;
        const std::vector<double> input = channelsOf(2, 11025, 44100, 9);
        const testenc::Encoded reference = testenc::encode(s, input);
        ASSERT_EQ(reference.contractError, "");
        const int n = 4;
        std::vector<testenc::Encoded> got(n);
        runTogether(n, [&](int i) { got[i] = testenc::encode(s, input); });
        for (int i = 0; i < n; i++) expectSame(reference, got[i], "thread " + std::to_string(i));
    }
}

} // namespace
