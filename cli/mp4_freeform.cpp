#include "mp4_freeform.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include <taglib/mp4file.h>
#include <taglib/mp4item.h>
#include <taglib/mp4tag.h>
#include <taglib/tiostream.h>

namespace cli {

namespace {

// The output file as TagLib's stream, every write of which is checked.
// TagLib's own FileStream writes through stdio and ignores failed writes,
// and MP4::File::save() reports success regardless: on a full disk it left
// a file cut off in the middle of its media data. Here the first failure is
// kept, and every write after it is dropped, so that the caller can throw the
// file away.
class CheckedStream final : public TagLib::IOStream {
public:
    CheckedStream(int fd, const std::string &name) : fd_(fd), name_(name) {
        struct stat st {};
        if (::fstat(fd, &st) != 0)
            throw std::runtime_error("cannot tag " + name + ": " + std::strerror(errno));
        length_ = static_cast<long>(st.st_size);
    }

    // The first write that failed (errno), 0 when all succeeded.
    int error() const { return error_; }

    TagLib::FileName name() const override { return name_.c_str(); }
    TagLib::ByteVector readBlock(unsigned long length) override {
        TagLib::ByteVector data(static_cast<unsigned int>(length), 0);
        const size_t got = readAt(position_, data.data(), length);
        data.resize(static_cast<unsigned int>(got));
        position_ += static_cast<long>(got);
        return data;
    }
    void writeBlock(const TagLib::ByteVector &data) override {
        if (writeAt(position_, data.data(), data.size())) position_ += data.size();
    }
    void insert(const TagLib::ByteVector &data, unsigned long start,
                unsigned long replace) override {
        const long from = static_cast<long>(start + replace);
        moveTail(from, static_cast<long>(start) + static_cast<long>(data.size()));
        if (writeAt(static_cast<long>(start), data.data(), data.size()))
            position_ = static_cast<long>(start + data.size());
    }
    void removeBlock(unsigned long start, unsigned long length) override {
        moveTail(static_cast<long>(start + length), static_cast<long>(start));
    }
    bool readOnly() const override { return false; }
    bool isOpen() const override { return true; }
    void seek(long offset, Position p) override {
        position_ = p == Beginning ? offset : p == Current ? position_ + offset : length_ + offset;
    }
    long tell() const override { return position_; }
    long length() override { return length_; }
    void truncate(long length) override {
        if (error_) return;
        if (::ftruncate(fd_, static_cast<off_t>(length)) != 0) {
            error_ = errno;
            return;
        }
        length_ = length;
    }

private:
    size_t readAt(long at, char *data, size_t size) const {
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pread(fd_, data + done, size - done, at + static_cast<long>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        return done;
    }

    bool writeAt(long at, const char *data, size_t size) {
        if (error_) return false;
        size_t done = 0;
        while (done < size) {
            const ssize_t n = ::pwrite(fd_, data + done, size - done, at + static_cast<long>(done));
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) {
                error_ = n < 0 ? errno : EIO;
                return false;
            }
            done += static_cast<size_t>(n);
        }
        length_ = std::max(length_, at + static_cast<long>(size));
        return true;
    }

    // Moves the bytes from `from` to the end so that they start at `to`,
    // growing or shortening the file. Growing copies from the end backwards,
    // so the first write is the one past the old end: on a full disk it
    // fails before anything is overwritten.
    void moveTail(long from, long to) {
        if (from == to || error_) return;
        const long tail = std::max(0L, length_ - from);
        buffer_.resize(std::min<size_t>(static_cast<size_t>(tail), 1 << 20));
        const long chunk = static_cast<long>(buffer_.size());
        for (long done = 0; done < tail && !error_;) {
            const long n = std::min(chunk, tail - done);
            const long offset = to > from ? tail - done - n : done;
            if (readAt(from + offset, buffer_.data(), static_cast<size_t>(n)) !=
                static_cast<size_t>(n)) {
                error_ = EIO;
                return;
            }
            writeAt(to + offset, buffer_.data(), static_cast<size_t>(n));
            done += n;
        }
        if (to < from)
            truncate(length_ - (from - to));
        else
            length_ = std::max(length_, to + tail);
    }

    int fd_;
    std::string name_;
    long position_ = 0;
    long length_ = 0;
    int error_ = 0;
    std::vector<char> buffer_;
};

uint64_t bigEndian(const unsigned char *p, int bytes) {
    uint64_t v = 0;
    for (int i = 0; i < bytes; ++i) v = v << 8 | p[i];
    return v;
}

// The top-level boxes must fill the file exactly, and hold the movie and
// its media data: what a write cut short or a size gone wrong would break.
void checkBoxes(int fd, const std::string &name) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw std::runtime_error("cannot tag " + name + ": " + std::strerror(errno));
    const uint64_t end = static_cast<uint64_t>(st.st_size);
    bool movie = false, media = false;
    uint64_t at = 0;
    while (at < end) {
        unsigned char head[16];
        const ssize_t got = ::pread(fd, head, sizeof head, static_cast<off_t>(at));
        uint64_t size = got >= 8 ? bigEndian(head, 4) : 0;
        if (size == 1) size = got >= 16 ? bigEndian(head + 8, 8) : 0;
        if (size < 8 || size > end - at) break;
        movie = movie || std::memcmp(head + 4, "moov", 4) == 0;
        media = media || std::memcmp(head + 4, "mdat", 4) == 0;
        at += size;
    }
    if (at != end || !movie || !media)
        throw std::runtime_error("cannot tag " + name +
                                 ": the rewritten file does not hold together (" +
                                 std::to_string(end) + " bytes)");
}

} // namespace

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

namespace {

TagLib::MP4::Item textItem(const std::string &text) {
    return TagLib::MP4::Item(TagLib::StringList(TagLib::String(text, TagLib::String::UTF8)));
}

// The items go into the file's tag: the freeform ones under
// com.apple.iTunes, the atoms by their code (tmpo holds a number).
void setItems(TagLib::MP4::Tag &tag, const std::map<std::string, std::string> &freeform,
              const std::map<std::string, std::string> &atoms) {
    for (const auto &item : freeform)
        tag.setItem(TagLib::String("----:com.apple.iTunes:" + item.first, TagLib::String::UTF8),
                    textItem(item.second));
    for (const auto &atom : atoms) {
        const TagLib::String code(atom.first, TagLib::String::Latin1);
        if (atom.first == "tmpo")
            tag.setItem(code, TagLib::MP4::Item(std::stoi(atom.second)));
        else
            tag.setItem(code, textItem(atom.second));
    }
}

} // namespace

void addFreeformItems(int fd, const std::map<std::string, std::string> &items,
                      const std::map<std::string, std::string> &atoms, const std::string &name) {
    if (items.empty() && atoms.empty()) return;
    CheckedStream stream(fd, name);
    bool saved = false;
    {
        TagLib::MP4::File file(&stream, false);
        if (file.isValid() && file.tag()) {
            setItems(*file.tag(), items, atoms);
            saved = file.save();
        }
    }
    if (stream.error())
        throw std::runtime_error("cannot tag " + name + ": " + std::strerror(stream.error()));
    if (!saved) throw std::runtime_error("cannot tag " + name + ": TagLib could not rewrite it");
    struct stat st {};
    if (::fstat(fd, &st) != 0 || st.st_size != stream.length())
        throw std::runtime_error("cannot tag " + name + ": it is " +
                                 std::to_string(static_cast<long long>(st.st_size)) +
                                 " bytes long instead of " + std::to_string(stream.length()));
    checkBoxes(fd, name);
}

} // namespace cli
