// Tags and the cover picture of an input file, read with TagLib: FLAC, Ogg
// (Vorbis comments and their pictures) and every other format TagLib knows.
#pragma once

#include <map>
#include <optional>
#include <string>

#include "frame_sink.h"

namespace cli {

struct InputTags {
    // libavformat metadata keys, as the MP4 muxer writes them: title,
    // artist, album, album_artist, composer, date, track ("N" or "N/TOTAL"),
    // disc, genre, comment, description, lyrics, copyright.
    std::map<std::string, std::string> tags;
    // Freeform items under com.apple.iTunes: replaygain_track_gain,
    // replaygain_track_peak, replaygain_album_gain, replaygain_album_peak.
    std::map<std::string, std::string> freeform;
    // The front cover (or else the first picture), when it is a JPEG or PNG
    // picture that can be taken (see pictureFromBytes).
    std::optional<CoverArt> cover;
    // Why the input's picture is left out, or empty.
    std::string coverProblem;
};

// Reads what TagLib finds in `path`; nothing (no error) for a file it does
// not know or cannot open.
InputTags readInputTags(const std::string &path);

} // namespace cli
