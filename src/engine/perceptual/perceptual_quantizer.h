// Quantization of the perceptual coding engine. Each coded band has an
// allowed noise energy; one frame-wide offset raises every band's allowed
// noise by the same factor (2^(3/8) per step, the noise that one scale-factor
// step adds), so a tighter budget raises the noise-to-mask ratio evenly
// across bands instead of starving the top. Codebooks and sections are then
// chosen for the fewest bits.
#pragma once

#include "nuboenc.h"

constexpr int kPerceptualMaxBands = 128;
// Marks of PerceptualChannel::scale for bands without a scale factor.
constexpr int kSilentBand = -1;
constexpr int kNoiseBand = -2;
constexpr int kIntensityBand = -3;

// One channel of one frame, prepared once and quantized at several offsets.
struct PerceptualChannel {
    int bandCount;
    int perGroup;    // bands per window group
    bool shortBlock; // section length fields are 3 bits instead of 5
    int start[kPerceptualMaxBands + 1];
    // Scale factor at which the band's quantization noise meets its allowed
    // noise, and the finest one that keeps every value codable.
    int baseScale[kPerceptualMaxBands];
    int finestScale[kPerceptualMaxBands];
    // The coarsest scale factor that still keeps the band's peak: a band is
    // left silent only where its energy is below the allowed noise, never
    // because its values happened to round to zero.
    int coarsestScale[kPerceptualMaxBands];
    // Offset from which the band is left silent: its energy is below the
    // allowed noise there.
    int silentFrom[kPerceptualMaxBands];
    // Offset from which the band is sent as noise of its energy (never for a
    // band that is no candidate), and that energy as the syntax carries it.
    int noiseFrom[kPerceptualMaxBands];
    int noiseEnergy[kPerceptualMaxBands];
    // Intensity bands: codebook (0 for every other band) and position.
    int intensityBook[kPerceptualMaxBands];
    int intensityPosition[kPerceptualMaxBands];
    int scale[kPerceptualMaxBands]; // chosen scale factor; kSilentBand, kNoiseBand
    double magnitude[1024];         // |x|^(3/4)
    double root[1024];              // |x|^(1/2)
    bool negative[1024];
    int quantized[1024]; // signed values at the last offset quantized
    int quantizedAt;     // that offset (quarter steps)
    int estimatedBits;   // and its estimate
};

// What the engine has decided of one coded band before quantization.
struct BandPlan {
    double allowedNoise; // noise energy the ear does not hear in the band
    double zeroRatio;    // growth of the allowed noise from which silence will do
    // Noise-like: the band may be sent as noise of its energy once the noise
    // of coding it would reach substitutionShare of that energy (0: never).
    double substitutionShare;
    int intensityBook;     // 14 or 15: the band is the right half of an intensity pair
    int intensityPosition; // its position then
};

// Prepares a channel from its spectrum (in the coder's band layout) and the
// plan of each coded band.
void preparePerceptualChannel(PerceptualChannel *channel, const ChannelCoder *coder,
                              const double *spectrum, const BandPlan *plans);

// Quantizes at one offset, in quarter steps; returns the estimated bits of
// the channel's spectral data, scale factors and section data.
int quantizePerceptualChannel(PerceptualChannel *channel, int offsetQuarters);

// Commits the last quantization to the coder: scale factors within the
// syntax's limits, the codebook sections of fewest bits, the codewords and
// the spectrum a decoder will reconstruct. pow43 holds i^(4/3), i = 0..8191.
void finishPerceptualChannel(PerceptualChannel *channel, ChannelCoder *coder, const double *pow43);
