// Raw 2HD dumps: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes, and
// nothing else; only the file's size tells one, unless its first bytes make
// a sound D88 disk header.
#include <string>

#include "d88/format_common.h"
#include "d88/raw_sectors.h"

namespace d88 {
namespace {

constexpr RawGeometry k2hd = {77, 2, 8, 3, 0};
constexpr std::int64_t k2hdSize = 77 * 2 * 8 * 1024;
constexpr std::uint32_t kShortTableEnd = 32 + 160 * 4;

// True when the first 688 bytes make a sound first-disk header of a D88: a
// size field that fits the file, and a track table whose first track lies
// after the table and within the disk. A size field alone is too weak a
// test: boot sectors often hold a value there that passes for one.
bool SoundD88Header(const unsigned char* head, std::int64_t file_size) {
  const std::int32_t disk_size = ReadI32Le(head + 28);
  if (disk_size < kDiskHeaderSize || disk_size > file_size) return false;
  for (int track = 0; track < kTrackCount; ++track) {
    const std::uint32_t offset = ReadU32Le(head + 32 + 4 * track);
    if (offset == 0) continue;
    // Older writers end the table after 160 entries, at 672.
    return offset >= kShortTableEnd && offset < static_cast<std::uint32_t>(disk_size);
  }
  return true;
}

bool Detect(const unsigned char* head, int head_size, std::int64_t file_size) {
  if (file_size != k2hdSize || head_size < kDiskHeaderSize) return false;
  return !SoundD88Header(head, file_size);
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string*) {
  disk.format = "hdm";
  disk.label = "raw 2HD";
  disk.media_type = 0x20;
  NoteFileEnd(disk, file.Size(), AddRawSectors(disk, k2hd, file.Size()), "absent or short");
  return true;
}

}  // namespace

extern const ImageFormat kHdmFormat = {"hdm", "a raw 2HD", Detect, Decode};

}  // namespace d88
