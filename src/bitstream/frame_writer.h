// Writes one AAC raw data block, optionally behind an ADTS header.
#pragma once

#include "core/frame_extension.h"
#include "nuboenc.h"

int writeChannelStream(ChannelCoder *coder, BitStream *stream, int sharedWindow, int objectType,
                       int write);
int writeIcsInfo(ChannelCoder *coder, ChannelCoder *second, BitStream *stream, int objectType,
                 int write);
int writeLtpData(ChannelCoder *coder, BitStream *stream, int write);
int writePairElement(ChannelCoder *left, ChannelCoder *right, ChannelElement *element,
                     BitStream *stream, int objectType, int write);
int writeNameFill(BitStream *stream, const char *version, int write);

// Bytes the frame would take, ADTS header and the extension of the frame the
// instance is coding (EncoderInstance::extension) included, without writing
// it.
int countFrameBytes(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                    int channelCount);
// Writes the frame whose size countFrameBytes has given (what WriteBitstream
// does after counting), with that extension (null: none); returns the bits
// written.
int writeFrameOfSize(EncoderInstance *inst, ChannelCoder *coders, ChannelElement *elements,
                     const FrameExtension *extension, BitStream *stream, int channelCount,
                     int frameBytes);
// Bytes of the largest frame of silence that the call numbered `call` of
// the stream (EncoderInstance::frameCount once counted) may send with
// elements (as that call assigns them) and extension: every channel silent
// in whichever block type, window grouping and pairing the frame chooses,
// with the most side information a frame of silence keeps (fitOrSilence).
// Counted with the writers that write the frame, on the instance's
// silentCoders; the record is read as the call will read it.
int countSilentFrameBound(EncoderInstance *inst, ChannelElement *elements, int channelCount,
                          const FrameExtension *extension, uint32_t call);
