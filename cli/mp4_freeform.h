// Freeform iTunes items ("----:com.apple.iTunes:NAME") added to a finished
// MP4 file with TagLib: the gapless-playback item iTunSMPB and the tags that
// the muxer has no atom for.
#pragma once

#include <cstdint>
#include <map>
#include <string>

namespace cli {

// The iTunSMPB value: " 00000000", then the delay, the padding and the
// length of the stream in samples in hexadecimal (8, 8 and 16 digits),
// then eight fields of zeros. `delay` is the encoder delay the edit list
// skips, `length` the input's samples the edit list plays, and `padding`
// the coded samples after them.
std::string gaplessInfo(int64_t delay, int64_t padding, int64_t length);

// Adds the items (name -> text, each under com.apple.iTunes) and the atoms
// (four-character code -> text; tmpo a number) to the MP4 file open
// read-write on `fd`, which stays open; TagLib moves the media
// data and mends the chunk offsets when the index grows. Every write is
// checked, and so is the result: its length and its top-level boxes. Throws
// std::runtime_error naming `name` when the file cannot be rewritten (a
// full disk, say); the file is then unusable.
void addFreeformItems(int fd, const std::map<std::string, std::string> &items,
                      const std::map<std::string, std::string> &atoms, const std::string &name);

} // namespace cli
