#include "sbr/sbr_encoder.h"

#include <algorithm>
#include <cstring>

#include "sbr/sbr_attack_detector.h"
#include "sbr/sbr_envelope_coding.h"
#include "sbr/sbr_time_grid.h"
#include "sbr/sbr_writer.h"

namespace {

// The time grid of an element's frame (members: its channels): one grid for
// both channels of a pair, with the attack the earlier channel shows.
void chooseElementGrid(const SbrEncoder &sbr, const SbrSlots *slots, const int *members,
                       int channels, SbrGrid *grid) {
    SbrGridRequest request = {sbr.channels[members[0]].lastOverhang, -1, -1, 1};
    for (int k = 0; k < channels; k++) {
        const SbrSlots &s = slots[members[k]];
        request.steadyEnvelopes =
            std::max(request.steadyEnvelopes, chooseSbrEnvelopeCount(s, sbr.bands));
        const SbrAttacks a = findSbrAttacks(s.re, s.im, s.first, sbr.bands, request.lead);
        if (a.inFrame >= 0 && (request.attack < 0 || a.inFrame < request.attack))
            request.attack = a.inFrame;
        if (a.next >= 0 && (request.nextAttack < 0 || a.next < request.nextAttack))
            request.nextAttack = a.next;
    }
    chooseSbrGrid(request, grid);
}

// The sinusoids each channel of element frame f adds where its replica
// lacks a tone of the original.
void detectElementHarmonics(SbrEncoder *sbr, const SbrSlots *slots, const int *members,
                            SbrElementFrame *f) {
    for (int k = 0; k < (f->pair ? 2 : 1); k++) {
        SbrChannelHistory &ch = sbr->channels[members[k]];
        detectMissingHarmonics(slots[members[k]], sbr->bands, sbr->patches, &ch.harmonics,
                               &f->channels[k]);
    }
}

// Measures the channels of element frame f on one grid. Sinusoids are
// levelled band by band at high resolution: a frame that adds any keeps
// every envelope there.
void measureElement(SbrEncoder *sbr, const SbrSlots *slots, const int *members, SbrElementFrame *f,
                    SbrChannelMeasures *measures) {
    const int channels = f->pair ? 2 : 1;
    detectElementHarmonics(sbr, slots, members, f);
    SbrGrid grid;
    chooseElementGrid(*sbr, slots, members, channels, &grid);
    if (f->channels[0].harmonicFlag || (f->pair && f->channels[1].harmonicFlag))
        for (int e = 0; e < grid.envelopeCount; e++) grid.freqRes[e] = kSbrHighResolution;
    for (int k = 0; k < channels; k++) {
        const SbrChannelHistory &ch = sbr->channels[members[k]];
        measureSbrChannel(slots[members[k]], sbr->bands, grid, &f->channels[k], &measures[k]);
        levelSbrNoise(sbr->bands, &f->channels[k], &measures[k]);
        const int ampRes = sbrFrameAmpRes(sbr->header, grid);
        if (ampRes != 0) quantizeSbrEnvelopes(measures[k], sbr->bands, ampRes, &f->channels[k]);
        std::memcpy(f->previousEnvelope[k], ch.lastEnvelope, sizeof ch.lastEnvelope);
        std::memcpy(f->previousNoise[k], ch.lastNoise, sizeof ch.lastNoise);
        f->previousFreqRes[k] = ch.lastFreqRes;
    }
}

// Levels the envelopes that carry the sinusoids of element frame f (before
// the pair's coupling is chosen from the measures).
void levelElementHarmonics(const SbrEncoder &sbr, const int *members, SbrElementFrame *f,
                           SbrChannelMeasures *measures) {
    for (int k = 0; k < (f->pair ? 2 : 1); k++)
        levelSbrHarmonics(sbr.bands, sbr.limiter, sbr.channels[members[k]].harmonics,
                          f->channels[k].grid.transient, &f->channels[k], &measures[k]);
}

// Settles the coding of f with or without coupling; time differences reach
// back only to a frame coded the same way.
void settleCoding(SbrElementFrame *f, int coupled, int lastCoupled) {
    f->coupled = coupled;
    f->timeAllowed = !f->sendHeader && coupled == lastCoupled;
    limitSbrDifferences(f);
    chooseSbrDirections(f);
}

// A pair is coupled (level and balance) when that takes fewer bits.
void chooseCoupling(const SbrBands &bands, const SbrChannelMeasures *measures, int lastCoupled,
                    SbrElementFrame *f) {
    SbrElementFrame coupled = *f;
    settleCoding(f, 0, lastCoupled);
    coupleSbrPair(measures[0], measures[1], bands, &coupled.channels[0], &coupled.channels[1]);
    settleCoding(&coupled, 1, lastCoupled);
    if (writeSbrFill(coupled, nullptr, 0) < writeSbrFill(*f, nullptr, 0)) *f = coupled;
}

// Keeps what a decoder holds of the element's channels after frame f.
void rememberSent(SbrEncoder *sbr, const int *members, const SbrElementFrame &f) {
    sbr->channels[members[0]].lastCoupled = f.coupled;
    for (int k = 0; k < (f.pair ? 2 : 1); k++) {
        SbrChannelHistory &ch = sbr->channels[members[k]];
        const SbrChannelFrame &sent = f.channels[k];
        std::memcpy(ch.lastEnvelope, sent.envelope[sent.envelopeCount - 1], sizeof ch.lastEnvelope);
        std::memcpy(ch.lastNoise, sent.noise[sent.noiseCount - 1], sizeof ch.lastNoise);
        rememberSbrHarmonics(sent, sbr->bands.highCount, &ch.harmonics);
        ch.lastFreqRes = sent.grid.freqRes[sent.envelopeCount - 1];
        ch.lastOverhang = sent.grid.border[sent.envelopeCount] - kSbrTimeSlots;
    }
}

// The frame of the element whose first channel is i (e its layout).
void describeElement(SbrEncoder *sbr, const SbrSlots *slots, int i, const ChannelElement &e,
                     bool sendHeader, SbrElementFrame *f) {
    f->present = 1;
    f->pair = e.cpe;
    f->sendHeader = sendHeader;
    f->header = sbr->header;
    f->envelopeBands = sbr->bands.highCount;
    f->noiseBands = sbr->bands.noiseCount;
    const int members[kSbrElementChannels] = {i, e.cpe ? e.partner : i};
    SbrChannelMeasures measures[kSbrElementChannels];
    measureElement(sbr, slots, members, f, measures);
    levelElementHarmonics(*sbr, members, f, measures);
    if (f->pair)
        chooseCoupling(sbr->bands, measures, sbr->channels[i].lastCoupled, f);
    else
        settleCoding(f, 0, 0);
    rememberSent(sbr, members, *f);
}

} // namespace

void setSbrLayout(SbrEncoder *sbr, int sampleRate, const SbrHeader &header, const SbrBands &bands) {
    sbr->header = header;
    sbr->bands = bands;
    buildSbrPatches(sampleRate, bands, &sbr->patches);
    buildSbrLimiterBands(bands, sbr->patches, &sbr->limiter);
}

void describeSbrFrame(SbrEncoder *sbr, const SbrSlots *slots, const ChannelElement *elements,
                      int channels, bool sendHeader, SbrElementFrame *frames) {
    for (int i = 0; i < channels; i++) {
        const ChannelElement &e = elements[i];
        std::memset(&frames[i], 0, sizeof frames[i]);
        if ((e.lfe && !e.cpe) || (e.cpe && !e.leading)) continue;
        describeElement(sbr, slots, i, e, sendHeader, &frames[i]);
    }
}
