// The coding engines: what differs between the classic engine (model index
// 0) and the perceptual one (index 1), as one table of steps per engine. The
// configuration selects an instance's engine once; the frame pipeline calls
// its steps in order and knows nothing else of it. The engines live in
// engine/classic and engine/perceptual; what both use lies beside this
// header.
#pragma once

#include <cstdint>

#include "nuboenc.h"

struct EncoderInstance;
struct FrameSettings;

// The quality factor's range (a configuration clamps it into it) and its
// default.
constexpr uint32_t kLowestQuality = 10;
constexpr uint32_t kHighestQuality = 500;
constexpr uint32_t kDefaultQuality = 100;

struct CodingEngine {
    uint32_t modelIndex;   // the psyModelIndex that selects the engine
    const PsyModel *model; // its block model
    // Configuration: settles the asked rate (and quality) in `config` as the
    // engine takes them and returns the bandwidth it codes (the host's, when
    // it set one) for the instance's channel count.
    uint32_t (*settleRate)(EncoderConfig *config, uint32_t sampleRate, uint32_t channelCount);
    // The engine's state: allocated with the instance (false when memory
    // runs out), freed with it, and started afresh by every configuration
    // that selects the engine.
    bool (*open)(EncoderInstance *inst);
    void (*close)(EncoderInstance *inst);
    void (*restart)(EncoderInstance *inst);

    // The steps of a frame, in the pipeline's order.
    // After the block model's decisions and the host's block control.
    void (*settleBlocks)(EncoderInstance *inst);
    // After the transform: what the engine reads from the spectra.
    void (*analyseSpectrum)(EncoderInstance *inst);
    // After TNS, long-term and backward-adaptive prediction: the grouping of
    // short windows (which interleaves the spectra by group), their energy
    // statistics, and the stereo coding of the pairs that share a window.
    void (*groupAndCodeStereo)(EncoderInstance *inst, const FrameSettings &settings);
    // Quantizes every channel so that the frame fits limitBytes, as silence
    // when nothing else fits; returns the frame's size in bytes, or -1 when
    // not even silence fits.
    int (*quantizeToFit)(EncoderInstance *inst, int limitBytes);
    // Accounts for the frame just written, of `bytes`.
    void (*accountFrame)(EncoderInstance *inst, const FrameSettings &settings, int bytes);
};

extern const CodingEngine kClassicEngine;
extern const CodingEngine kPerceptualEngine;

// The engine a model index selects: 1 the perceptual engine, any other the
// classic one (the engine of a new instance).
const CodingEngine *engineForModel(uint32_t psyModelIndex);
// Every engine's state is opened with the instance, since any configuration
// may select any engine and must not fail for want of memory; false when
// memory runs out (closeEngines frees what was taken).
bool openEngines(EncoderInstance *inst);
void closeEngines(EncoderInstance *inst);

// The bandwidth a new instance's configuration holds: the classic engine's
// default at the sampling rate.
uint32_t defaultBandwidth(uint32_t sampleRate);

// The perceptual engine's block model (the classic one is psymodel2).
extern const PsyModel kPerceptualBlockModel;
// The list offered to hosts through EncoderConfig.psyModelList: the block
// model of each engine, by model index.
extern const PsyModelEntry kPsyModelList[3];
