/*
 * Turns a list of input speakers into the order and element lists in which AAC carries them. Two
 * functions supply the usual speaker order for a channel count; the planner accepts such a list
 * from whatever origin and takes out the centre, the left/right pairs, a back centre and an LFE,
 * in that order, noting the input slot of each coded channel. With more than two channels, a
 * speaker that fits none of these makes the plan fail with a message. At the end the result is
 * compared with the standard channel configurations, and where none matches the configuration
 * stays 0 and the front, side and back lists describe the elements.
 */
#include "channel_layout.h"

#include <algorithm>

#include "nuboenc.h"

namespace cli {

namespace {

using S = Speaker;

// `position` selects the program config list a pair is entered in; `label` goes into the plan's
// description.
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

// Input slot of the first match, or -1 when the layout lacks the speaker.
int find(const std::vector<Speaker> &layout, Speaker s) {
    auto it = std::find(layout.begin(), layout.end(), s);
    return it == layout.end() ? -1 : static_cast<int>(it - layout.begin());
}

// Centre speakers, LFE and Unknown count as neither right nor left, so they never cause a stereo
// swap.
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
    // Reached for 8 channels, more than 8, or none. Resizing leaves 8 as it is, pads 10 with two
    // Unknown and cuts 0 to an empty layout; the max() keeps a negative count from turning into a
    // huge size.
    std::vector<Speaker> layout{S::FrontLeft, S::FrontRight, S::FrontCenter, S::Lfe,
                                S::BackLeft,  S::BackRight,  S::SideLeft,    S::SideRight};
    layout.resize(static_cast<size_t>(std::max(channels, 0)), S::Unknown);
    return layout;
}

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
        // One, two and four channels have the same order in both conventions.
        return defaultWavLayout(channels);
    }
}

// The plan is reset first, and a failure can leave it partly filled, so use it only when the
// result is true.
bool planElements(const std::vector<Speaker> &layout, ElementPlan &plan, std::string &error) {
    plan = ElementPlan{};
    const int n = static_cast<int>(layout.size());
    // The enumerator's value is the bit number, so reordering Speaker would change the mask. FL FR
    // FC LFE SL SR gives bits 0 to 3, 9 and 10: 0x60F.
    for (Speaker s : layout)
        if (s != S::Unknown) plan.ffmpegMask |= uint64_t{1} << static_cast<int>(s);
    // A repeated speaker would leave a second slot that find() never returns. Unknown may repeat
    // here.
    for (int i = 0; i < n; ++i)
        for (int j = i + 1; j < n; ++j)
            if (layout[i] == layout[j] && layout[i] != S::Unknown) {
                error = std::string("channel layout names ") + speakerName(layout[i]) + " twice";
                return false;
            }

    if (n == 1) {
        plan.channelMap = {0};
        plan.channelConfiguration = 1;
        plan.description = "mono";
        return true;
    }
    if (n == 2) {
        // One channel pair; keep the left speaker first.
        const bool swap = isRight(layout[0]) && isLeft(layout[1]);
        // FR FL becomes {1, 0}; two speakers that are not a right followed by a left keep their
        // order. The mask is then set to FL and FR whatever the two were called.
        plan.channelMap = swap ? std::vector<uint32_t>{1, 0} : std::vector<uint32_t>{0, 1};
        plan.channelConfiguration = 2;
        plan.description = "stereo";
        plan.ffmpegMask = 0x3;
        return true;
    }

    // With more than two channels the first coded element is a single
    // channel, the front centre, when the layout has one; without it the
    // pairs come first.
    std::vector<bool> used(static_cast<size_t>(n), false);
    // The centre may sit in any input slot: in FL FR FC it is slot 2, so channelMap starts with 2.
    const int centre = find(layout, S::FrontCenter);
    std::string description;
    if (centre >= 0) {
        plan.channelMap.push_back(static_cast<uint32_t>(centre));
        used[static_cast<size_t>(centre)] = true;
        plan.front.push_back({false, 0});
        description = "C";
    } else {
        plan.elementFlags |= NUBOENC_ELEMENTS_NO_CENTRE;
    }

    std::vector<const PairKind *> pairs;
    for (const PairKind &kind : kPairs) {
        const int l = find(layout, kind.left), r = find(layout, kind.right);
        if (l < 0 && r < 0) continue;
        // Half a pair cannot form a pair element; the message names the speaker that is present.
        if (l < 0 || r < 0) {
            error = std::string("channel layout ") + layoutText(layout) + " has " +
                    speakerName(l < 0 ? kind.right : kind.left) + " without its partner";
            return false;
        }
        plan.channelMap.push_back(static_cast<uint32_t>(l));
        plan.channelMap.push_back(static_cast<uint32_t>(r));
        used[static_cast<size_t>(l)] = used[static_cast<size_t>(r)] = true;
        pairs.push_back(&kind);
        description += std::string(description.empty() ? "" : ", ") + kind.label;
    }
    // A pair's index in `pairs` is its element tag, given in coded order. The lists refer to pairs
    // by tag, so they may be ordered differently: with C, L R and Lc Rc, front holds the centre,
    // then pair 1, then pair 0.
    const int tag0Pairs = static_cast<int>(pairs.size());
    // Program config element lists: front from the centre outwards.
    for (int k = tag0Pairs - 1; k >= 0; --k)
        if (pairs[static_cast<size_t>(k)]->position == PairKind::Front)
            plan.front.push_back({true, k});
    for (int k = 0; k < tag0Pairs; ++k) {
        if (pairs[static_cast<size_t>(k)]->position == PairKind::Side)
            plan.side.push_back({true, k});
        if (pairs[static_cast<size_t>(k)]->position == PairKind::Back)
            plan.back.push_back({true, k});
    }

    // What is left may be a back centre (a single element after the pairs)
    // and an LFE (the last element).
    int backCentre = -1, lfe = -1;
    std::string names;
    // Only speakers not yet mapped get here. Top speakers and Unknown have no place and are
    // collected for the message.
    for (int i = 0; i < n; ++i) {
        if (used[static_cast<size_t>(i)]) continue;
        const Speaker s = layout[static_cast<size_t>(i)];
        if (s == S::Lfe && lfe < 0)
            lfe = i;
        else if (s == S::BackCenter && backCentre < 0)
            backCentre = i;
        else
            names += std::string(names.empty() ? "" : " ") + speakerName(s);
    }
    // An empty layout also fails here: it has no leftover names, but its map is empty.
    if (!names.empty() || plan.channelMap.empty()) {
        if (names.empty()) names = "nothing but LFE or back centre";
        error = "channel layout " + layoutText(layout) + " cannot be carried by AAC elements (" +
                names +
                " left over; supported: a centre, pairs L R, Lc Rc, Ls Rs, Lb Rb, a back "
                "centre and an LFE)";
        return false;
    }
    // Single elements number their tags apart from pairs, so the back centre takes tag 1 after a
    // front centre and 0 without one. It has to be mapped before the LFE, which is coded last.
    if (backCentre >= 0) {
        plan.channelMap.push_back(static_cast<uint32_t>(backCentre));
        plan.back.push_back({false, centre >= 0 ? 1 : 0});
        description += ", Cs";
    }
    if (lfe >= 0) {
        plan.channelMap.push_back(static_cast<uint32_t>(lfe));
        plan.useLfe = true;
        plan.lfeTags.push_back(0);
        plan.elementFlags |= NUBOENC_ELEMENTS_LFE_LAST;
        description += ", LFE";
    }
    // Names the extra speaker only when exactly one of the two is present; both or neither give
    // Unknown, which matches neither configuration 4 nor 6.
    const Speaker leftover = backCentre >= 0 && lfe < 0   ? S::BackCenter
                             : lfe >= 0 && backCentre < 0 ? S::Lfe
                                                          : S::Unknown;

    // Standard channel configurations 3..6.
    const bool frontPairFirst = centre >= 0 && tag0Pairs >= 1 && pairs[0]->left == S::FrontLeft;
    const bool surroundSecond =
        tag0Pairs == 2 && (pairs[1]->left == S::SideLeft || pairs[1]->left == S::BackLeft);
    // FL FR FC LFE BL BR maps to {2, 0, 1, 4, 5, 3} and gets configuration 6. FL FR BL BR has no
    // centre and stays at 0, as does every layout of seven or more channels.
    if (frontPairFirst) {
        if (n == 3 && tag0Pairs == 1)
            plan.channelConfiguration = 3;
        else if (n == 4 && tag0Pairs == 1 && leftover == S::BackCenter)
            plan.channelConfiguration = 4;
        else if (n == 5 && surroundSecond)
            plan.channelConfiguration = 5;
        else if (n == 6 && surroundSecond && leftover == S::Lfe)
            plan.channelConfiguration = 6;
    }
    plan.description = std::to_string(n) + " channels (" + description + ")";
    if (n == 6 && plan.channelConfiguration == 6) plan.description = "5.1 (" + description + ")";
    return true;
}

} // namespace cli
