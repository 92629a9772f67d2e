// GStreamer channel positions as the speakers the layout planning knows.
#pragma once

#include <gst/audio/audio.h>

#include <vector>

#include "host/channel_layout.h"

namespace nuboenc_gst {

// Maps one position on its own, without regard to the other channels, so duplicates in the input
// stay duplicates in the layout.
inline host::Speaker speakerOf(GstAudioChannelPosition p) {
    using S = host::Speaker;
    switch (p) {
    // A single mono channel is treated as a front centre speaker.
    case GST_AUDIO_CHANNEL_POSITION_MONO:
    case GST_AUDIO_CHANNEL_POSITION_FRONT_CENTER:
        return S::FrontCenter;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT:
        return S::FrontLeft;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT:
        return S::FrontRight;
    case GST_AUDIO_CHANNEL_POSITION_LFE1:
        return S::Lfe;
    // Rear positions become back speakers and stay distinct from the side pair below, so 5.1 with
    // rear surrounds and 5.1 with side surrounds give different layouts.
    case GST_AUDIO_CHANNEL_POSITION_REAR_LEFT:
        return S::BackLeft;
    case GST_AUDIO_CHANNEL_POSITION_REAR_RIGHT:
        return S::BackRight;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_LEFT_OF_CENTER:
        return S::FrontLeftOfCenter;
    case GST_AUDIO_CHANNEL_POSITION_FRONT_RIGHT_OF_CENTER:
        return S::FrontRightOfCenter;
    case GST_AUDIO_CHANNEL_POSITION_REAR_CENTER:
        return S::BackCenter;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_LEFT:
        return S::SideLeft;
    case GST_AUDIO_CHANNEL_POSITION_SIDE_RIGHT:
        return S::SideRight;
    case GST_AUDIO_CHANNEL_POSITION_TOP_CENTER:
        return S::TopCenter;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_LEFT:
        return S::TopFrontLeft;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_CENTER:
        return S::TopFrontCenter;
    case GST_AUDIO_CHANNEL_POSITION_TOP_FRONT_RIGHT:
        return S::TopFrontRight;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_LEFT:
        return S::TopBackLeft;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_CENTER:
        return S::TopBackCenter;
    case GST_AUDIO_CHANNEL_POSITION_TOP_REAR_RIGHT:
        return S::TopBackRight;
    // Positions without a counterpart above end here, among them LFE2, the wide and bottom
    // positions, and NONE and INVALID.
    default:
        return S::Unknown;
    }
}

// The speakers of an input; unpositioned input gets the WAV default order
// (as a file without a channel mask).
inline std::vector<host::Speaker> speakersOf(const GstAudioChannelPosition *positions, int channels,
                                             bool unpositioned) {
    // `positions` is not read in this case, so it need not point to anything.
    if (unpositioned) return host::defaultWavLayout(channels);
    std::vector<host::Speaker> layout;
    // Entry i describes channel i. An unknown position still takes its place, which keeps the
    // layout as long as the channel count; `positions` must hold at least `channels` entries.
    for (int i = 0; i < channels; ++i) layout.push_back(speakerOf(positions[i]));
    return layout;
}

} // namespace nuboenc_gst
