// Running out of memory: every allocation of the set-up may fail, and the
// host interface answers with its documented error return (nuboEncOpen
// returns null, nuboEncEncode -1), never with a crash or a leak. Once the
// staging blocks are in place the per-frame call allocates nothing.
//
// The executable's malloc and calloc take precedence over the C library's, so
// a countdown can make one chosen allocation of the library fail. Sanitizer
// builds bring their own allocator, and the tests are skipped there.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "nuboenc.h"
#include "support/signals.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NUBOENC_OWN_ALLOCATOR 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define NUBOENC_OWN_ALLOCATOR 0
#endif
#endif
#ifndef NUBOENC_OWN_ALLOCATOR
#define NUBOENC_OWN_ALLOCATOR 1
#endif

namespace {

// Allocations counted since arming; the one numbered failAt fails (or every
// one from failAt on, when failRest is set). Negative: disarmed.
long gFailAt = -1;
long gCount = 0;
bool gFailRest = false;
long gFailed = 0;

[[maybe_unused]] bool failThisAllocation() {
    if (gFailAt < 0) return false;
    const long n = gCount++;
    const bool fail = n == gFailAt || (gFailRest && n > gFailAt);
    if (fail) gFailed++;
    return fail;
}

void arm(long failAt, bool failRest = false) {
    gCount = 0;
    gFailed = 0;
    gFailRest = failRest;
    gFailAt = failAt;
}

void disarm() {
    gFailAt = -1;
}

} // namespace

#if NUBOENC_OWN_ALLOCATOR
extern "C" void *__libc_malloc(size_t size);
extern "C" void *__libc_calloc(size_t count, size_t size);

extern "C" void *malloc(size_t size) {
    return failThisAllocation() ? nullptr : __libc_malloc(size);
}

extern "C" void *calloc(size_t count, size_t size) {
    return failThisAllocation() ? nullptr : __libc_calloc(count, size);
}
#endif

namespace {

#define SKIP_WITHOUT_OWN_ALLOCATOR()                                                               \
    if (!NUBOENC_OWN_ALLOCATOR) GTEST_SKIP() << "a sanitizer owns the allocator"

std::vector<float> stereoBlock(int block) {
    const std::vector<double> left = testsig::music(1024, 44100, 11 + block);
    const std::vector<double> right = testsig::sine(1024, 440 + 10 * block, 44100, 8000);
    std::vector<float> out;
    for (double v : testsig::interleave({left, right})) out.push_back(static_cast<float>(v));
    return out;
}

nuboEncHandle openStereo() {
    uint32_t samples = 0, bytes = 0;
    return nuboEncOpen(44100, 2, &samples, &bytes);
}

bool configure(nuboEncHandle h, uint32_t objectType) {
    NuboEncConfig *cfg = nuboEncGetCurrentConfiguration(h);
    cfg->objectType = objectType;
    cfg->inputFormat = NUBOENC_INPUT_FLOAT;
    return nuboEncSetConfiguration(h, cfg) == 1;
}

// Every allocation of nuboEncOpen in turn fails: open returns null each
// time, until the count passes the last allocation and open succeeds.
TEST(Allocation, EveryFailedAllocationOfOpenGivesNull) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    long failAt = 0;
    for (;; failAt++) {
        ASSERT_LT(failAt, 100000) << "open never completed";
        arm(failAt);
        nuboEncHandle h = openStereo();
        const long failed = gFailed;
        disarm();
        if (failed == 0) {
            ASSERT_NE(h, nullptr);
            nuboEncClose(h);
            break;
        }
        EXPECT_EQ(h, nullptr) << "allocation " << failAt << " failed, yet open returned a handle";
        if (h != nullptr) nuboEncClose(h);
    }
    // Open allocates at least the instance and one buffer per stage.
    EXPECT_GT(failAt, 10);
}

// With every allocation failing from some point on, open still returns null
// and leaves nothing behind to crash on.
TEST(Allocation, OpenWithoutMemoryFromAnyPointGivesNull) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    for (long failAt : {0L, 1L, 5L, 20L, 60L, 120L}) {
        arm(failAt, true);
        nuboEncHandle h = openStereo();
        const long failed = gFailed;
        disarm();
        if (failed == 0) {
            nuboEncClose(h);
            continue;
        }
        EXPECT_EQ(h, nullptr) << "from allocation " << failAt;
        if (h != nullptr) nuboEncClose(h);
    }
}

// The first four encode calls allocate the staging blocks; one of them
// that runs out of memory returns -1 and changes nothing, so that retrying
// it gives the stream of an encoder that never failed. Later calls allocate
// nothing: with every allocation failing, frames come out as without.
TEST(Allocation, EncodeFailsCleanlyWhileStagingAndNeedsNoMemoryAfter) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    for (uint32_t objectType : {NUBOENC_LOW, NUBOENC_MAIN, NUBOENC_LTP}) {
        std::vector<std::vector<unsigned char>> frames[2];
        for (int run = 0; run < 2; run++) {
            nuboEncHandle h = openStereo();
            ASSERT_NE(h, nullptr);
            ASSERT_TRUE(configure(h, objectType));
            std::vector<unsigned char> out(2 * 768);
            for (int block = 0; block < 12; block++) {
                const std::vector<float> pcm =
                    block < 8 ? stereoBlock(block) : std::vector<float>();
                const void *input = pcm.empty() ? nullptr : pcm.data();
                const uint32_t samples = static_cast<uint32_t>(pcm.size());
                const int size = static_cast<int>(out.size());
                if (run == 1 && block < 4) {
                    arm(0, true);
                    const int failed = nuboEncEncode(h, input, samples, out.data(), size);
                    disarm();
                    EXPECT_EQ(failed, -1) << "block " << block;
                }
                if (run == 1 && block >= 4) arm(0, true);
                const int n = nuboEncEncode(h, input, samples, out.data(), size);
                disarm();
                ASSERT_GE(n, 0) << "block " << block << ", run " << run;
                if (n > 0) frames[run].emplace_back(out.begin(), out.begin() + n);
            }
            nuboEncClose(h);
        }
        ASSERT_EQ(frames[0].size(), 9u);
        EXPECT_EQ(frames[0], frames[1]) << "object type " << objectType;
    }
}

// High efficiency (objectType 5 and 29): a configuration that runs out of memory at any of its
// allocations refuses (0) and leaves an instance that refuses to encode
// (-1); a successful one has everything it needs, so that encoding the
// whole stream then allocates nothing and gives the same frames.
TEST(Allocation, HighEfficiencyAllocatesOnlyWhenConfigured) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    // With and without parametric stereo.
    for (const uint32_t objectType : {NUBOENC_HE_AAC, NUBOENC_HE_AAC_V2}) {
        SCOPED_TRACE(objectType);
        arm(-1); // disarmed, the count from zero (the previous type's refusals left it)
        std::vector<std::vector<unsigned char>> frames[2];
        for (int run = 0; run < 2; run++) {
            nuboEncHandle h = openStereo();
            ASSERT_NE(h, nullptr);
            ASSERT_TRUE(configure(h, objectType));
            std::vector<unsigned char> out(2 * 768);
            long allocated = 0;
            for (int block = 0; block < 40; block++) {
                const std::vector<float> pcm =
                    block < 24 ? stereoBlock(block) : std::vector<float>();
                if (run == 1) arm(0, true);
                const int n = nuboEncEncode(h, pcm.empty() ? nullptr : pcm.data(),
                                            static_cast<uint32_t>(pcm.size()), out.data(),
                                            static_cast<int>(out.size()));
                allocated += gCount;
                disarm();
                ASSERT_GE(n, 0) << "block " << block << ", run " << run;
                if (n > 0) frames[run].emplace_back(out.begin(), out.begin() + n);
            }
            EXPECT_EQ(allocated, 0) << "encoding allocated";
            nuboEncClose(h);
        }
        ASSERT_EQ(frames[0].size(), (24u * 1024 + NUBOENC_HE_DELAY + 2047) / 2048);
        EXPECT_EQ(frames[0], frames[1]);
        int refused = 0;
        for (long failAt = 0; failAt < 400; failAt++) {
            nuboEncHandle h = openStereo();
            ASSERT_NE(h, nullptr);
            arm(failAt);
            const bool taken = configure(h, objectType);
            const long failed = gFailed;
            disarm();
            const std::vector<float> pcm = stereoBlock(0);
            std::vector<unsigned char> out(2 * 768);
            const int n = nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(pcm.size()),
                                        out.data(), static_cast<int>(out.size()));
            if (failed > 0) {
                refused++;
                EXPECT_FALSE(taken) << "allocation " << failAt;
                EXPECT_EQ(n, -1) << "allocation " << failAt;
            } else {
                EXPECT_TRUE(taken);
                EXPECT_EQ(n, 0);
            }
            nuboEncClose(h);
            if (failed == 0) break;
        }
        EXPECT_GT(refused, 5);
    }
}

// Every frame of eight blocks and the flush.
std::vector<std::vector<unsigned char>> framesOf(nuboEncHandle h) {
    std::vector<std::vector<unsigned char>> frames;
    std::vector<unsigned char> out(2 * 768);
    for (int block = 0; block < 14; block++) {
        const std::vector<float> pcm = block < 8 ? stereoBlock(block) : std::vector<float>();
        const int n =
            nuboEncEncode(h, pcm.empty() ? nullptr : pcm.data(), static_cast<uint32_t>(pcm.size()),
                          out.data(), static_cast<int>(out.size()));
        EXPECT_GE(n, 0) << "block " << block;
        if (n > 0) frames.emplace_back(out.begin(), out.begin() + n);
    }
    return frames;
}

// A high-efficiency configuration releases the stages the outer instance
// does not use; configured back to Low Complexity before coding, the
// instance sets them up again. Running out of memory there refuses the
// configuration (0) and leaves an instance that refuses to encode (-1)
// while memory lacks, as running out in the model's restart after them
// does; a later configuration mends it, and the stream is that of an
// instance never configured for high efficiency.
TEST(Allocation, StagesReleasedForHighEfficiencyComeBackOrTheConfigurationRefuses) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    const std::vector<float> pcm = stereoBlock(0);
    std::vector<unsigned char> out(2 * 768);
    int refused = 0;
    for (long failAt = 0;; failAt++) {
        ASSERT_LT(failAt, 100000) << "the configuration never completed";
        nuboEncHandle h = openStereo();
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(configure(h, NUBOENC_HE_AAC));
        arm(failAt);
        const bool taken = configure(h, NUBOENC_LOW);
        const long failed = gFailed;
        disarm();
        if (failed == 0) {
            EXPECT_TRUE(taken);
            nuboEncClose(h);
            break;
        }
        // Past the stages, the model's restart runs out of memory, which the
        // configuration has always taken (and encoding refuses).
        if (!taken) refused++;
        arm(0, true);
        EXPECT_EQ(nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                static_cast<int>(out.size())),
                  -1)
            << "allocation " << failAt;
        disarm();
        const NuboEncConfig record = *nuboEncGetCurrentConfiguration(h);
        ASSERT_TRUE(configure(h, NUBOENC_LOW));
        nuboEncHandle fresh = openStereo();
        ASSERT_NE(fresh, nullptr);
        *nuboEncGetCurrentConfiguration(fresh) = record;
        ASSERT_TRUE(configure(fresh, NUBOENC_LOW));
        EXPECT_EQ(framesOf(h), framesOf(fresh)) << "allocation " << failAt;
        nuboEncClose(fresh);
        nuboEncClose(h);
    }
    // The stages hold many buffers.
    EXPECT_GT(refused, 10);
}

// Turned back through the record instead, the encoding call that finds no
// memory for the stages returns -1 and changes nothing: the next calls code
// the stream of an instance that was never configured for high efficiency.
TEST(Allocation, StagesReleasedForHighEfficiencyComeBackOrTheCallRefuses) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    nuboEncHandle h = openStereo();
    ASSERT_NE(h, nullptr);
    ASSERT_TRUE(configure(h, NUBOENC_HE_AAC));
    nuboEncGetCurrentConfiguration(h)->objectType = NUBOENC_LOW;
    const std::vector<float> pcm = stereoBlock(0);
    std::vector<unsigned char> out(2 * 768);
    arm(0, true);
    const int n = nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                static_cast<int>(out.size()));
    disarm();
    EXPECT_EQ(n, -1);
    nuboEncHandle fresh = openStereo();
    ASSERT_NE(fresh, nullptr);
    *nuboEncGetCurrentConfiguration(fresh) = *nuboEncGetCurrentConfiguration(h);
    const auto expected = framesOf(fresh);
    EXPECT_EQ(expected.size(), 9u);
    EXPECT_EQ(framesOf(h), expected);
    nuboEncClose(fresh);
    nuboEncClose(h);
}

// A configuration call that runs out of memory while restarting the
// psychoacoustic model leaves an instance whose encode calls return -1
// instead of crashing; a later successful configuration mends it.
TEST(Allocation, EncodeAfterFailedRestartReturnsMinusOne) {
    SKIP_WITHOUT_OWN_ALLOCATOR();
    const std::vector<float> pcm = stereoBlock(0);
    std::vector<unsigned char> out(2 * 768);
    int refused = 0;
    for (long failAt = 0; failAt < 64; failAt++) {
        nuboEncHandle h = openStereo();
        ASSERT_NE(h, nullptr);
        arm(failAt);
        configure(h, NUBOENC_LOW);
        const long failed = gFailed;
        disarm();
        const int n = nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                    static_cast<int>(out.size()));
        if (failed > 0) {
            EXPECT_EQ(n, -1) << "allocation " << failAt;
            refused++;
            ASSERT_TRUE(configure(h, NUBOENC_LOW));
            EXPECT_EQ(nuboEncEncode(h, pcm.data(), static_cast<uint32_t>(pcm.size()), out.data(),
                                    static_cast<int>(out.size())),
                      0);
        } else {
            EXPECT_EQ(n, 0);
        }
        nuboEncClose(h);
    }
    EXPECT_GT(refused, 0);
}

} // namespace
