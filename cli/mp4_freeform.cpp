/*
 * Formats the gapless-playback text and stores named text items in a finished MP4 file through
 * TagLib. The caller keeps its descriptor, because TagLib works on a duplicate. Failure is
 * reported by exception, once TagLib's objects are gone.
 */
#include "mp4_freeform.h"

#include <unistd.h>

#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tfilestream.h>

namespace cli {

std::string gaplessInfo(int64_t delay, int64_t padding, int64_t length) {
    // The text is always 116 characters plus the terminator, so it fits. Delay and padding keep
    // their low 32 bits: a delay of 2112 is printed as 00000840.
    char text[160];
    std::snprintf(text, sizeof text,
                  " 00000000 %08" PRIX32 " %08" PRIX32 " %016" PRIX64
                  " 00000000 00000000 00000000 00000000 00000000 00000000 00000000 00000000",
                  static_cast<uint32_t>(delay), static_cast<uint32_t>(padding),
                  static_cast<uint64_t>(length));
    return text;
}

void addFreeformItems(int fd, const std::map<std::string, std::string> &items,
                      const std::string &name) {
    if (items.empty()) return;
    // TagLib's stream closes the descriptor it is given: give it a copy.
    const int copy = ::dup(fd);
    if (copy < 0) throw std::runtime_error("cannot tag " + name + ": " + std::strerror(errno));
    bool saved = false;
    {
        TagLib::FileStream stream(copy, false);
        if (!stream.isOpen()) {
            ::close(copy);
            throw std::runtime_error("cannot tag " + name + ": the file cannot be reopened");
        }
        // Declared after the stream, so it is destroyed first and does not outlive what it reads
        // from. The false skips the audio properties, which tagging does not need.
        TagLib::MP4::File file(&stream, false);
        if (file.isValid() && file.tag()) {
            for (const auto &item : items)
                file.tag()->setItem(
                    TagLib::String("----:com.apple.iTunes:" + item.first, TagLib::String::UTF8),
                    TagLib::MP4::Item(
                        TagLib::StringList(TagLib::String(item.second, TagLib::String::UTF8))));
            saved = file.save();
        }
    }
    if (!saved) throw std::runtime_error("cannot tag " + name + ": TagLib could not rewrite it");
}

} // namespace cli
