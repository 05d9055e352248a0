// Disks stored as raw sector data with no table of their own: the sectors
// lie back to back, cylinder by cylinder, head by head, R 1 upwards, each
// with the ID C = its cylinder, H = its head, R = its place in the track, N
// from its size, as MFM data with no flags.
#ifndef ZORVEX_FORMATS_RAW_SECTORS_H_
#define ZORVEX_FORMATS_RAW_SECTORS_H_

#include <cstdint>

#include "formats/image_format.h"

namespace d88 {

// The counts are as wide as a header's 32-bit fields may state them.
struct RawGeometry {
  std::int64_t cylinders;
  std::int64_t heads;    // heads past the second take room but are not read
  std::int64_t sectors;  // per track; those past R 255 take room but are not read
  int n;                 // size code, 0 to 8: every sector holds 128 << n bytes
  std::int64_t start;    // file offset of the first sector's data
};

// Adds every sector of `geometry` to `disk`. A sector whose data starts at
// or past the end of the file is absent; one that the end cuts short is
// short. A track whose index `stored` (if given, kTrackCount entries) marks
// false takes no room and is absent. What cannot be read (tracks past index
// 163, heads past the second, sectors past R 255) is noted. Returns the file
// offset after the last sector, at most kFarPosition.
std::int64_t AddRawSectors(DecodedDisk& disk, const RawGeometry& geometry, std::int64_t file_size,
                           const bool* stored = nullptr);

}  // namespace d88

#endif  // ZORVEX_FORMATS_RAW_SECTORS_H_
