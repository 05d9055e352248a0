// Raw 2HD dumps: 77 cylinders, 2 heads, 8 sectors of 1,024 bytes, and
// nothing else; only the file's size tells one, unless the file reads as a
// disk of the default format.
#include <string>

#include "formats/format_common.h"
#include "formats/raw_sectors.h"

namespace d88 {
namespace {

constexpr RawGeometry k2hd = {77, 2, 8, 3, 0};
constexpr std::int64_t k2hdSize = 77 * 2 * 8 * 1024;
constexpr char kName[] = "hdm";

// Only the size tells a raw dump, so a file of that size is one unless the
// default format's own test claims it.
bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  return file.Size() == k2hdSize && !kDefaultFormat.detect(head, head_size, file);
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
