// Raw 2HD dumps: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes, and
// nothing else; only the file's size tells one, unless the file reads as a
// D88 disk.
#include <string>

#include "d88/format_common.h"
#include "d88/raw_sectors.h"

namespace d88 {
namespace {

constexpr RawGeometry k2hd = {77, 2, 8, 3, 0};
constexpr std::int64_t k2hdSize = 77 * 2 * 8 * 1024;
constexpr std::uint32_t kShortTableEnd = 32 + 160 * 4;
constexpr char kName[] = "hdm";

// True when the file, of exactly a raw dump's size, reads as a D88 disk:
// a size field of a disk header at least (it may pass the end of a copy that
// stopped early), and a first track, if there is one, after the table and
// within both the disk and the file, on a record that looks like one of
// that track. A size field alone is too weak a test: boot sectors often hold
// a value there that passes for one. Where the two readings come close this
// leans to D88: a raw dump misread so says its items are missing, while a
// D88 misread as raw gives the wrong bytes in silence.
bool ReadsAsD88(const unsigned char* head, ByteSource& file) {
  const std::int32_t disk_size = ReadI32Le(head + 28);
  if (disk_size < kDiskHeaderSize) return false;
  for (int track = 0; track < kTrackCount; ++track) {
    const std::uint32_t offset = ReadU32Le(head + 32 + 4 * track);
    if (offset == 0) continue;
    // Older writers end the table after 160 entries, at 672.
    if (offset < kShortTableEnd || offset >= static_cast<std::uint32_t>(disk_size) ||
        offset >= file.Size()) {
      return false;
    }
    unsigned char record[kSectorHeaderSize];
    return file.Read(offset, record, kSectorHeaderSize) == kSectorHeaderSize &&
           LooksLikeSectorHeader(record, track);
  }
  return true;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  if (file.Size() != k2hdSize || head_size < kDiskHeaderSize) return false;
  return !ReadsAsD88(head, file);
}

// A file within a sector of a raw dump's size is most likely one that lost
// or gained a few bytes.
std::string SizeHint(std::int64_t file_size) {
  const std::int64_t off = file_size - k2hdSize;
  if (off == 0 || off < -1024 || off > 1024) return "";
  const std::int64_t bytes = off < 0 ? -off : off;
  return "the file is " + Grouped(bytes) + (bytes == 1 ? " byte " : " bytes ") +
         (off < 0 ? "short of" : "longer than") + " a raw 2HD dump's " + Grouped(k2hdSize) +
         " bytes: -f " + kName + " reads it as one";
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string*) {
  disk.format = kName;
  disk.label = "raw 2HD";
  disk.media_type = 0x20;
  NoteFileEnd(disk, file.Size(), AddRawSectors(disk, k2hd, file.Size()), "absent or short");
  return true;
}

}  // namespace

extern const ImageFormat kHdmFormat = {kName, "a raw 2HD", Detect, Decode, SizeHint};

}  // namespace d88
