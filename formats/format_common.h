// What the decoders share: positions computed so that no table, however
// hostile, can overflow them, the size codes a record can hold, and the
// D88 media type that a layout's tracks call for.
#ifndef ZORVEX_FORMATS_FORMAT_COMMON_H_
#define ZORVEX_FORMATS_FORMAT_COMMON_H_

#include <cstdint>
#include <string>

#include "formats/image_format.h"

namespace d88 {

// A position past any file that a standard stream can reach; sums and
// products of sizes stop there rather than overflow.
inline constexpr std::int64_t kFarPosition = INT64_MAX / 4;

// a + b, and a x b, of sizes and positions of 0 or more, at most kFarPosition.
inline std::int64_t AddClamped(std::int64_t a, std::int64_t b) {
  return a >= kFarPosition - b ? kFarPosition : a + b;
}
inline std::int64_t MulClamped(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kFarPosition / b ? kFarPosition : a * b;
}

// A size or position as a note gives it; one that the clamping stopped is
// beyond any file.
inline std::string PositionText(std::int64_t value) {
  return value >= kFarPosition ? std::string("more than any file holds") : Grouped(value);
}

// Notes where the file ends against `end`, where the format puts the end of
// its last sector: cut short, the sectors past the end are `beyond` ("short",
// or "absent or short"); longer, the bytes after it belong to no sector.
inline void NoteFileEnd(DecodedDisk& disk, std::int64_t size, std::int64_t end,
                        const char* beyond) {
  if (size < end) {
    disk.AddNote("file_short", -1,
                 "the file holds " + Grouped(size) + " bytes, not " + PositionText(end) +
                     ": the sectors past its end are " + beyond);
  } else if (size > end) {
    disk.AddNote("bytes_after_data", -1, Grouped(size - end) + " bytes after the last sector");
  }
}

// The words of a run of tracks whose records have a size code no record can
// state.
inline constexpr char kSizeCodeTooLargeRun[] =
    "records with N above 8, whose data no record can state, are not read";

// A record states its data size in 16 bits, so 128 << 8 is the largest
// sector it can hold.
inline constexpr int kMaxRecordSizeCode = 8;

// The bytes that a sector of size code `n` (0 to 255) takes in a file that
// stores 128 << n of them, up to kFarPosition.
inline std::int64_t SectorSpan(int n) { return n <= 48 ? std::int64_t{128} << n : kFarPosition; }

// The D88 media type of a layout whose fullest track holds `track_bytes`
// bytes of sector data: more than a double-density track has room for
// (6,250 bytes at 300 rpm) needs a high-density disk.
inline int MediaTypeForTrackBytes(std::int64_t track_bytes) {
  return track_bytes > 6250 ? 0x20 : 0x10;
}

// A fixed sector table: `tracks` rows of `entries` entries of `entry_size`
// bytes from `table` on, where an entry whose C is 0xff is unused.
struct FixedTable {
  std::int64_t table;
  int tracks;
  int entries;
  int entry_size;
};

// Walks `layout` a row at a read, calling `entry(track, bytes, offset)` for
// every used entry and `end(track)` after every row, and sets a track's
// offset to its row's when it has a used entry. The walk stops where the
// file ends inside the table, and notes it: the tracks from there on are not
// read. Returns false then.
template <typename Entry, typename End>
bool WalkFixedTable(ByteSource& file, DecodedDisk& disk, const FixedTable& layout, Entry entry,
                    End end) {
  constexpr int kMostRowBytes = 26 * 16;
  unsigned char row_bytes[kMostRowBytes];
  const int row_size = layout.entries * layout.entry_size;
  if (row_size > kMostRowBytes) return false;
  for (int track = 0; track < layout.tracks; ++track) {
    const std::int64_t row = layout.table + std::int64_t{track} * row_size;
    const int got = file.Read(row, row_bytes, row_size);
    bool used = false;
    for (int e = 0; e < layout.entries; ++e) {
      if ((e + 1) * layout.entry_size > got) {
        end(track);
        disk.AddNote("table_cut_short", -1,
                     "the file ends inside the sector table, in the entries of track " +
                         std::to_string(track) + ": the tracks from there on are not read");
        return false;
      }
      const unsigned char* bytes = row_bytes + e * layout.entry_size;
      if (bytes[0] == 0xff) continue;
      if (!used) disk.SetTrackOffset(track, row);
      used = true;
      entry(track, bytes, row + e * layout.entry_size);
    }
    end(track);
  }
  return true;
}

}  // namespace d88

#endif  // ZORVEX_FORMATS_FORMAT_COMMON_H_
