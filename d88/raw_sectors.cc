/*
 * Turns a fixed geometry into sector records and track offsets, with one running offset that each
 * stored track moves on by its sectors.
 */
#include "d88/raw_sectors.h"

#include <string>

namespace d88 {

std::int64_t AddRawSectors(DecodedDisk& disk, const RawGeometry& geometry, std::int64_t file_size,
                           const bool* stored) {
  const int size = 128 << geometry.n;
  std::int64_t at = geometry.start;
  for (int cylinder = 0; cylinder < geometry.cylinders; ++cylinder) {
    for (int head = 0; head < geometry.heads; ++head) {
      const int track = cylinder * 2 + head;
      if (track >= kTrackCount) {
        disk.Note(-1, "tracks beyond index " + std::to_string(kTrackCount - 1) + " are not read");
        return at;
      }
      // A track that is not stored takes up no bytes, so the offset stays put for the next one.
      if (stored != nullptr && !stored[track]) continue;
      // A track whose data the file does not reach at all is not there.
      if (at < file_size) disk.SetTrackOffset(track, at);
      for (int r = 1; r <= geometry.sectors; ++r, at += size) {
        // Going on rather than leaving the loop keeps the offset counting through the geometry,
        // even past a short file's end.
        if (at >= file_size) continue;
        DecodedSector sector;
        sector.c = cylinder;
        sector.h = head;
        sector.r = r;
        sector.n = geometry.n;
        sector.data_size = size;
        sector.offset = at;
        sector.data_offset = at;
        disk.Add(track, sector);
      }
    }
  }
  return at;
}

}  // namespace d88
