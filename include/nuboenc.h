/*
 * nuboenc - an MPEG-2 / MPEG-4 AAC audio encoder library.
 *
 * A host opens one encoder per stream with nuboEncOpen(), optionally reads and
 * changes its configuration (nuboEncGetCurrentConfiguration() /
 * nuboEncSetConfiguration()), asks for the two-byte decoder configuration a
 * container stores (nuboEncGetDecoderSpecificInfo()), then feeds it one block
 * of interleaved PCM per nuboEncEncode() call (1024 samples per channel) and
 * receives at most one AAC frame per call. nuboEncClose() releases everything.
 *
 *   uint32_t inSamples, maxBytes;
 *   nuboEncHandle h = nuboEncOpen(44100, 2, &inSamples, &maxBytes);
 *   NuboEncConfig *cfg = nuboEncGetCurrentConfiguration(h);
 *   cfg->objectType = NUBOENC_LOW; cfg->inputFormat = NUBOENC_INPUT_16BIT;
 *   nuboEncSetConfiguration(h, cfg);
 *   while (have input)  n = nuboEncEncode(h, pcm, samples, out, maxBytes);
 *   while ((n = nuboEncEncode(h, NULL, 0, out, maxBytes)) > 0) ...   (flush)
 *   nuboEncClose(h);
 *
 * Output lags input by three calls: the first three calls return 0, and after
 * the last block four calls without samples return the remaining frames. N
 * input blocks give N + 1 frames (NUBOENC_FRAME_LENGTH and the macros after
 * it name these numbers). High-efficiency streams (objectType 5 and 29)
 * differ: see NUBOENC_HE_AAC. One instance must not be used by two threads
 * at once; separate instances may run on separate threads.
 *
 * This header compiles as C and as C++.
 */
#ifndef NUBOENC_H
#define NUBOENC_H

#include <stdint.h>

#if defined(_WIN32)
#define NUBOENC_API __declspec(dllexport)
#else
#define NUBOENC_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ------------------------------------------------------------------------ */
/* Constants                                                                */
/* ------------------------------------------------------------------------ */

/* Interface version reported in EncoderConfig.version and by nuboEncGetVersion. */
#define NUBOENC_CFG_VERSION 104

/* EncoderConfig.mpegVersion: the ADTS ID bit. */
#define NUBOENC_MPEG4 0
#define NUBOENC_MPEG2 1

/* EncoderConfig.objectType: AAC audio object types. SSR (3) is refused;
 * LTP (4) exists only in MPEG-4. */
#define NUBOENC_MAIN 1
#define NUBOENC_LOW 2
#define NUBOENC_SSR 3
#define NUBOENC_LTP 4
/* High efficiency (MPEG-4 only): a Low Complexity core at half the input
 * rate, coded by the perceptual engine, and spectral band replication of the
 * band above it. Input rates 22050, 24000, 32000, 44100 and 48000 Hz, 1 to 8
 * channels. A host still passes NUBOENC_FRAME_LENGTH (1024) samples per
 * channel per call, but a frame covers NUBOENC_HE_FRAME_LENGTH (2048) input
 * samples: the first NUBOENC_HE_LEADING_CALLS (seven) calls return 0, then
 * every second call returns a frame (0 bytes on the others), and each call
 * without samples returns the next frame until the last one is out, then 0
 * (no fixed count of calls, unlike NUBOENC_FLUSH_CALLS); calls with samples
 * after the first without give -1. N samples per
 * channel give ceil((N + NUBOENC_HE_DELAY) / NUBOENC_HE_FRAME_LENGTH)
 * frames, and a decoder's output is the input delayed by NUBOENC_HE_DELAY
 * samples (at the input rate, measured with FFmpeg's decoder). ADTS frames
 * carry the core (Low Complexity at half the rate) and decoders find the
 * replication data in them; nuboEncGetDecoderSpecificInfo signals it
 * explicitly (object type 5 with the output rate, then the core). */
#define NUBOENC_HE_AAC 5
#define NUBOENC_HE_DELAY 3074
#define NUBOENC_HE_FRAME_LENGTH 2048
#define NUBOENC_HE_LEADING_CALLS 7
/* The replication header (with parametric stereo, its header too) goes with
 * an instance's first frame and then with every NUBOENC_HE_HEADER_FRAMES(rate)
 * frames, rate being the input rate: as many frames as half a second holds,
 * at least one. A frame that carries the header codes its envelopes, noise
 * floors and stereo parameters without differences to the frame before (its
 * time grid and added sinusoids still continue from that frame's), so that a
 * decoder can start there, and a host that codes one input on several
 * instances can switch from one instance's frames to another's there. */
#define NUBOENC_HE_HEADER_FRAMES(rate) ((rate) >= 4096 ? (rate) / 4096 : 1)
/* High efficiency with parametric stereo (objectType 29, MPEG-4 only):
 * exactly two input channels, coded as their mono downmix (a Low Complexity
 * core channel at half the rate with one replication channel) and the
 * stereo image as intensity differences and coherences in 20 bands (phase
 * differences are not sent). Input rates and the calling pattern as for
 * NUBOENC_HE_AAC (NUBOENC_HE_FRAME_LENGTH, NUBOENC_HE_LEADING_CALLS); a
 * decoder's output is the input delayed by NUBOENC_HE_V2_DELAY samples.
 * nuboEncGetDecoderSpecificInfo signals object type 29 with the core's
 * rate and one channel, then the output rate and the core; ADTS frames
 * carry the mono core, and decoders find replication and parametric stereo
 * in them. */
#define NUBOENC_HE_AAC_V2 29
#define NUBOENC_HE_V2_DELAY 3074

/* EncoderConfig.inputFormat: layout of one sample handed to nuboEncEncode. */
#define NUBOENC_INPUT_16BIT 1 /* int16_t, full scale +-32768 */
/* int32_t holding a 24-bit sample in its low three bytes, sign-extended:
 * full scale is -8388608 .. 8388607, divided by 256 onto the 16-bit scale.
 * A sample shifted into the high bytes (an S32 sample, or 24 bits << 8) reads
 * 256 times (48 dB) too loud; larger values are taken as they are, above
 * full scale. */
#define NUBOENC_INPUT_32BIT 3
#define NUBOENC_INPUT_FLOAT 4 /* float on the 16-bit scale (full scale +-32768.0) */

/* EncoderConfig.outputFormat. */
#define NUBOENC_OUTPUT_RAW 0  /* raw_data_block()s, for containers such as MP4 */
#define NUBOENC_OUTPUT_ADTS 1 /* each frame preceded by a 7-byte ADTS header */

/* EncoderConfig.blockControl. */
#define NUBOENC_BLOCKS_AUTO 0  /* the psychoacoustic model switches blocks */
#define NUBOENC_BLOCKS_LONG 1  /* long blocks only */
#define NUBOENC_BLOCKS_SHORT 2 /* eight short windows in every frame */

/* nuboEncSetChannelElements: how the coded channels (after channelMap) are
 * carried. NO_CENTRE: no single centre element first; the pairs start at
 * coded channel 0 (quad, 2.1). LFE_LAST: with useLfe, the last coded channel
 * is the LFE element whatever the channel count (2.1, 6.1). */
#define NUBOENC_ELEMENTS_NO_CENTRE 1
#define NUBOENC_ELEMENTS_LFE_LAST 2

/* Upper bound on channels per instance. */
#define NUBOENC_MAX_CHANNELS 64

/* Frame timing of Main, Low Complexity and LTP streams. Each nuboEncEncode
 * call takes one block of NUBOENC_FRAME_LENGTH samples per channel, and one
 * frame covers one block. The first NUBOENC_LEADING_CALLS calls return 0;
 * after the last block, NUBOENC_FLUSH_CALLS calls without samples return the
 * frames still held (then every call without samples returns 0, and once one
 * has, every call with samples -1), so that N blocks give N + 1 frames. A
 * decoder's output is the input delayed by NUBOENC_DELAY samples: the first
 * frame only primes it. High-efficiency streams keep the block size but
 * differ in the rest: see NUBOENC_HE_AAC. */
#define NUBOENC_FRAME_LENGTH 1024
#define NUBOENC_LEADING_CALLS 3
#define NUBOENC_FLUSH_CALLS 4
#define NUBOENC_DELAY 1024

/* ------------------------------------------------------------------------ */
/* Types                                                                    */
/* ------------------------------------------------------------------------ */

/* Opaque encoder instance. */
typedef struct EncoderInstance EncoderInstance;
typedef EncoderInstance *nuboEncHandle;

/* Records of the encoder's stages. They are opaque to a host; they appear here
 * only because the stage functions below are exported for hosts and tools
 * that drive single stages of the coder. */
typedef struct ChannelCoder ChannelCoder;
typedef struct ChannelElement ChannelElement;
typedef struct BitStream BitStream;
typedef struct FftTables FftTables;
typedef struct TnsState TnsState;
typedef struct LtpState LtpState;
typedef struct QuantizerTables QuantizerTables;
typedef struct PsyGlobalState PsyGlobalState;
typedef struct PsyChannelState PsyChannelState;
typedef struct CodebookChoice CodebookChoice;

/* A psychoacoustic model: five entry points, in this order. The classic
 * engine uses psymodel2; the perceptual engine uses the model of entry 1 of
 * the model list (the same state and block sequencing, its own attack
 * detection). */
typedef struct PsyModel {
    /* Set up the model state of channelCount channels. */
    void (*initModel)(PsyGlobalState *global, PsyChannelState *channels, int channelCount,
                      unsigned int sampleRate, const int *longWidths, int longBandCount,
                      const int *shortWidths, int shortBandCount);
    /* Release what initModel allocated. */
    void (*endModel)(PsyGlobalState *global, PsyChannelState *channels, int channelCount);
    /* Decide, per channel, whether the frames ahead need short blocks. */
    void (*decideBlocks)(ChannelElement *elements, PsyGlobalState *global,
                         PsyChannelState *channels, const int *longWidths, int longBandCount,
                         const int *shortWidths, int shortBandCount, int channelCount);
    /* Analyse one new block of 1024 samples of one channel. */
    void (*analyseBlock)(FftTables *fft, PsyGlobalState *global, PsyChannelState *channel,
                         const double *newBlock, int bandWidth, const int *shortWidths,
                         int shortBandCount);
    /* Turn the decisions into the block type of every channel. */
    void (*applyBlocks)(ChannelCoder *coders, PsyChannelState *channels, int channelCount);
} PsyModel;

/* One entry of the model list offered through EncoderConfig.psyModelList.
 * The list ends with an entry of two null pointers. */
typedef struct PsyModelEntry {
    const PsyModel *model;
    const char *description;
} PsyModelEntry;

/* The configuration of one instance. Obtain it with
 * nuboEncGetCurrentConfiguration(), change fields, and hand it to
 * nuboEncSetConfiguration(). Field order and types are part of the ABI. */
typedef struct EncoderConfig {
    /* Interface version, 104. Read only. */
    uint32_t version;
    /* Version text "1.28". Read only. */
    const char *name;
    /* Banner text describing the library. Read only. */
    const char *banner;

    /* 0 = MPEG-4 (default), 1 = MPEG-2. MPEG-2 streams have no decoder
     * configuration (nuboEncGetDecoderSpecificInfo returns -2). */
    uint32_t mpegVersion;
    /* Audio object type: 1 Main, 2 Low Complexity, 4 LTP (default 4), 5
     * high efficiency (NUBOENC_HE_AAC), 29 high efficiency with parametric
     * stereo (NUBOENC_HE_AAC_V2). 3 (SSR) is refused, as are 4, 5 and 29
     * together with MPEG-2. Low Complexity is the type that every decoder
     * plays. */
    uint32_t objectType;
    /* Nonzero (default): channel pairs may use mid/side coding. */
    uint32_t allowMidSide;
    /* Nonzero (default): with an even channel count of 4 or more, the last
     * channel is coded as a low-frequency-effects element. A
     * high-efficiency stream keeps the choice in force when its core first
     * codes (its second call, or its first without samples). */
    uint32_t useLfe;
    /* Nonzero: temporal noise shaping is applied (default 0). */
    uint32_t useTns;
    /* Target bit rate per channel in bit/s; 0 (default) = no rate steering,
     * the quality factor alone sets the precision. At most 6 x sampleRate.
     * The perceptual engine (psyModelIndex 1) keeps the rate as asked and
     * holds it with a bit reservoir, padding with fill elements the frames
     * (of silence, a fade) that would leave more bits than the reservoir
     * holds; the classic engine (0) may move it into the range of its
     * bandwidth table. */
    uint32_t bitRate;
    /* Audio bandwidth in Hz. 0 lets nuboEncSetConfiguration derive it from
     * bitRate (or from quantQuality when bitRate is 0), each engine from its
     * own table; the value written back is the one derived. Default
     * min(0.45 x sampleRate, 16000). */
    uint32_t bandWidth;
    /* Quality factor 10..500 (default 100); larger values mean finer
     * quantization and more bits. Clamped and written back. Under the
     * perceptual engine without a bitRate it sets a constant noise-to-mask
     * target: about 40 kbit/s of stereo music at 10, 128 at 100, 320 at 500. */
    uint32_t quantQuality;
    /* 0 = raw data blocks, 1 = ADTS frames (default). ADTS headers give the
     * buffer fullness 0x7FF (variable rate), except under the perceptual
     * engine with a bitRate: there they carry the bit reservoir's state. */
    uint32_t outputFormat;
    /* The list of psychoacoustic models, ended by a null entry; read only.
     * Entry 0, "rivezodev psychoacoustic", is the classic engine: its
     * quality factor sets the noise of every band. Entry 1, "nuboenc
     * perceptual", is the perceptual engine: masking thresholds, a bit
     * reservoir that delivers the asked rate, mid/side and short-window
     * groups chosen from the thresholds, noise substitution of noise-like
     * high bands (Low Complexity only) and sections of fewest bits. */
    const PsyModelEntry *psyModelList;
    /* Index into that list: 0 (default) or 1. Any other value is set back to
     * 0. */
    uint32_t psyModelIndex;
    /* Sample format of nuboEncEncode input: 1 = 16-bit, 3 = 24-bit in the
     * low bytes of an int32_t (full scale +-8388608), 4 = float (default 3). */
    uint32_t inputFormat;
    /* 0 = automatic block switching (default), 1 = long blocks only,
     * 2 = short blocks only. */
    uint32_t blockControl;
    /* Coded channel i takes its samples from interleaved input slot
     * channelMap[i] (default channelMap[i] = i). Coded channels are
     * assigned to elements in this order: with more than two channels,
     * channel 0 is a single (centre) element, then pairs follow, and a
     * leftover last channel is the LFE (useLfe) or a second single element.
     * Beyond 16 pairs (more than 34 channels) the remaining channels are
     * single elements, the last of an even count the LFE. */
    uint32_t channelMap[NUBOENC_MAX_CHANNELS];
} EncoderConfig;

/* Host-facing name of the configuration record. */
typedef EncoderConfig NuboEncConfig;

/* ------------------------------------------------------------------------ */
/* Host interface                                                           */
/* ------------------------------------------------------------------------ */

/* Stores pointers to the version text "1.28" and to the banner text through
 * the non-null arguments. The texts are static; do not free them.
 * Returns 104, the interface version. */
NUBOENC_API int nuboEncGetVersion(const char **name, const char **banner);

/* Opens an encoder for sampleRate Hz and numChannels channels (1..48; AAC's
 * 4-bit element tags cannot tell more channel elements apart).
 * Stores in *inputSamples the number of interleaved samples to pass to each
 * nuboEncEncode call (1024 x channels) and in *maxOutputBytes the size of the
 * output buffer one frame needs (768 x channels). Returns null when the
 * channel count is 0 or above 48, the sampling rate is below 2 Hz, or memory
 * runs out; nothing is leaked then. Rates that are not one of the twelve AAC
 * rates are coded with the band layout of the nearest index. */
NUBOENC_API nuboEncHandle nuboEncOpen(uint32_t sampleRate, uint32_t numChannels,
                                      uint32_t *inputSamples, uint32_t *maxOutputBytes);

/* Returns the address of the instance's own configuration record. Changes
 * made through it take effect through nuboEncSetConfiguration, although
 * nuboEncEncode reads some fields directly on each call. */
NUBOENC_API EncoderConfig *nuboEncGetCurrentConfiguration(nuboEncHandle hEncoder);

/* Takes the configuration in *config (usually the record returned by
 * nuboEncGetCurrentConfiguration). Returns 1 when it is taken, 0 when it is
 * refused: an inputFormat other than 1, 3 or 4, objectType 3, objectType 4
 * with MPEG-2, a bitRate above 6 x sampleRate, or an outputFormat other than
 * 0 or 1; for objectType 5 also MPEG-2, more than 8 channels, an input rate
 * other than 22050, 24000, 32000, 44100 or 48000 Hz, or a bitRate above 6 x
 * the core's rate (half the input rate), or memory running out; for
 * objectType 29 the same, and any channel count but 2 (its bitRate, per
 * input channel, is carried by the one coded channel, so twice it must fit
 * the core's largest rate). Once nuboEncEncode has been called, a stream
 * keeps its kind: Main, LC and LTP (which may replace each other), 5, or 29.
 * A configuration of another kind (5 or 29 for a Main, LC or LTP stream,
 * whose frames still held would be lost; Main, LC, LTP or the other
 * high-efficiency type for 5 and 29) is refused as a whole, nothing of it
 * taken, and the stream goes on as if the call had not been made: when
 * config is the instance's own record, the record holds again what it held
 * after the previous nuboEncEncode or nuboEncSetConfiguration call. Before
 * the first nuboEncEncode call every kind replaces every other. objectType 5
 * and 29 write back psyModelIndex 1 and as bandWidth the top of the
 * replicated band.
 * allowMidSide, useLfe, useTns, objectType, mpegVersion, inputFormat,
 * blockControl and outputFormat are taken even when the call refuses
 * (except when it refuses the change of a stream's kind). Derived values are
 * written back into *config: bitRate and bandWidth (when bandWidth is 0 they
 * are derived from each other), quantQuality (clamped to 10..500) and
 * psyModelIndex (1 when it was 1, otherwise 0). The psychoacoustic model and
 * the rate control restart. */
NUBOENC_API int nuboEncSetConfiguration(nuboEncHandle hEncoder, EncoderConfig *config);

/* Produces the decoder configuration (the start of the MPEG-4
 * AudioSpecificConfig: object type, sampling-frequency index, channel
 * configuration) that a container such as MP4 stores. On success stores a
 * new buffer allocated with malloc (free it with free) and its length and
 * returns 0. Returns -1 for a null argument, -2 for an MPEG-2 configuration,
 * -3 when memory runs out. */
NUBOENC_API int nuboEncGetDecoderSpecificInfo(nuboEncHandle hEncoder, unsigned char **buffer,
                                              uint32_t *bufferSize);

/* Encodes one block. input holds `samples` interleaved samples of the format
 * the configuration names (at most 1024 per channel; fewer are padded with
 * silence); samples = 0 means that the input has ended. The frame is written
 * to outputBuffer, whose size (at least the maxOutputBytes of nuboEncOpen)
 * is bufferSize bytes. Returns the frame length in bytes, 0 when no frame is
 * due (the first three calls and every call after the flush), or -1 when the
 * call cannot be served: an unsupported inputFormat, outputFormat, objectType
 * or mpegVersion in the record (once the stream has begun, also 1, 2 or 4
 * in the record of a high-efficiency stream and 5 or 29 in another's), more
 * samples than nuboEncOpen announced, a null input with samples, samples
 * after the end of the input (Main, LC and LTP: once the flush has returned
 * its last frame and a call without samples has returned 0; high
 * efficiency: once a call without samples has been made), a buffer smaller
 * than 1 byte, or, when the call returns a frame, a buffer smaller than the
 * largest frame of silence the call might have to fall back to (a few tens
 * of bytes per channel: 41 for stereo Low Complexity under ADTS at 44.1 kHz,
 * 59 in the first frame, which carries the encoder's name). Such a call changes
 * nothing: made again with a larger buffer, it continues the stream exactly
 * as if the refused call had not been made. Every frame fits 768 bytes per
 * channel, 8191 bytes under ADTS, and the buffer given; a frame that would
 * not is quantized more coarsely, down to silence. Float samples that are
 * not a number are taken as silence; float input is limited to +-32768000
 * (+-8388608 under high efficiency). */
NUBOENC_API int nuboEncEncode(nuboEncHandle hEncoder, const void *input, uint32_t samples,
                              unsigned char *outputBuffer, int bufferSize);

/* Releases the instance and everything it holds. Returns 0. */
NUBOENC_API int nuboEncClose(nuboEncHandle hEncoder);

/* Chooses the element layout (NUBOENC_ELEMENTS_* flags, default 0: see
 * EncoderConfig.channelMap) before the first nuboEncEncode call. Without a
 * standard channel configuration for the resulting elements, ADTS frames
 * carry a program configuration element and the decoder configuration
 * describes them. Returns 1, or 0 (nothing changed) for unknown flags, a
 * null handle or a call after encoding has begun. */
NUBOENC_API int nuboEncSetChannelElements(nuboEncHandle hEncoder, uint32_t flags);

/* ------------------------------------------------------------------------ */
/* Stage functions and tables                                               */
/*                                                                          */
/* The encoder's stages, exported for hosts and tools that drive or inspect */
/* single stages. A host that only encodes never needs them.                */
/* ------------------------------------------------------------------------ */

/* Rate utilities. */
/* Sampling-frequency index 0 (96000 Hz) .. 11 (8000 Hz) of a rate. */
NUBOENC_API int GetSRIndex(uint32_t sampleRate);
/* Largest bit rate per channel: 6 x sampleRate (6144 bits per frame). */
NUBOENC_API uint32_t MaxBitrate(uint32_t sampleRate);
/* Smallest bit rate per channel: 8000. */
NUBOENC_API uint32_t MinBitrate(void);
/* Bit reservoir size in bits for a per-channel bit rate. */
NUBOENC_API int MaxBitresSize(uint32_t bitRate, uint32_t sampleRate);
/* Bit budget of one block from its perceptual entropy (0 for pe < 0). */
NUBOENC_API int BitAllocation(double pe, int shortBlock);
/* Number of bands that may use Main-profile prediction at an index
 * (0 outside 0..12). */
NUBOENC_API int GetMaxPredSfb(int sampleRateIndex);
/* Main-profile prediction band limits per sampling-frequency index. */
NUBOENC_API extern const int MaxPredSfb[13];

/* Channel element assignment. */
NUBOENC_API int GetChannelInfo(ChannelElement *elements, int channelCount, int useLfe);

/* Bit writer. */
NUBOENC_API BitStream *OpenBitStream(int size, unsigned char *buffer);
NUBOENC_API int CloseBitStream(BitStream *stream);
NUBOENC_API int PutBit(BitStream *stream, uint32_t value, int numBits);

/* Frame syntax writer. */
NUBOENC_API int WriteBitstream(EncoderInstance *encoder, ChannelCoder *coders,
                               ChannelElement *elements, BitStream *stream, int channelCount);

/* FFT (sizes as base-2 logarithms). */
NUBOENC_API void fft_initialize(FftTables *tables);
NUBOENC_API void fft_terminate(FftTables *tables);
NUBOENC_API void fft(FftTables *tables, double *re, double *im, int logm);
NUBOENC_API void rfft(FftTables *tables, double *x, int logm);
NUBOENC_API void ffti(FftTables *tables, double *re, double *im, int logm);

/* Filter bank. */
NUBOENC_API void FilterBankInit(EncoderInstance *encoder);
NUBOENC_API void FilterBankEnd(EncoderInstance *encoder);
NUBOENC_API void FilterBank(EncoderInstance *encoder, ChannelCoder *coder, const double *input,
                            double *output, double *overlap, int frameMode);
NUBOENC_API void IFilterBank(EncoderInstance *encoder, ChannelCoder *coder, const double *spectrum,
                             double *timeOut, double *overlap, int frameMode);
NUBOENC_API void specFilter(double *spectrum, int sampleRate, int bandWidth, int lineCount);

/* Psychoacoustic model (attack detection and block switching). */
NUBOENC_API extern const PsyModel psymodel2;

/* Temporal noise shaping. */
NUBOENC_API void TnsInit(EncoderInstance *encoder);
NUBOENC_API void TnsEncode(TnsState *tns, int maxBand, int bandLimit, int blockType,
                           const int *bandOffsets, double *spectrum);
NUBOENC_API void TnsEncodeFilterOnly(TnsState *tns, int maxBand, int bandLimit, int blockType,
                                     const int *bandOffsets, double *spectrum);
NUBOENC_API void TnsDecodeFilterOnly(TnsState *tns, int maxBand, int bandLimit, int blockType,
                                     const int *bandOffsets, double *spectrum);

/* Long-term prediction. */
NUBOENC_API void LtpInit(EncoderInstance *encoder);
NUBOENC_API void LtpEnd(EncoderInstance *encoder);
NUBOENC_API int LtpEncode(EncoderInstance *encoder, ChannelCoder *coder, LtpState *ltp,
                          TnsState *tns, double *spectrum, const double *timeSignal);
NUBOENC_API void LtpReconstruct(ChannelCoder *coder, LtpState *ltp, double *spectrum);
NUBOENC_API void LtpUpdate(LtpState *ltp, const double *timeOut, const double *overlap, int n);

/* Backward-adaptive prediction (Main object type). */
NUBOENC_API void PredInit(EncoderInstance *encoder);
NUBOENC_API void PredCalcPrediction(double *spectrum, const double *requantized, int blockType,
                                    int predBands, const int *bandWidths, ChannelCoder *coders,
                                    ChannelElement *elements, int channel);
NUBOENC_API void CopyPredInfo(ChannelCoder *dst, const ChannelCoder *src);

/* Mid/side stereo. */
NUBOENC_API void MSEncode(ChannelCoder *coders, ChannelElement *elements, double **spectra,
                          int channelCount, int allowMidSide);
NUBOENC_API void MSReconstruct(ChannelCoder *coders, ChannelElement *elements, int channelCount);

/* Quantizer. */
NUBOENC_API void AACQuantizeInit(ChannelCoder *coders, int channelCount, QuantizerTables *tables);
NUBOENC_API void AACQuantizeEnd(ChannelCoder *coders, int channelCount, QuantizerTables *tables);
NUBOENC_API int AACQuantize(ChannelCoder *coder, PsyChannelState *psy, ChannelElement *element,
                            const int *bandWidths, int bandCount, const double *spectrum,
                            QuantizerTables *tables);
NUBOENC_API int SortForGrouping(ChannelCoder *coder, PsyChannelState *psy, ChannelElement *element,
                                const int *shortWidths, double *spectrum);
NUBOENC_API void CalcAvgEnrg(ChannelCoder *coder, const double *spectrum);

/* Codebook selection and bit counting. */
NUBOENC_API int CalcBits(ChannelCoder *coder, int codebook, const int *quantized, int first,
                         int count);
NUBOENC_API int NoiselessBitCount(ChannelCoder *coder, const int *quantized, int stride,
                                  CodebookChoice *results);
NUBOENC_API int BitSearch(ChannelCoder *coder, const int *quantized);
NUBOENC_API int SortBookNumbers(ChannelCoder *coder, BitStream *stream, int write);

/* Codeword output and the codebook tables: {length in bits, codeword}. */
NUBOENC_API void HuffmanInit(ChannelCoder *coders, int channelCount);
NUBOENC_API void HuffmanEnd(ChannelCoder *coders, int channelCount);
NUBOENC_API int OutputBits(ChannelCoder *coder, int codebook, const int *quantized, int first,
                           int count);
NUBOENC_API int WriteScalefactors(ChannelCoder *coder, BitStream *stream, int write);
NUBOENC_API extern const unsigned short huff1[81][2];
NUBOENC_API extern const unsigned short huff2[81][2];
NUBOENC_API extern const unsigned short huff3[81][2];
NUBOENC_API extern const unsigned short huff4[81][2];
NUBOENC_API extern const unsigned short huff5[81][2];
NUBOENC_API extern const unsigned short huff6[81][2];
NUBOENC_API extern const unsigned short huff7[64][2];
NUBOENC_API extern const unsigned short huff8[64][2];
NUBOENC_API extern const unsigned short huff9[169][2];
NUBOENC_API extern const unsigned short huff10[169][2];
NUBOENC_API extern const unsigned short huff11[289][2];
NUBOENC_API extern const unsigned int huff12[121][2];

#ifdef __cplusplus
}
#endif

#endif /* NUBOENC_H */
