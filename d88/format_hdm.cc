// Raw 2HD dumps: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes, and
// nothing else; only the file's size tells one.
#include <string>

#include "d88/format_common.h"
#include "d88/raw_sectors.h"

namespace d88 {
namespace {

constexpr RawGeometry k2hd = {77, 2, 8, 3, 0};
constexpr std::int64_t k2hdSize = 77 * 2 * 8 * 1024;

bool Detect(const unsigned char* head, int head_size, std::int64_t file_size) {
  if (file_size != k2hdSize || head_size < 32) return false;
  // A D88 of the same size whose first disk size field fits the file is a
  // D88 after all.
  const std::int32_t disk_size = ReadI32Le(head + 28);
  return disk_size < kDiskHeaderSize || disk_size > file_size;
}

bool Decode(ImageBytes& file, DecodedDisk& disk, std::string*) {
  disk.format = "hdm";
  disk.label = "raw 2HD";
  disk.media_type = 0x20;
  NoteFileEnd(disk, file.Size(), AddRawSectors(disk, k2hd, file.Size()), "absent or short");
  return true;
}

}  // namespace

extern const ImageFormat kHdmFormat = {"hdm", Detect, Decode};

}  // namespace d88
