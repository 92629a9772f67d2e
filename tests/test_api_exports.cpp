// The shared library exports exactly its documented names, unmangled.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <set>
#include <string>

namespace {

// Both tests below read this one list. The first looks up each name, and the second compares the
// whole set with what the library defines, so adding or removing an export means changing the list
// in the same step.
const char *const kExported[] = {
    // host interface
    "nuboEncGetVersion", "nuboEncOpen", "nuboEncGetCurrentConfiguration", "nuboEncSetConfiguration",
    "nuboEncGetDecoderSpecificInfo", "nuboEncClose", "nuboEncEncode", "nuboEncSetChannelElements",
    // rate utilities and channel elements
    "GetSRIndex", "MaxBitrate", "MinBitrate", "MaxBitresSize", "BitAllocation", "GetMaxPredSfb",
    "MaxPredSfb", "GetChannelInfo",
    // bitstream
    "OpenBitStream", "CloseBitStream", "PutBit", "WriteBitstream",
    // analysis
    "fft_initialize", "fft_terminate", "fft", "rfft", "ffti", "FilterBankInit", "FilterBankEnd",
    "FilterBank", "IFilterBank", "specFilter", "psymodel2",
    // spectral tools
    "TnsInit", "TnsEncode", "TnsEncodeFilterOnly", "TnsDecodeFilterOnly", "LtpInit", "LtpEnd",
    "LtpEncode", "LtpReconstruct", "LtpUpdate", "PredInit", "PredCalcPrediction", "CopyPredInfo",
    "MSEncode", "MSReconstruct",
    // quantization and noiseless coding
    "AACQuantizeInit", "AACQuantizeEnd", "AACQuantize", "SortForGrouping", "CalcAvgEnrg",
    "CalcBits", "NoiselessBitCount", "BitSearch", "SortBookNumbers", "HuffmanInit", "HuffmanEnd",
    "OutputBits", "WriteScalefactors", "huff1", "huff2", "huff3", "huff4", "huff5", "huff6",
    "huff7", "huff8", "huff9", "huff10", "huff11", "huff12"};

TEST(Exports, EveryNameResolvesThroughDlopen) {
    // RTLD_NOW binds the library's undefined functions during the load, so an unresolved
    // dependency fails here and not at some later call. RTLD_LOCAL keeps its names out of the
    // lookup scope of other libraries.
    void *lib = dlopen(NUBOENC_SHARED_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    // A C++ mangled symbol is not found under its plain name, so this also checks the C linkage.
    // EXPECT lets the loop go on and report all the absent names in one run.
    for (const char *name : kExported) EXPECT_NE(dlsym(lib, name), nullptr) << name;
    // The host interface works through the resolved names alone.
    using Version = int (*)(const char **, const char **);
    auto version = reinterpret_cast<Version>(dlsym(lib, "nuboEncGetVersion"));
    ASSERT_NE(version, nullptr);
    const char *name = nullptr;
    EXPECT_EQ(version(&name, nullptr), 104);
    // The text is compared before dlclose, since a pointer into the library's own data dangles
    // once it is unloaded.
    EXPECT_STREQ(name, "1.28");
    dlclose(lib);
}

TEST(Exports, NothingElseIsExported) {
    const std::string command = std::string("nm -D --defined-only ") + NUBOENC_SHARED_LIBRARY;
    FILE *pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::set<std::string> found;
    char line[512];
    while (std::fgets(line, sizeof line, pipe)) {
        char address[64], type[8], symbol[400];
        // An nm line for a defined symbol has an address, a type letter and a name; lines with
        // fewer fields are skipped. The widths are one below the array sizes, which leaves room
        // for the closing zero.
        if (std::sscanf(line, "%63s %7s %399s", address, type, symbol) != 3) continue;
        // AddressSanitizer adds an ODR indicator beside every exported global.
        if (std::string(symbol).rfind("__odr_asan", 0) == 0) continue;
        found.insert(symbol);
    }
    // pclose returns the exit status of nm, so a failed command stops the test here before an
    // incomplete set is compared.
    ASSERT_EQ(pclose(pipe), 0);
    const std::set<std::string> expected(std::begin(kExported), std::end(kExported));
    for (const std::string &s : found) EXPECT_TRUE(expected.count(s)) << "unexpected export " << s;
    for (const std::string &s : expected) EXPECT_TRUE(found.count(s)) << "missing export " << s;
}

} // namespace
