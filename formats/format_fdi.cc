// FDI: a header of eight 32-bit fields (0, media code, header size, data
// size, sector size, sectors per track, heads, cylinders), then the sectors
// as a raw dump from the header size on.
//
// A track's offset is where its first sector's data lies, and so is each
// record's: the data is all the format says of a sector. As in every raw
// layout, a sector whose data starts at or past the end of the file is
// absent, and one that the end cuts short is short.
//
// Raw dumps renamed .fdi are common, and their boot sector then stands
// where the header would: only a header whose fields agree with each other
// and with the file's size is taken for one. A forced FDI is read from its
// geometry whatever its data size and header size say, and each field that
// disagrees is noted.
#include <cstdint>
#include <string>

#include "formats/format_common.h"
#include "formats/raw_sectors.h"

namespace d88 {
namespace {

constexpr int kFieldsSize = 32;

struct Header {
  std::uint32_t zero, media, header_size, data_size, sector_size, sectors, heads, cylinders;
};

Header Parse(const unsigned char* p) {
  return Header{ReadU32Le(p),      ReadU32Le(p + 4),  ReadU32Le(p + 8),  ReadU32Le(p + 12),
                ReadU32Le(p + 16), ReadU32Le(p + 20), ReadU32Le(p + 24), ReadU32Le(p + 28)};
}

// N for a sector size of 128 << N with N 0 to 7, or -1.
int SizeCode(std::uint32_t sector_size) {
  for (int n = 0; n <= 7; ++n) {
    if (sector_size == 128u << n) return n;
  }
  return -1;
}

// Sector size x sectors x heads x cylinders, at most kFarPosition.
std::int64_t GeometryBytes(const Header& header) {
  std::int64_t bytes = header.sector_size;
  for (std::uint32_t count : {header.sectors, header.heads, header.cylinders}) {
    bytes = MulClamped(bytes, count);
  }
  return bytes;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  const std::int64_t file_size = file.Size();
  if (head_size < kFieldsSize || file_size < kFieldsSize) return false;
  const Header header = Parse(head);
  return header.zero == 0 && header.header_size >= kFieldsSize && header.header_size <= file_size &&
         SizeCode(header.sector_size) >= 0 && header.sectors >= 1 && header.heads >= 1 &&
         header.cylinders >= 1 && GeometryBytes(header) == header.data_size;
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char fields[kFieldsSize];
  if (file.Read(0, fields, kFieldsSize) < kFieldsSize) {
    *why = "shorter than its 32-byte header";
    return false;
  }
  const Header header = Parse(fields);
  const int n = SizeCode(header.sector_size);
  if (n < 0) {
    *why = "sector size " + Grouped(header.sector_size) + " is not 128 << N for N 0 to 7";
    return false;
  }
  if (header.sectors == 0 || header.heads == 0 || header.cylinders == 0) {
    *why = "its geometry holds no sectors";
    return false;
  }
  disk.format = "fdi";
  disk.label = "FDI";
  disk.media_type = MediaTypeForTrackBytes(MulClamped(header.sector_size, header.sectors));
  disk.AddNumberField("fdi_media", header.media);

  const std::int64_t size = file.Size();
  if (header.zero != 0)
    disk.AddNote("first_field_not_zero", -1,
                 "the first field is " + Grouped(header.zero) + ", not 0");
  const std::int64_t geometry_bytes = GeometryBytes(header);
  if (geometry_bytes != header.data_size) {
    disk.AddNote("data_size_disagrees", -1,
                 "the data size field says " + Grouped(header.data_size) + " bytes, the geometry " +
                     PositionText(geometry_bytes) + ": the geometry is read");
  }
  const bool header_past_file = header.header_size > size;
  if (header.header_size < kFieldsSize) {
    disk.AddNote("header_size_in_header", -1,
                 "header size " + Grouped(header.header_size) +
                     " lies inside the 32-byte header; the data is read from there");
  } else if (header_past_file) {
    disk.AddNote("header_size_past_file", -1,
                 "header size " + Grouped(header.header_size) +
                     " lies past the end of the file: no sector is there");
  }

  const RawGeometry geometry = {header.cylinders, header.heads, header.sectors, n,
                                header.header_size};
  const std::int64_t end = AddRawSectors(disk, geometry, size);
  if (!header_past_file) NoteFileEnd(disk, size, end, "absent or short");
  return true;
}

}  // namespace

extern const ImageFormat kFdiFormat = {"fdi", "an FDI", Detect, Decode, nullptr};

}  // namespace d88
