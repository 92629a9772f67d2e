/*
 * Turns the speaker order of an input into the channel map, element lists and flags with which AAC
 * elements carry it. The layouts come from the two default tables here or from a caller, and
 * planElements works on them in a fixed order: centre, pairs, back centre, LFE. Each step appends
 * its input slots to the plan and marks them used in a shared Placement, so the last step can
 * refuse what nobody took. The finished placement then decides between a standard channel
 * configuration and 0, which calls for a program config element.
 */
#include "host/channel_layout.h"

#include <algorithm>

#include "nuboenc.h"

namespace host {

namespace {

using S = Speaker;

// One row of the pair table. The position selects the program config element list (front, side or
// back) the pair is announced in, while the row's place in the table decides when it is coded.
struct PairKind {
    Speaker left, right;
    enum Position { Front, Side, Back } position;
    const char *label;
};

// The pairs a layout may contain, in the order the encoder codes them: the
// front pair first so that every standard configuration keeps its order.
const PairKind kPairs[] = {
    {S::FrontLeft, S::FrontRight, PairKind::Front, "L R"},
    {S::FrontLeftOfCenter, S::FrontRightOfCenter, PairKind::Front, "Lc Rc"},
    {S::SideLeft, S::SideRight, PairKind::Side, "Ls Rs"},
    {S::BackLeft, S::BackRight, PairKind::Back, "Lb Rb"},
};

// Gives the input slot of the first match, or -1 when the layout lacks the speaker; the placement
// steps use the negative value as their test for absence.
int find(const std::vector<Speaker> &layout, Speaker s) {
    auto it = std::find(layout.begin(), layout.end(), s);
    return it == layout.end() ? -1 : static_cast<int>(it - layout.begin());
}

// Centre speakers, the LFE and Unknown are neither right nor left, so a two-channel layout
// containing one of them is never swapped.
bool isRight(Speaker s) {
    return s == S::FrontRight || s == S::SideRight || s == S::BackRight ||
           s == S::FrontRightOfCenter || s == S::TopFrontRight || s == S::TopBackRight;
}

bool isLeft(Speaker s) {
    return s == S::FrontLeft || s == S::SideLeft || s == S::BackLeft || s == S::FrontLeftOfCenter ||
           s == S::TopFrontLeft || s == S::TopBackLeft;
}

std::string layoutText(const std::vector<Speaker> &layout) {
    std::string text;
    for (Speaker s : layout) {
        if (!text.empty()) text += ' ';
        text += speakerName(s);
    }
    return text;
}

} // namespace

const char *speakerName(Speaker s) {
    switch (s) {
    case S::FrontLeft:
        return "FL";
    case S::FrontRight:
        return "FR";
    case S::FrontCenter:
        return "FC";
    case S::Lfe:
        return "LFE";
    case S::BackLeft:
        return "BL";
    case S::BackRight:
        return "BR";
    case S::FrontLeftOfCenter:
        return "FLC";
    case S::FrontRightOfCenter:
        return "FRC";
    case S::BackCenter:
        return "BC";
    case S::SideLeft:
        return "SL";
    case S::SideRight:
        return "SR";
    case S::TopCenter:
        return "TC";
    case S::TopFrontLeft:
        return "TFL";
    case S::TopFrontCenter:
        return "TFC";
    case S::TopFrontRight:
        return "TFR";
    case S::TopBackLeft:
        return "TBL";
    case S::TopBackCenter:
        return "TBC";
    case S::TopBackRight:
        return "TBR";
    case S::Unknown:
        break;
    }
    return "?";
}

// Eight channels and every count without a case of its own share the list after the switch, which
// is cut or padded to the count: 10 gives the eight speakers and two Unknown, 0 or less gives an
// empty layout.
std::vector<Speaker> defaultWavLayout(int channels) {
    switch (channels) {
    case 1:
        return {S::FrontCenter};
    case 2:
        return {S::FrontLeft, S::FrontRight};
    case 3:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter};
    case 4:
        return {S::FrontLeft, S::FrontRight, S::BackLeft, S::BackRight};
    case 5:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::BackLeft, S::BackRight};
    case 6:
        return {S::FrontLeft, S::FrontRight, S::FrontCenter, S::Lfe, S::BackLeft, S::BackRight};
    case 7:
        return {S::FrontLeft,  S::FrontRight, S::FrontCenter, S::Lfe,
                S::BackCenter, S::SideLeft,   S::SideRight};
    default:
        break;
    }
    std::vector<Speaker> layout{S::FrontLeft, S::FrontRight, S::FrontCenter, S::Lfe,
                                S::BackLeft,  S::BackRight,  S::SideLeft,    S::SideRight};
    layout.resize(static_cast<size_t>(std::max(channels, 0)), S::Unknown);
    return layout;
}

// Only the counts whose order differs from the WAV one are listed; 1, 2, 4 and anything above 8
// fall through to defaultWavLayout.
std::vector<Speaker> vorbisLayout(int channels) {
    switch (channels) {
    case 3:
        return {S::FrontLeft, S::FrontCenter, S::FrontRight};
    case 5:
        return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::BackLeft, S::BackRight};
    case 6:
        return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::BackLeft, S::BackRight, S::Lfe};
    case 7:
        return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::SideLeft,
                S::SideRight, S::BackCenter,  S::Lfe};
    case 8:
        return {S::FrontLeft, S::FrontCenter, S::FrontRight, S::SideLeft,
                S::SideRight, S::BackLeft,    S::BackRight,  S::Lfe};
    default:
        return defaultWavLayout(channels);
    }
}

namespace {

// Refuses a layout that names a speaker twice.
bool checkDistinct(const std::vector<Speaker> &layout, std::string &error) {
    // Unknown may repeat because it stands for any unnamed channel. For the others a repeat has to
    // be caught here, since find would only ever return the first slot.
    const size_t n = layout.size();
    for (size_t i = 0; i < n; ++i)
        for (size_t j = i + 1; j < n; ++j)
            if (layout[i] == layout[j] && layout[i] != S::Unknown) {
                error = std::string("channel layout names ") + speakerName(layout[i]) + " twice";
                return false;
            }
    return true;
}

// One channel, or one channel pair with the left speaker first.
void planMonoOrStereo(const std::vector<Speaker> &layout, ElementPlan &plan) {
    if (layout.size() == 1) {
        plan.channelMap = {0};
        plan.channelConfiguration = 1;
        plan.description = "mono";
        return;
    }
    // Both speakers must be on the wrong side for a swap: FR FL gives the map 1, 0, so coded
    // channel 0 is the left one, while any other combination keeps the input order.
    const bool swap = isRight(layout[0]) && isLeft(layout[1]);
    plan.channelMap = swap ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0, 1};
    plan.channelConfiguration = 2;
    plan.description = "stereo";
    // Replaces the mask collected from the layout, so two channels are reported as front left and
    // right whatever speakers they were named.
    plan.ffmpegMask = 0x3;
}

// What the planning of more than two channels has placed so far.
struct Placement {
    // Has one entry per input slot and must be sized to the layout before the first take, which
    // indexes it directly.
    std::vector<bool> used;              // input slots already given an element
    int centre = -1;                     // input slot of the front centre, -1 without one
    std::vector<const PairKind *> pairs; // the pairs, in coded order
    int backCentre = -1, lfe = -1;       // input slots, -1 when absent
    std::string description;
};

void take(Placement &placed, ElementPlan &plan, int slot) {
    plan.channelMap.push_back(static_cast<uint32_t>(slot));
    placed.used[static_cast<size_t>(slot)] = true;
}

// The first coded element is a single channel, the front centre, when the
// layout has one; without it the pairs come first.
void placeCentre(const std::vector<Speaker> &layout, ElementPlan &plan, Placement &placed) {
    placed.centre = find(layout, S::FrontCenter);
    if (placed.centre >= 0) {
        take(placed, plan, placed.centre);
        plan.front.push_back({false, 0});
        placed.description = "C";
    } else {
        plan.elementFlags |= NUBOENC_ELEMENTS_NO_CENTRE;
    }
}

// Places the pairs the layout holds in table order and refuses half a pair, because a channel pair
// element always carries two channels.
bool placePairs(const std::vector<Speaker> &layout, ElementPlan &plan, Placement &placed,
                std::string &error) {
    for (const PairKind &kind : kPairs) {
        const int l = find(layout, kind.left), r = find(layout, kind.right);
        if (l < 0 && r < 0) continue;
        if (l < 0 || r < 0) {
            error = std::string("channel layout ") + layoutText(layout) + " has " +
                    speakerName(l < 0 ? kind.right : kind.left) + " without its partner";
            return false;
        }
        take(placed, plan, l);
        take(placed, plan, r);
        placed.pairs.push_back(&kind);
        placed.description += std::string(placed.description.empty() ? "" : ", ") + kind.label;
    }
    // Program config element lists: front from the centre outwards.
    const int count = static_cast<int>(placed.pairs.size());
    // The tag is the pair's index in coded order, not its position in the list. With L R coded as
    // pair 0 and Lc Rc as pair 1, walking backwards lists Lc Rc (tag 1) before L R (tag 0), as the
    // inner pair lies nearer the centre.
    for (int k = count - 1; k >= 0; --k)
        if (placed.pairs[static_cast<size_t>(k)]->position == PairKind::Front)
            plan.front.push_back({true, k});
    for (int k = 0; k < count; ++k) {
        if (placed.pairs[static_cast<size_t>(k)]->position == PairKind::Side)
            plan.side.push_back({true, k});
        if (placed.pairs[static_cast<size_t>(k)]->position == PairKind::Back)
            plan.back.push_back({true, k});
    }
    return true;
}

// What is left may be a back centre (a single element after the pairs) and
// an LFE (the last element); anything else AAC's elements cannot carry.
bool placeRest(const std::vector<Speaker> &layout, ElementPlan &plan, Placement &placed,
               std::string &error) {
    std::string names;
    for (size_t i = 0; i < layout.size(); ++i) {
        // Slots taken by the centre or a pair are done; only the remainder is sorted into back
        // centre, LFE or refused names. Unknown is never placed, so it lands among the refused
        // ones as "?".
        if (placed.used[i]) continue;
        const Speaker s = layout[i];
        if (s == S::Lfe && placed.lfe < 0)
            placed.lfe = static_cast<int>(i);
        else if (s == S::BackCenter && placed.backCentre < 0)
            placed.backCentre = static_cast<int>(i);
        else
            names += std::string(names.empty() ? "" : " ") + speakerName(s);
    }
    // An empty layout leaves no names over but has no coded channel either, so the second test
    // refuses it.
    if (!names.empty() || plan.channelMap.empty()) {
        if (names.empty()) names = "nothing but LFE or back centre";
        error = "channel layout " + layoutText(layout) + " cannot be carried by AAC elements (" +
                names +
                " left over; supported: a centre, pairs L R, Lc Rc, Ls Rs, Lb Rb, a back "
                "centre and an LFE)";
        return false;
    }
    if (placed.backCentre >= 0) {
        take(placed, plan, placed.backCentre);
        // Single elements are tagged separately from pairs: the front centre already holds tag 0,
        // so the back centre gets 1 beside it and 0 without it.
        plan.back.push_back({false, placed.centre >= 0 ? 1 : 0});
        placed.description += ", Cs";
    }
    if (placed.lfe >= 0) {
        take(placed, plan, placed.lfe);
        plan.useLfe = true;
        plan.lfeTags.push_back(0);
        plan.elementFlags |= NUBOENC_ELEMENTS_LFE_LAST;
        placed.description += ", LFE";
    }
    return true;
}

// Standard channel configurations 3..6, or 0 when a program config element
// has to describe the elements.
int standardConfiguration(int n, const Placement &placed) {
    // The channel count alone is ambiguous, so the extras are checked too: C, L R and LFE are four
    // channels like C, L R and Cs, but only the latter is configuration 4.
    const bool backCentreAlone = placed.backCentre >= 0 && placed.lfe < 0;
    const bool lfeAlone = placed.lfe >= 0 && placed.backCentre < 0;
    const size_t pairs = placed.pairs.size();
    const bool frontPairFirst =
        placed.centre >= 0 && pairs >= 1 && placed.pairs[0]->left == S::FrontLeft;
    const bool surroundSecond = pairs == 2 && (placed.pairs[1]->left == S::SideLeft ||
                                               placed.pairs[1]->left == S::BackLeft);
    // Each standard configuration above 2 starts with the centre and L R, so a layout without
    // either needs its elements described.
    if (!frontPairFirst) return 0;
    if (n == 3 && pairs == 1) return 3;
    if (n == 4 && pairs == 1 && backCentreAlone) return 4;
    if (n == 5 && surroundSecond) return 5;
    if (n == 6 && surroundSecond && lfeAlone) return 6;
    return 0;
}

} // namespace

// Starts from a fresh plan, so nothing of an earlier layout survives. After a refusal the plan may
// be partly filled and only the error text is meaningful.
bool planElements(const std::vector<Speaker> &layout, ElementPlan &plan, std::string &error) {
    plan = ElementPlan{};
    // The enum value is the bit number, which ties the order of Speaker to the mask: FL FR FC LFE
    // BL BR gives 0x3F. Unknown contributes no bit.
    for (Speaker s : layout)
        if (s != S::Unknown) plan.ffmpegMask |= uint64_t{1} << static_cast<int>(s);
    if (!checkDistinct(layout, error)) return false;
    const int n = static_cast<int>(layout.size());
    if (n == 1 || n == 2) {
        planMonoOrStereo(layout, plan);
        return true;
    }
    Placement placed;
    placed.used.assign(layout.size(), false);
    placeCentre(layout, plan, placed);
    // Pairs must be placed before the rest, because placeRest treats each slot still unused as a
    // leftover.
    if (!placePairs(layout, plan, placed, error) || !placeRest(layout, plan, placed, error))
        return false;
    plan.channelConfiguration = standardConfiguration(n, placed);
    plan.description = std::to_string(n) + " channels (" + placed.description + ")";
    if (n == 6 && plan.channelConfiguration == 6)
        plan.description = "5.1 (" + placed.description + ")";
    return true;
}

} // namespace host
