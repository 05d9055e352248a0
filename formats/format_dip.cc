// DIP: a 256-byte header (eight bytes that mark it, a Shift_JIS comment at
// 0x10, NUL-padded), then a raw 2HD dump. Nothing else of the format is
// known, so only a file of exactly that size with those eight bytes is
// one; a raw dump's size alone does not tell it.
#include <cstring>
#include <string>

#include "formats/format_common.h"
#include "formats/raw_sectors.h"

namespace d88 {
namespace {

constexpr int kHeaderSize = 256;
constexpr unsigned char kMagic[] = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};
constexpr int kCommentOffset = 0x10;
constexpr RawGeometry k2hd = {77, 2, 8, 3, kHeaderSize};
constexpr std::int64_t kFileSize = kHeaderSize + 77 * 2 * 8 * 1024;

bool HasMagic(const unsigned char* header) {
  return std::memcmp(header, kMagic, sizeof kMagic) == 0;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  return file.Size() == kFileSize && head_size >= kHeaderSize && HasMagic(head);
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char header[kHeaderSize];
  if (file.Read(0, header, kHeaderSize) < kHeaderSize) {
    *why = "shorter than its 256-byte header";
    return false;
  }
  disk.format = "dip";
  disk.label = "DIP";
  disk.media_type = 0x20;
  std::string comment;
  for (int i = kCommentOffset; i < kHeaderSize && header[i] != 0; ++i) {
    comment += static_cast<char>(header[i]);
  }
  disk.AddByteField("dip_comment", comment);
  if (!HasMagic(header)) {
    disk.AddNote("signature_missing", -1,
                 "the header does not start with DIP's bytes 01 08 00 13 41 00 01 00; it is "
                 "read as one");
  }
  NoteFileEnd(disk, file.Size(), AddRawSectors(disk, k2hd, file.Size()), "absent or short");
  return true;
}

}  // namespace

extern const ImageFormat kDipFormat = {"dip", "a DIP", Detect, Decode, nullptr};

}  // namespace d88
