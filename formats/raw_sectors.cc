/*
 * Places raw sector data on a DecodedDisk by arithmetic alone: one running file position, `at`,
 * moves over the tracks that take room, read or not. Tracks within reach get an offset and sector
 * records that point into the file; no data is read here. The final position goes back to the
 * caller.
 */
#include "formats/raw_sectors.h"

#include <algorithm>
#include <string>

#include "formats/format_common.h"

namespace d88 {

std::int64_t AddRawSectors(DecodedDisk& disk, const RawGeometry& geometry, std::int64_t file_size,
                           const bool* stored) {
  const std::int64_t size = std::int64_t{128} << geometry.n;
  const std::int64_t track_bytes = MulClamped(size, geometry.sectors);
  const std::int64_t read_heads = std::min<std::int64_t>(geometry.heads, 2);
  const std::int64_t read_sectors = std::min<std::int64_t>(geometry.sectors, 255);
  if (geometry.heads > 2) {
    disk.AddNote("heads_not_read", -1,
                 Grouped(geometry.heads) + " heads: only heads 0 and 1 are read");
  }
  if (geometry.sectors > 255) {
    disk.AddNote("sectors_not_read", -1,
                 Grouped(geometry.sectors) +
                     " sectors per track: R is a byte, so those past R 255 are not read");
  }
  // Each cylinder owns two track indexes even on a one-headed disk: of 164 indexes, 82 cylinders
  // use all, and 83 bring the note.
  if (geometry.cylinders * 2 > kTrackCount) {
    disk.AddNote("tracks_not_read", -1,
                 "tracks beyond index " + std::to_string(kTrackCount - 1) + " are not read");
  }

  // Only the tracks that have a track index are walked; the end of the
  // rest is worked out, since a header may state billions of them.
  std::int64_t at = geometry.start;
  const std::int64_t walked = std::min<std::int64_t>(geometry.cylinders, kTrackCount / 2);
  for (std::int64_t cylinder = 0; cylinder < walked; ++cylinder) {
    for (std::int64_t head = 0; head < read_heads; ++head) {
      const int track = static_cast<int>(cylinder * 2 + head);
      // `at` stays put, so the next stored track begins where this one would have.
      if (stored != nullptr && !stored[track]) continue;
      const std::int64_t track_start = at;
      // A track whose data the file does not reach at all is not there.
      if (track_start < file_size) disk.SetTrackOffset(track, track_start);
      std::int64_t sector_at = track_start;
      // Only a sector's start is tested: with 1,500 bytes left, a second 1,024-byte sector is
      // still added, with its full data_size.
      for (int r = 1; r <= read_sectors && sector_at < file_size; ++r) {
        DecodedSector sector;
        sector.c = static_cast<int>(cylinder);
        sector.h = static_cast<int>(head);
        sector.r = r;
        sector.n = geometry.n;
        sector.data_size = static_cast<int>(size);
        sector.offset = sector_at;
        sector.data_offset = sector_at;
        if (!disk.Add(track, sector)) break;
        sector_at += size;
      }
      // Counted from the track's start, since sector_at falls short when the loop ends early or
      // the track has over 255 sectors.
      at = AddClamped(track_start, track_bytes);
    }
    if (geometry.heads > 2) at = AddClamped(at, MulClamped(track_bytes, geometry.heads - 2));
  }
  if (stored == nullptr && geometry.cylinders > walked) {
    const std::int64_t cylinder_bytes = MulClamped(track_bytes, geometry.heads);
    at = AddClamped(at, MulClamped(cylinder_bytes, geometry.cylinders - walked));
  }
  return at;
}

}  // namespace d88
