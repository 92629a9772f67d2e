// Window sequences of a channel's block.
#pragma once

// AAC window_sequence values, kept in ChannelCoder::blockType.
enum BlockType {
    ONLY_LONG_SEQUENCE = 0,
    LONG_START_SEQUENCE = 1,
    EIGHT_SHORT_SEQUENCE = 2,
    LONG_STOP_SEQUENCE = 3,
};
