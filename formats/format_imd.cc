// IMD: a text header ("IMD " and a version and date, then any comment)
// ended by 0x1a, then track records to the end of the file. A track record
// is its mode (data rate and FM or MFM), cylinder, head, sector count and
// size code, the R of each sector, optionally the C and the H of each (head
// bits 7 and 6), optionally a 16-bit size of each (size code 0xff), then a
// data record per sector: a type byte, and the data, or one byte that fills
// the whole sector.
//
// Each record keeps its own ID and gives its flags as a D88 stores them:
// deleted data 0x10, a data error status 0xb0 with the data kept, and a
// sector that could not be read is a record with no data and status 0xf0.
// A record's offset is that of its type byte; a track's, its record's.
#include <algorithm>
#include <string>

#include "formats/format_common.h"

namespace d88 {
namespace {

constexpr char kSignature[] = "IMD ";
constexpr int kSignatureSize = sizeof kSignature - 1;
constexpr int kTrackHeadSize = 5;
constexpr int kLastMode = 5;
constexpr int kLastRecordType = 8;
constexpr int kSizeTable = 0xff;
constexpr int kCylinderMap = 0x80;
constexpr int kHeadMap = 0x40;

// The offset of the 0x1a that ends the header text, or -1 when the file
// has none.
std::int64_t HeaderEnd(ByteSource& file) {
  unsigned char chunk[4096];
  for (std::int64_t at = 0; at < file.Size(); at += sizeof chunk) {
    const int got = file.Read(at, chunk, sizeof chunk);
    const unsigned char* end = std::find(chunk, chunk + got, 0x1a);
    if (end != chunk + got) return at + (end - chunk);
    if (got < static_cast<int>(sizeof chunk)) break;
  }
  return -1;
}

// A track record's fixed part and maps, as read at `at`.
struct TrackHead {
  int mode = 0;
  int cylinder = 0;
  int head = 0;   // bit 0 of the head byte
  int flags = 0;  // the head byte's other bits
  int sectors = 0;
  int n = 0;
  unsigned char r[255] = {};
  unsigned char c[255] = {};
  unsigned char h[255] = {};
  int sizes[255] = {};
  std::int64_t records = 0;  // where the data records start
};

// Reads the track record at `at`; false when the file ends inside it.
bool ReadTrackHead(ByteSource& file, std::int64_t at, TrackHead* track) {
  unsigned char fixed[kTrackHeadSize];
  if (file.Read(at, fixed, kTrackHeadSize) < kTrackHeadSize) return false;
  track->mode = fixed[0];
  track->cylinder = fixed[1];
  track->head = fixed[2] & 0x3f;
  track->flags = fixed[2] & 0xc0;
  track->sectors = fixed[3];
  track->n = fixed[4];
  std::int64_t next = at + kTrackHeadSize;
  const int count = track->sectors;
  const auto map = [&](unsigned char* into) {
    if (file.Read(next, into, count) < count) return false;
    next += count;
    return true;
  };
  if (!map(track->r)) return false;
  for (int s = 0; s < count; ++s) {
    track->c[s] = static_cast<unsigned char>(track->cylinder);
    track->h[s] = static_cast<unsigned char>(track->head);
  }
  if ((track->flags & kCylinderMap) != 0 && !map(track->c)) return false;
  if ((track->flags & kHeadMap) != 0 && !map(track->h)) return false;
  if (track->n == kSizeTable) {
    unsigned char sizes[2 * 255];
    if (file.Read(next, sizes, 2 * count) < 2 * count) return false;
    next += 2 * count;
    for (int s = 0; s < count; ++s) track->sizes[s] = ReadU16Le(sizes + 2 * s);
  } else {
    for (int s = 0; s < count; ++s) {
      track->sizes[s] = track->n <= kMaxRecordSizeCode ? 128 << track->n : 0;
    }
  }
  track->records = next;
  return true;
}

// The bytes a data record of `type` takes after its type byte.
std::int64_t RecordSpan(int type, std::int64_t size) {
  if (type == 0) return 0;
  return (type - 1) % 2 == 1 ? 1 : size;
}

// True when the first track record after the header that holds a sector
// is one, and so is every empty record before it: a known mode and size
// code, a head of 0 or 1, and every data record of a known type and within
// the file. An empty record alone is five bytes that too much else passes
// for, such as the zeros after a name.
bool FirstTrackSound(ByteSource& file, std::int64_t at) {
  while (at < file.Size()) {
    TrackHead track;
    if (!ReadTrackHead(file, at, &track) || track.mode > kLastMode || track.head > 1 ||
        (track.n > 6 && track.n != kSizeTable)) {
      return false;
    }
    std::int64_t next = track.records;
    for (int s = 0; s < track.sectors; ++s) {
      unsigned char type;
      if (file.Read(next, &type, 1) < 1 || type > kLastRecordType) return false;
      next += 1 + RecordSpan(type, track.sizes[s]);
    }
    if (track.sectors > 0) return next <= file.Size();
    at = next;
  }
  return true;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  if (head_size < kSignatureSize || std::string(head, head + kSignatureSize) != kSignature) {
    return false;
  }
  const std::int64_t end = HeaderEnd(file);
  return end >= 0 && FirstTrackSound(file, end + 1);
}

// The size code of a record of `size` bytes: its own, or the smallest
// whose sectors hold it.
int SizeCodeOf(int size) {
  int n = 0;
  while (n < kMaxRecordSizeCode && (128 << n) < size) ++n;
  return n;
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  const std::int64_t header_end = HeaderEnd(file);
  if (header_end < 0) {
    *why = "no 0x1a ends a header text";
    return false;
  }
  disk.format = "imd";
  disk.label = "IMD";
  std::string text(static_cast<std::size_t>(header_end), '\0');
  if (header_end > 0) {
    file.Read(0, reinterpret_cast<unsigned char*>(&text[0]), static_cast<int>(header_end));
  }
  disk.AddByteField("imd_header", text);
  if (text.compare(0, kSignatureSize, kSignature) != 0) {
    disk.AddNote("signature_missing", -1,
                 "the header text does not start with \"IMD \"; it is read as one");
  }

  const std::int64_t size = file.Size();
  std::int64_t largest = 0;
  bool tracks_past_noted = false;
  std::int64_t at = header_end + 1;
  while (at < size) {
    TrackHead track;
    const auto cut_short = [&](const char* where) {
      disk.AddNote("track_cut_short", -1,
                   "the file ends inside the " + std::string(where) + " of the track record at " +
                       Grouped(at) + ": it and what follows are not read");
    };
    if (!ReadTrackHead(file, at, &track)) {
      cut_short("header");
      break;
    }
    const int index = track.cylinder * 2 + track.head;
    const bool readable = track.head <= 1 && index < kTrackCount;
    if (!readable && !tracks_past_noted) {
      disk.AddNote("tracks_not_read", -1,
                   "track records of a head above 1, or past track index " +
                       std::to_string(kTrackCount - 1) + ", are not read");
      tracks_past_noted = true;
    }
    if (readable && track.mode > kLastMode) {
      disk.AddNote("unknown_mode", index,
                   "its mode " + Hex(track.mode) + " is none of 0 to 5: read as MFM",
                   "their modes are none of 0 to 5: read as MFM");
    }
    const bool too_large = track.n != kSizeTable && track.n > kMaxRecordSizeCode;
    if (readable && too_large && track.sectors > 0) {
      disk.AddNote("size_code_too_large", index,
                   RecordCountText(track.sectors) +
                       " with N above 8, whose data no record can state, are not read",
                   kSizeCodeTooLargeRun, track.sectors);
    }
    if (readable) disk.SetTrackOffset(index, at);
    std::int64_t next = track.records;
    std::int64_t track_bytes = 0;
    bool stop = false;
    for (int s = 0; s < track.sectors; ++s) {
      unsigned char type;
      if (file.Read(next, &type, 1) < 1) {
        cut_short("sector data");
        stop = true;
        break;
      }
      if (type > kLastRecordType) {
        disk.AddNote("record_type_unknown", readable ? index : -1,
                     "a sector record of type " + Hex(type) + " at " + Grouped(next) +
                         ", whose length is not known: it and what follows are not read");
        stop = true;
        break;
      }
      const std::int64_t sector_size = too_large ? SectorSpan(track.n) : track.sizes[s];
      const std::int64_t span = RecordSpan(type, sector_size);
      if (AddClamped(next + 1, span) > size) {
        cut_short("sector data");
        stop = true;
        break;
      }
      if (readable && !too_large) {
        DecodedSector sector;
        sector.c = track.c[s];
        sector.h = track.h[s];
        sector.r = track.r[s];
        sector.n = track.n == kSizeTable ? SizeCodeOf(track.sizes[s]) : track.n;
        sector.density = track.mode <= 2 ? 0x40 : 0x00;
        sector.offset = next;
        if (type == 0) {
          sector.status = 0xf0;
          sector.data_size = 0;
        } else {
          const int v = type - 1;
          sector.deleted = (v & 2) != 0 ? 0x10 : 0x00;
          sector.status = (v & 4) != 0 ? 0xb0 : 0x00;
          sector.data_size = track.sizes[s];
          if ((v & 1) != 0) {
            unsigned char fill = 0;
            file.Read(next + 1, &fill, 1);
            sector.fill = fill;
          } else {
            sector.data_offset = next + 1;
          }
          track_bytes += sector.data_size;
        }
        disk.Add(index, sector);
      }
      next += 1 + span;
    }
    if (stop) break;
    largest = std::max(largest, track_bytes);
    at = next;
  }
  disk.media_type = MediaTypeForTrackBytes(largest);
  return true;
}

}  // namespace

extern const ImageFormat kImdFormat = {"imd", "an IMD", Detect, Decode, nullptr};

}  // namespace d88
