#include "sbr/sbr_time_grid.h"

#include <algorithm>

namespace {

bool sendsRelative(int length) {
    return length >= 2 && length <= kSbrLargestRelative && length % 2 == 0;
}

// Whether the borders can be sent with `lead` of them relative to the
// leading border and the others (but the free one between) relative to the
// trailing border.
bool relativesFit(const SbrGrid &g, int lead) {
    const int n = g.envelopeCount;
    const int trail = n - 1 - lead;
    if (lead < 0 || trail < 0 || lead > kSbrMaxRelatives || trail > kSbrMaxRelatives) return false;
    for (int i = 0; i < lead; i++)
        if (!sendsRelative(g.border[i + 1] - g.border[i])) return false;
    for (int i = lead + 1; i < n; i++)
        if (!sendsRelative(g.border[i + 1] - g.border[i])) return false;
    return true;
}

bool evenlyFixed(const SbrGrid &g) {
    const int n = g.envelopeCount;
    if (n != 1 && n != 2 && n != 4) return false;
    for (int i = 0; i <= n; i++)
        if (g.border[i] != i * kSbrTimeSlots / n) return false;
    for (int i = 1; i < n; i++)
        if (g.freqRes[i] != g.freqRes[0]) return false;
    return true;
}

// The class of the fewest fields for the grid's borders. A grid that fixed
// borders at both ends could send but that must not be sent so (one that
// marks an envelope, or of envelopes at different resolutions) takes a
// variable trailing border.
int classOf(const SbrGrid &g) {
    const bool varLead = g.border[0] != 0 || g.leadRelatives > 0;
    const bool varTrail =
        g.border[g.envelopeCount] != kSbrTimeSlots || g.trailRelatives > 0 || !varLead;
    return (varLead ? 2 : 0) | (varTrail ? 1 : 0);
}

// The pointer that marks envelope `transient` in the grid's class; 0 (no
// mark) where the class cannot mark it.
int pointerFor(const SbrGrid &g, int transient) {
    const int n = g.envelopeCount;
    if (transient < 1 || transient > n) return 0;
    if (g.frameClass == kSbrVarFix) return transient < n ? transient + 1 : 0;
    return n + 1 - transient;
}

} // namespace

int sbrGridBits(const SbrGrid &g) {
    const int n = g.envelopeCount;
    switch (g.frameClass) {
    case kSbrFixFix:
        return 2 + 2 + 1;
    case kSbrVarVar:
        return 2 + 4 + 4 + 2 * (g.leadRelatives + g.trailRelatives) + sbrPointerBits(n) + n;
    default:
        return 2 + 2 + 2 + 2 * (g.leadRelatives + g.trailRelatives) + sbrPointerBits(n) + n;
    }
}

void deriveSbrGridTiming(SbrGrid *g) {
    const int n = g->envelopeCount;
    const int p = g->pointer;
    g->noiseCount = n > 1 ? 2 : 1;
    g->noiseBorder[0] = g->border[0];
    g->noiseBorder[g->noiseCount] = g->border[n];
    g->transient = -1;
    if (g->frameClass == kSbrFixVar || g->frameClass == kSbrVarVar) {
        if (p > 0) g->transient = n + 1 - p;
        if (n > 1) g->noiseBorder[1] = g->border[n - std::max(p - 1, 1)];
    } else if (g->frameClass == kSbrVarFix) {
        if (p > 1) g->transient = p - 1;
        if (n > 1) g->noiseBorder[1] = g->border[p == 0 ? 1 : p == 1 ? n - 1 : p - 1];
    } else if (n > 1) {
        g->noiseBorder[1] = g->border[n / 2];
    }
}

bool settleSbrGrid(int transient, SbrGrid *g) {
    const int n = g->envelopeCount;
    if (transient < 1) transient = -1; // a frame's first envelope has no mark of its own
    if (n < 1 || n > kSbrMaxEnvelopes) return false;
    for (int i = 0; i < n; i++)
        if (g->border[i + 1] <= g->border[i]) return false;
    if (g->border[0] < 0 || g->border[0] > kSbrLargestOverhang || g->border[n] < kSbrTimeSlots ||
        g->border[n] > kSbrTimeSlots + kSbrLargestOverhang)
        return false;
    if (evenlyFixed(*g) && transient < 0) {
        g->frameClass = kSbrFixFix;
        g->leadRelatives = g->trailRelatives = g->pointer = 0;
        deriveSbrGridTiming(g);
        return true;
    }
    // Of the ways to send the borders, the one that marks the transient,
    // then the one of fewest bits.
    SbrGrid best = *g;
    int bestCost = -1;
    for (int lead = 0; lead < n; lead++) {
        if (!relativesFit(*g, lead)) continue;
        SbrGrid c = *g;
        c.leadRelatives = lead;
        c.trailRelatives = n - 1 - lead;
        c.frameClass = classOf(c);
        c.pointer = pointerFor(c, transient);
        deriveSbrGridTiming(&c);
        const int cost = sbrGridBits(c) + (c.transient == transient ? 0 : 1000);
        if (bestCost < 0 || cost < bestCost) {
            best = c;
            bestCost = cost;
        }
    }
    if (bestCost < 0) return false;
    *g = best;
    return true;
}

namespace {

int resolutionOf(int length) {
    return length < kSbrHighResolutionSlots ? kSbrLowResolution : kSbrHighResolution;
}

// Appends border b unless it is the last one already.
void addBorder(SbrGrid *g, int b) {
    if (g->envelopeCount <= kSbrMaxEnvelopes && g->border[g->envelopeCount] == b) return;
    g->envelopeCount++;
    if (g->envelopeCount <= kSbrMaxEnvelopes) g->border[g->envelopeCount] = b;
}

// Borders from `from` to `to` in one piece, or in two where the span is
// longer than a relative border: the second piece of an even length.
void addSpan(SbrGrid *g, int from, int to) {
    const int length = to - from;
    if (length <= 0) return;
    if (length > kSbrLargestRelative) addBorder(g, to - 2 * ((length / 2 + 1) / 2));
    addBorder(g, to);
}

void setResolutions(SbrGrid *g) {
    for (int e = 0; e < g->envelopeCount; e++)
        g->freqRes[e] = resolutionOf(g->border[e + 1] - g->border[e]);
}

// A grid of an attack at time slot `attack`, the attack envelope ending at
// `end` and the frame at `trail`; false when it cannot be sent.
bool attackGrid(int lead, int attack, int end, int trail, SbrGrid *g) {
    *g = SbrGrid{};
    g->border[0] = lead;
    addSpan(g, lead, attack);
    const int attackEnvelope = g->envelopeCount;
    addBorder(g, end);
    addSpan(g, end, trail);
    if (g->envelopeCount > kSbrMaxEnvelopes) return false;
    setResolutions(g);
    return settleSbrGrid(attackEnvelope, g) || settleSbrGrid(-1, g);
}

bool tryAttack(const SbrGridRequest &r, SbrGrid *g) {
    const int latest = kSbrTimeSlots + kSbrLargestOverhang;
    const int trailWanted = r.nextAttack >= kSbrTimeSlots ? r.nextAttack : kSbrTimeSlots;
    // The attack's border exactly where it can be, one slot earlier where
    // not; the frame's end where it was wanted, one slot later where not;
    // the attack envelope of its length or one slot shorter or longer.
    for (int early = 0; early <= 1; early++) {
        const int attack = r.attack - early;
        if (attack < r.lead) break;
        for (int later = 0; later <= 1; later++) {
            for (const int change : {0, -1, 1}) {
                int end = std::min(attack + kSbrAttackSlots + change, latest);
                int trail = std::max(trailWanted + later, end);
                if (trail > latest) continue;
                if (trail - end == 1) end = trail; // no envelope of one slot after the attack
                if (end - attack < 2) continue;
                if (attackGrid(r.lead, attack, end, trail, g)) return true;
            }
        }
    }
    return false;
}

// n envelopes from lead to trail: pieces of an even length, the last one
// what remains.
bool steadyGrid(int lead, int trail, int n, int transient, SbrGrid *g) {
    *g = SbrGrid{};
    g->envelopeCount = n;
    const int piece = 2 * ((trail - lead + n) / (2 * n));
    for (int i = 0; i <= n; i++) g->border[i] = i < n ? lead + i * piece : trail;
    if (lead == 0 && trail == kSbrTimeSlots)
        for (int i = 0; i <= n; i++) g->border[i] = i * kSbrTimeSlots / n;
    setResolutions(g);
    // A fixed grid shares one resolution.
    if (n > 1 && lead == 0 && trail == kSbrTimeSlots && transient < 0)
        for (int e = 1; e < n; e++) g->freqRes[e] = g->freqRes[0];
    return settleSbrGrid(transient, g) || settleSbrGrid(-1, g);
}

} // namespace

void chooseSbrGrid(const SbrGridRequest &r, SbrGrid *g) {
    if (r.attack >= r.lead && r.attack < kSbrTimeSlots && tryAttack(r, g)) return;
    const bool next = r.nextAttack >= kSbrTimeSlots;
    const int trail = next ? r.nextAttack : kSbrTimeSlots;
    for (int n = r.steadyEnvelopes; n >= 1; n /= 2)
        if (steadyGrid(r.lead, trail, n, next ? n : -1, g)) return;
    steadyGrid(r.lead, trail, 1, -1, g); // one envelope always fits
}
