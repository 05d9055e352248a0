// DIM: a 256-byte header (a media byte, one flag per track index, the mark
// "DIFC HEADER  " at 0xab), then the stored tracks one after another in
// track order, each as raw sectors of the media's layout.
//
// A track's offset is where its first sector's data lies, and so is each
// record's. As in every raw layout, a sector whose data starts at or past
// the end of the file is absent, and one that the end cuts short is short.
//
// Writers disagree on the track flags: many set none, or all, and store
// every track. So when the data is exactly every track of the layout, all
// are stored whatever the flags say; otherwise the tracks whose flag is 1
// are stored, in order, and the others are absent.
#include <cstring>
#include <string>

#include "formats/format_common.h"
#include "formats/raw_sectors.h"

namespace d88 {
namespace {

constexpr int kHeaderSize = 256;
constexpr int kFlagsOffset = 0x01;
constexpr int kMarkOffset = 0xab;
constexpr char kMark[] = "DIFC HEADER  ";
constexpr int kMarkSize = sizeof kMark - 1;

struct Layout {
  int media;
  int cylinders;
  int sectors;
  int n;
};

// 2HS (0x01) numbers its sectors in a way that writers disagree on, so it
// is left out, as is every media byte not known.
constexpr Layout kLayouts[] = {
    {0x00, 77, 8, 3},   // 2HD
    {0x02, 80, 15, 2},  // 2HC
    {0x03, 80, 9, 3},   // 2HDE
    {0x09, 80, 18, 2},  // 2HQ
    {0x11, 77, 26, 1},
};

bool HasMark(const unsigned char* header) {
  return std::memcmp(header + kMarkOffset, kMark, kMarkSize) == 0;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  return file.Size() >= kHeaderSize && head_size >= kHeaderSize && HasMark(head);
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char header[kHeaderSize];
  if (file.Read(0, header, kHeaderSize) < kHeaderSize) {
    *why = "shorter than its 256-byte header";
    return false;
  }
  if (!HasMark(header)) {
    *why = "no DIFC HEADER mark at 0xab";
    return false;
  }
  disk.format = "dim";
  disk.label = "DIM";
  disk.media_type = 0x20;  // every layout read is high density
  const int media = header[0];
  disk.AddNumberField("dim_media", media);
  const Layout* layout = nullptr;
  for (const Layout& known : kLayouts) {
    if (known.media == media) layout = &known;
  }
  if (layout == nullptr) {
    disk.AddNote("unsupported_media", -1, "unsupported DIM media " + Hex(media));
    return true;
  }

  const int tracks = layout->cylinders * 2;
  const std::int64_t track_bytes = std::int64_t{layout->sectors} * (128 << layout->n);
  const std::int64_t data = file.Size() - kHeaderSize;
  bool flagged[kTrackCount] = {};
  int flagged_count = 0;
  for (int track = 0; track < tracks; ++track) {
    flagged[track] = header[kFlagsOffset + track] == 1;
    if (flagged[track]) ++flagged_count;
  }
  const bool every_track = data == tracks * track_bytes;
  const RawGeometry geometry = {layout->cylinders, 2, layout->sectors, layout->n, kHeaderSize};
  AddRawSectors(disk, geometry, file.Size(), every_track ? nullptr : flagged);
  if (every_track) return true;

  const std::int64_t stored = flagged_count * track_bytes;
  const std::string marked =
      Grouped(flagged_count) +
      (flagged_count == 1 ? " track marked stored takes " : " tracks marked stored take ") +
      Grouped(stored);
  if (data < stored) {
    disk.AddNote("file_short", -1,
                 "the file holds " + Grouped(data) + " bytes of sector data; the " + marked +
                     ": the sectors past its end are absent or short");
  } else if (data > stored) {
    disk.AddNote(
        "bytes_after_data", -1,
        Grouped(data - stored) + " bytes after the last track marked stored (the " + marked + ")");
  }
  return true;
}

}  // namespace

extern const ImageFormat kDimFormat = {"dim", "a DIM", Detect, Decode, nullptr};

}  // namespace d88
