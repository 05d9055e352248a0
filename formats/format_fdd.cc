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

#include "formats/format_common.h"
#include "formats/image_format.h"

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

bool Detect(const unsigned char* head, int head_size, ByteSource&) {
  return head_size >= kSignatureSize && std::memcmp(head, kSignature, kSignatureSize) == 0;
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char signature[kSignatureSize];
  if (file.Read(0, signature, kSignatureSize) < kSignatureSize ||
      std::memcmp(signature, kSignature, kSignatureSize) != 0) {
    *why = "no VFD1.0 signature";
    return false;
  }
  disk.format = "fdd";
  disk.label = "FDD";
  std::int64_t largest_track = 0;
  int too_large = 0;
  int in_header = 0;
  std::int64_t track_bytes = 0;
  const auto entry = [&](int track, const unsigned char* bytes, std::int64_t offset) {
    const int n = bytes[3];
    if (n > kMaxRecordSizeCode) {
      ++too_large;
      return;
    }
    DecodedSector sector;
    sector.c = bytes[0];
    sector.h = bytes[1];
    sector.r = bytes[2];
    sector.n = n;
    sector.data_size = 128 << n;
    sector.offset = offset;
    const std::uint32_t data = ReadU32Le(bytes + 8);
    if (data == kFillOffset) {
      sector.data_offset = -1;
      sector.fill = bytes[4];
    } else {
      sector.data_offset = data;
      if (data < kHeaderEnd) ++in_header;
    }
    disk.Add(track, sector);
    track_bytes += sector.data_size;
  };
  const auto end = [&](int track) {
    if (too_large > 0) {
      disk.AddNote("size_code_too_large", track,
                   RecordCountText(too_large) +
                       " with N above 8, whose data no record can state, are not read",
                   kSizeCodeTooLargeRun, too_large);
    }
    if (in_header > 0) {
      disk.AddNote("data_in_header", track,
                   RecordCountText(in_header) + " with data offsets inside the header, before " +
                       Grouped(kHeaderEnd) + "; they are read from there",
                   "records with data offsets inside the header; they are read from there",
                   in_header);
    }
    largest_track = std::max(largest_track, track_bytes);
    too_large = in_header = 0;
    track_bytes = 0;
  };
  WalkFixedTable(file, disk, {kTableOffset, kTracks, kEntries, kEntrySize}, entry, end);
  disk.media_type = MediaTypeForTrackBytes(largest_track);
  return true;
}

}  // namespace

extern const ImageFormat kFddFormat = {"fdd", "an FDD", Detect, Decode, nullptr};

}  // namespace d88
