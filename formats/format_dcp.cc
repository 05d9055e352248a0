// DCP and DCU: a 162-byte header (a media byte, then one byte per track
// index, 1 for a track that is stored), then the stored tracks one after
// another in track order, each as raw sectors of the media's layout.
//
// There is no signature: a file is one when its size is exactly that of
// every track of its media's layout, or of the tracks its map marks stored.
// Writers are known to leave wrong maps, so a file of the full size is read
// whole whatever the map says. The byte after the media's last map entry is
// 1 in the files of the copier that writes DCU and 0 in DCP's; the report
// says which, as a hint only, since that byte is not reliable either.
#include <string>

#include "formats/format_common.h"

namespace d88 {
namespace {

constexpr int kHeaderSize = 0xa2;
constexpr int kMapOffset = 0x01;

struct Layout {
  int media;
  int cylinders;
  int sectors;
  int n;
  bool basic;  // track 0 holds 26 FM sectors of 128 bytes
};

constexpr Layout kLayouts[] = {
    {0x01, 77, 8, 3, false}, {0x02, 80, 15, 2, false}, {0x03, 80, 18, 2, false},
    {0x04, 80, 8, 2, false}, {0x05, 80, 9, 2, false},  {0x08, 80, 9, 3, false},
    {0x11, 77, 26, 1, true}, {0x19, 80, 16, 1, false}, {0x21, 80, 26, 1, false},
};

const Layout* LayoutOf(int media) {
  for (const Layout& layout : kLayouts) {
    if (layout.media == media) return &layout;
  }
  return nullptr;
}

int TrackSectors(const Layout& layout, int track) {
  return layout.basic && track == 0 ? 26 : layout.sectors;
}
int TrackN(const Layout& layout, int track) { return layout.basic && track == 0 ? 0 : layout.n; }
std::int64_t TrackBytes(const Layout& layout, int track) {
  return std::int64_t{TrackSectors(layout, track)} * (128 << TrackN(layout, track));
}

// Which tracks the file stores: every one of the layout, or those its map
// marks; null when its size fits neither, and then `*why` says so.
struct Stored {
  bool every;
  bool marked[kTrackCount];
};

bool StoredTracks(const unsigned char* header, const Layout& layout, std::int64_t size,
                  Stored* stored, std::string* why) {
  const int tracks = layout.cylinders * 2;
  std::int64_t full = kHeaderSize;
  std::int64_t sparse = kHeaderSize;
  for (int track = 0; track < tracks; ++track) {
    stored->marked[track] = header[kMapOffset + track] == 1;
    full += TrackBytes(layout, track);
    if (stored->marked[track]) sparse += TrackBytes(layout, track);
  }
  stored->every = size == full;
  if (stored->every || size == sparse) return true;
  if (why != nullptr) {
    *why = Grouped(size) + " bytes fit neither every track of media " + Hex(layout.media) + " (" +
           Grouped(full) + ") nor the tracks its map marks stored (" + Grouped(sparse) + ")";
  }
  return false;
}

bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  if (head_size < kHeaderSize) return false;
  const Layout* layout = LayoutOf(head[0]);
  Stored stored;
  return layout != nullptr && StoredTracks(head, *layout, file.Size(), &stored, nullptr);
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char header[kHeaderSize];
  if (file.Read(0, header, kHeaderSize) < kHeaderSize) {
    *why = "shorter than its 162-byte header";
    return false;
  }
  const Layout* layout = LayoutOf(header[0]);
  if (layout == nullptr) {
    *why = "media byte " + Hex(header[0]) + " is none that DCP or DCU writes";
    return false;
  }
  Stored stored;
  if (!StoredTracks(header, *layout, file.Size(), &stored, why)) return false;
  disk.format = "dcp";
  disk.label = "DCP/DCU";
  const int tracks = layout->cylinders * 2;
  disk.AddNumberField("dcp_media", layout->media);
  // The byte after the last map entry; for 160 tracks, the header's last.
  disk.AddByteField("dcp_kind", header[kMapOffset + tracks] == 1 ? "DCU" : "DCP");
  std::int64_t at = kHeaderSize;
  std::int64_t largest = 0;
  for (int track = 0; track < tracks; ++track) {
    if (!stored.every && !stored.marked[track]) continue;
    disk.SetTrackOffset(track, at);
    const int n = TrackN(*layout, track);
    for (int r = 1; r <= TrackSectors(*layout, track); ++r) {
      DecodedSector sector;
      sector.c = track / 2;
      sector.h = track % 2;
      sector.r = r;
      sector.n = n;
      sector.density = layout->basic && track == 0 ? 0x40 : 0x00;
      sector.data_size = 128 << n;
      sector.offset = at;
      sector.data_offset = at;
      disk.Add(track, sector);
      at += sector.data_size;
    }
    if (TrackBytes(*layout, track) > largest) largest = TrackBytes(*layout, track);
  }
  disk.media_type = MediaTypeForTrackBytes(largest);
  return true;
}

}  // namespace

extern const ImageFormat kDcpFormat = {"dcp", "a DCP/DCU", Detect, Decode, nullptr};

}  // namespace d88
