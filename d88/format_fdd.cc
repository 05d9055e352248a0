// FDD (VFD): the signature "VFD1.0", then at 0xdc a table of 160 tracks x
// 26 entries of 12 bytes (C, H, R, N, a fill byte, three bytes of no known
// use, the 32-bit file offset of the sector's data), and the header ends at
// 0xc3fc. An entry whose C is 0xff is unused; an offset of 0xffffffff means
// the sector's data is not stored but is its fill byte repeated.
//
// The entries hold no density, deleted-data mark or status: every sector
// is MFM data, not deleted, status 0.
//
// A track's offset is the file offset of its first entry in the table; a
// record's is that of its entry. A record is there when its entry is in the
// file; a record whose data the end of the file cuts short, or that starts
// at or past the end, is short, with what the file holds of it.
#include <algorithm>
#include <cstring>
#include <string>

#include "d88/format_common.h"
#include "d88/image_format.h"

namespace d88 {
namespace {

constexpr char kSignature[] = "VFD1.0";
constexpr int kSignatureSize = sizeof kSignature - 1;
constexpr int kTableOffset = 0xdc;
constexpr int kTracks = 160;
constexpr int kEntries = 26;
constexpr int kEntrySize = 12;
constexpr std::int64_t kHeaderEnd = 0xc3fc;
constexpr std::uint32_t kFillOffset = 0xffffffff;

bool Detect(const unsigned char* head, int head_size, std::int64_t) {
  return head_size >= kSignatureSize && std::memcmp(head, kSignature, kSignatureSize) == 0;
}

std::string Records(int count) { return Grouped(count) + (count == 1 ? " record" : " records"); }

bool Decode(ImageBytes& file, DecodedDisk& disk, std::string* why) {
  unsigned char signature[kSignatureSize];
  if (file.Read(0, signature, kSignatureSize) < kSignatureSize ||
      std::memcmp(signature, kSignature, kSignatureSize) != 0) {
    *why = "no VFD1.0 signature";
    return false;
  }
  disk.format = "fdd";
  disk.label = "FDD";
  std::int64_t largest_track = 0;
  int cut_at = -1;
  for (int track = 0; track < kTracks && cut_at < 0; ++track) {
    const std::int64_t row = kTableOffset + std::int64_t{track} * kEntries * kEntrySize;
    bool used = false;
    int too_large = 0;
    int in_header = 0;
    std::int64_t track_bytes = 0;
    // A track's entries at one read: the table is read once, at open.
    unsigned char entries[kEntries * kEntrySize];
    const int got = file.Read(row, entries, kEntries * kEntrySize);
    for (int e = 0; e < kEntries; ++e) {
      const std::int64_t offset = row + e * kEntrySize;
      const unsigned char* entry = entries + e * kEntrySize;
      if ((e + 1) * kEntrySize > got) {
        cut_at = track;
        break;
      }
      if (entry[0] == 0xff) continue;
      if (!used) disk.SetTrackOffset(track, row);
      used = true;
      const int n = entry[3];
      if (n > kMaxRecordSizeCode) {
        ++too_large;
        continue;
      }
      DecodedSector sector;
      sector.c = entry[0];
      sector.h = entry[1];
      sector.r = entry[2];
      sector.n = n;
      sector.data_size = 128 << n;
      sector.offset = offset;
      const std::uint32_t data = ReadU32Le(entry + 8);
      if (data == kFillOffset) {
        sector.data_offset = -1;
        sector.fill = entry[4];
      } else {
        sector.data_offset = data;
        if (data < kHeaderEnd) ++in_header;
      }
      disk.Add(track, sector);
      track_bytes += sector.data_size;
    }
    if (too_large > 0) {
      disk.Note(track, Records(too_large) +
                           " with N above 8, whose data no record can state, are not read");
    }
    if (in_header > 0) {
      disk.Note(track, Records(in_header) + " with data offsets inside the header, before " +
                           Grouped(kHeaderEnd) + "; they are read from there");
    }
    largest_track = std::max(largest_track, track_bytes);
  }
  if (cut_at >= 0) {
    disk.Note(-1, "the file ends inside the sector table, in the entries of track " +
                      std::to_string(cut_at) + ": the tracks from there on are not read");
  }
  disk.media_type = MediaTypeForTrackBytes(largest_track);
  return true;
}

}  // namespace

extern const ImageFormat kFddFormat = {"fdd", Detect, Decode};

}  // namespace d88
