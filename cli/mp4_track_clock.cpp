/*
 * Reads the whole movie box of a finished file into memory, edits fixed-width fields there and
 * writes the box back over itself, so no byte outside it moves and chunk offsets stay valid.
 * mendSoundTrackTiming drives this: readMovie fetches the box, the box walkers locate the first
 * sound track, then rescaleTrack and endTrack change its fields as the request asks. Boxes are
 * passed around as offsets into that one buffer, which holds because nothing resizes it. A failure
 * before the final write throws with the file untouched.
 */
#include "mp4_track_clock.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <vector>

namespace cli {

namespace {

// MP4 integers are big-endian. Each byte is widened to unsigned before the shift, since a byte of
// 0x80 or more shifted by 24 as a plain int would reach the sign bit.
uint32_t read32(const uint8_t *p) {
    return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 |
           static_cast<uint32_t>(p[2]) << 8 | p[3];
}

uint64_t read64(const uint8_t *p) {
    return static_cast<uint64_t>(read32(p)) << 32 | read32(p + 4);
}

// Takes 64 bits so that callers can pass a rescaled duration directly; the cast to a byte keeps
// only the low 32 bits.
void write32(uint8_t *p, uint64_t v) {
    for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>(v >> (24 - 8 * i));
}

void write64(uint8_t *p, uint64_t v) {
    write32(p, v >> 32);
    write32(p + 4, v & 0xffffffffu);
}

// One box inside [begin, end): its type, body and end; false past the end
// or when the size does not fit.
struct Box {
    uint32_t type;
    // Offsets into the buffer, not pointers: body is the first byte after the header, end the byte
    // after the box.
    size_t body, end;
};

bool nextBox(const std::vector<uint8_t> &d, size_t at, size_t end, Box *box) {
    if (at + 8 > end) return false;
    uint64_t size = read32(&d[at]);
    size_t header = 8;
    // A 32-bit size of 1 means that the real size follows the type as 64 bits, making the header
    // 16 bytes; a size of 0 means that the box runs to the end of its parent.
    if (size == 1) {
        if (at + 16 > end) return false;
        size = read64(&d[at + 8]);
        header = 16;
    } else if (size == 0) {
        size = end - at;
    }
    // A size below the header's would let a walk stand still; with this check each step advances
    // by at least 8 bytes. Comparing with end - at, not at + size, keeps a huge 64-bit size from
    // wrapping round.
    if (size < header || size > end - at) return false;
    *box = {read32(&d[at + 4]), at + header, at + static_cast<size_t>(size)};
    return true;
}

// The array reference of five accepts only literals of four characters and their terminator, so a
// code of the wrong length does not compile.
constexpr uint32_t fourCc(const char (&s)[5]) {
    return static_cast<uint32_t>(s[0]) << 24 | static_cast<uint32_t>(s[1]) << 16 |
           static_cast<uint32_t>(s[2]) << 8 | static_cast<uint32_t>(s[3]);
}

// The first box of `type` directly inside [begin, end).
bool findBox(const std::vector<uint8_t> &d, size_t begin, size_t end, uint32_t type, Box *found) {
    Box box;
    // A malformed box ends the walk just as the parent's end does, so the caller sees the type as
    // not found.
    for (size_t at = begin; nextBox(d, at, end, &box); at = box.end)
        if (box.type == type) {
            *found = box;
            return true;
        }
    return false;
}

// Narrows its own copy of the starting box one level per type, taking the first match at each
// level without going back to try a later sibling. The result is stored only when the whole path
// exists.
bool findPath(const std::vector<uint8_t> &d, Box within, std::initializer_list<uint32_t> path,
              Box *found) {
    for (uint32_t type : path) {
        if (!findBox(d, within.body, within.end, type, &within)) return false;
    }
    *found = within;
    return true;
}

bool isSoundTrack(const std::vector<uint8_t> &d, const Box &trak) {
    Box hdlr;
    // Full box header (4), pre-defined (4), then the handler type.
    return findPath(d, trak, {fourCc("mdia"), fourCc("hdlr")}, &hdlr) &&
           hdlr.body + 12 <= hdlr.end && read32(&d[hdlr.body + 8]) == fourCc("soun");
}

struct Clock {
    uint32_t from, to;
    // Durations round up and edit starts round to the nearest tick: one tick going from 48000 to
    // 16000 is a third of a tick, which up makes 1 and nearest makes 0.
    uint64_t up(uint64_t t) const {
        return static_cast<uint64_t>(ticksOnClock(static_cast<int64_t>(t), from, to));
    }
    int64_t nearest(int64_t t) const {
        return (t * static_cast<int64_t>(to) + static_cast<int64_t>(from) / 2) /
               static_cast<int64_t>(from);
    }
};

bool rescaleMediaHeader(std::vector<uint8_t> &d, const Box &mdhd, const Clock &c) {
    uint8_t *p = &d[mdhd.body];
    if (p[0] == 1) { // 64-bit times: creation, modification (8 each), then ours
        if (mdhd.body + 32 > mdhd.end) return false;
        write32(p + 20, c.to);
        write64(p + 24, c.up(read64(p + 24)));
    } else {
        // Version 0 has 32-bit times: version and flags (4), creation (4) and modification (4) put
        // the timescale at 12 and the duration at 16. The timescale must change together with the
        // duration, or the track's length in seconds would change.
        if (mdhd.body + 20 > mdhd.end) return false;
        write32(p + 12, c.to);
        write32(p + 16, c.up(read32(p + 16)));
    }
    return true;
}

bool rescaleSampleDurations(std::vector<uint8_t> &d, const Box &stts, const Clock &c) {
    if (stts.body + 8 > stts.end) return false;
    const uint32_t entries = read32(&d[stts.body + 4]);
    // Dividing the space left, rather than multiplying the count, keeps a large count from
    // overflowing the test.
    if (entries > (stts.end - stts.body - 8) / 8) return false;
    for (uint32_t i = 0; i < entries; i++) {
        // An entry is a sample count (4) and a duration per sample (4). Only the duration depends
        // on the clock: 2048 going from 48000 to 24000 becomes 1024.
        uint8_t *delta = &d[stts.body + 8 + 8 * i + 4];
        write32(delta, c.up(read32(delta)));
    }
    return true;
}

// The media time of every edit; the edits' durations are on the movie's
// clock and stay.
bool rescaleEditList(std::vector<uint8_t> &d, const Box &elst, const Clock &c) {
    if (elst.body + 8 > elst.end) return false;
    const bool wide = d[elst.body] == 1;
    // An entry is a duration, a media time and a 4-byte rate; the first two take 8 bytes each in
    // version 1 and 4 in version 0.
    const size_t entrySize = wide ? 20 : 12;
    const uint32_t entries = read32(&d[elst.body + 4]);
    if (entries > (elst.end - elst.body - 8) / entrySize) return false;
    for (uint32_t i = 0; i < entries; i++) {
        uint8_t *p = &d[elst.body + 8 + entrySize * i];
        if (wide) {
            const auto t = static_cast<int64_t>(read64(p + 8));
            if (t >= 0) write64(p + 8, static_cast<uint64_t>(c.nearest(t)));
        } else {
            const auto t = static_cast<int32_t>(read32(p + 4));
            // A negative media time marks an empty edit and has to survive unscaled; the signed
            // cast above is what makes 0xffffffff read as -1.
            if (t >= 0) write32(p + 4, static_cast<uint32_t>(c.nearest(t)));
        }
    }
    return true;
}

[[noreturn]] void fail(const std::string &name, const std::string &why) {
    throw std::runtime_error("cannot complete " + name + ": " + why);
}

void rescaleTrack(std::vector<uint8_t> &movie, const Box &trak, const Clock &clock,
                  const std::string &name) {
    Box mdhd, stts, elst;
    if (!findPath(movie, trak, {fourCc("mdia"), fourCc("mdhd")}, &mdhd) ||
        !findPath(movie, trak, {fourCc("mdia"), fourCc("minf"), fourCc("stbl"), fourCc("stts")},
                  &stts) ||
        !rescaleMediaHeader(movie, mdhd, clock) || !rescaleSampleDurations(movie, stts, clock))
        fail(name, "its sound track has no usable timing");
    // A track without an edit list passes, as it has no start to move; only a list that is present
    // but malformed fails. endTrack, in contrast, requires one.
    if (findPath(movie, trak, {fourCc("edts"), fourCc("elst")}, &elst) &&
        !rescaleEditList(movie, elst, clock))
        fail(name, "its edit list cannot be read");
}

// Writes `length` as the duration of a movie or track header, which sits
// `at0` bytes into the box's body for version 0 (32-bit times) and `at1`
// for version 1 (64-bit times).
bool setHeaderDuration(std::vector<uint8_t> &d, const Box &box, size_t at0, size_t at1,
                       int64_t length) {
    const bool wide = d[box.body] == 1;
    const size_t at = box.body + (wide ? at1 : at0);
    if (at + (wide ? 8 : 4) > box.end) return false;
    if (wide)
        write64(&d[at], static_cast<uint64_t>(length));
    else
        write32(&d[at], static_cast<uint64_t>(length));
    return true;
}

// Ends the edit list's one edit of media (an empty edit before it has a
// media time of -1) with the input, `length` on the movie clock, and the
// movie's and the track's durations with it.
void endTrack(std::vector<uint8_t> &d, const Box &moov, const Box &trak, int64_t length,
              const std::string &name) {
    Box mvhd, tkhd, elst;
    if (!findBox(d, moov.body, moov.end, fourCc("mvhd"), &mvhd) ||
        !findBox(d, trak.body, trak.end, fourCc("tkhd"), &tkhd) ||
        !findPath(d, trak, {fourCc("edts"), fourCc("elst")}, &elst) ||
        !setHeaderDuration(d, mvhd, 16, 24, length) || !setHeaderDuration(d, tkhd, 20, 28, length))
        fail(name, "its sound track has no edit list to end");
    const bool wide = d[elst.body] == 1;
    const size_t entrySize = wide ? 20 : 12;
    const uint32_t entries = elst.body + 8 <= elst.end ? read32(&d[elst.body + 4]) : 0;
    // The count is not trusted alone: the loop also stops at the last entry that fits in the box.
    for (uint32_t i = 0; i < entries && elst.body + 8 + entrySize * (i + 1) <= elst.end; i++) {
        uint8_t *p = &d[elst.body + 8 + entrySize * i];
        const int64_t mediaTime =
            wide ? static_cast<int64_t>(read64(p + 8)) : static_cast<int32_t>(read32(p + 4));
        if (mediaTime < 0) continue;
        if (wide)
            write64(p, static_cast<uint64_t>(length));
        else
            write32(p, static_cast<uint64_t>(length));
        // Only the first edit with a media time is changed; later ones keep their durations.
        return;
    }
    fail(name, "its edit list has no edit of media");
}

// The movie box of the file and its offset.
std::vector<uint8_t> readMovie(int fd, const std::string &name, off_t *offset) {
    std::vector<uint8_t> head(16);
    off_t at = 0;
    for (;;) {
        // Eight bytes suffice for a size and type, so a short read near the end of the file is
        // accepted. Fewer, or an error, means the walk ran out of boxes.
        if (::pread(fd, head.data(), 16, at) < 8) fail(name, "it has no movie box");
        uint64_t size = read32(head.data());
        if (size == 1) size = read64(head.data() + 8);
        if (size < 8) fail(name, "a box has no size");
        if (read32(head.data() + 4) == fourCc("moov")) {
            // Bounds the allocation below to 64 MiB, as the size comes straight from the file.
            if (size > (64u << 20)) fail(name, "its movie box is too large");
            std::vector<uint8_t> movie(static_cast<size_t>(size));
            if (::pread(fd, movie.data(), movie.size(), at) != static_cast<ssize_t>(movie.size()))
                fail(name, std::strerror(errno));
            *offset = at;
            return movie;
        }
        at += static_cast<off_t>(size);
    }
}

} // namespace

int64_t ticksOnClock(int64_t ticks, uint32_t fromRate, uint32_t toRate) {
    // Adding fromRate - 1 before the division rounds up for ticks of zero or more: 1025 from 48000
    // to 24000 is 512.5 and gives 513. fromRate must not be zero.
    return (ticks * static_cast<int64_t>(toRate) + static_cast<int64_t>(fromRate) - 1) /
           static_cast<int64_t>(fromRate);
}

void mendSoundTrackTiming(int fd, const TrackTiming &timing, const std::string &name) {
    if (timing.fromRate == timing.toRate && timing.length < 0) return;
    off_t offset = 0;
    std::vector<uint8_t> movie = readMovie(fd, name, &offset);
    const Box moov = {fourCc("moov"), 8, movie.size()};
    Box trak;
    bool done = false;
    // Offsets count from the start of the movie box, not of the file. The walk goes over the
    // movie's direct children and stops after the first sound track, leaving other tracks as they
    // are.
    for (size_t at = moov.body; !done && nextBox(movie, at, moov.end, &trak); at = trak.end) {
        if (trak.type != fourCc("trak") || !isSoundTrack(movie, trak)) continue;
        if (timing.fromRate != timing.toRate)
            rescaleTrack(movie, trak, {timing.fromRate, timing.toRate}, name);
        // The length is on the movie clock, which the rescaling above does not touch, so it is
        // written unconverted.
        if (timing.length >= 0) endTrack(movie, moov, trak, timing.length, name);
        done = true;
    }
    if (!done) fail(name, "it has no sound track");
    // The buffer still has the size that was read, so it covers exactly the old box.
    if (::pwrite(fd, movie.data(), movie.size(), offset) != static_cast<ssize_t>(movie.size()))
        fail(name, std::strerror(errno));
}

} // namespace cli
