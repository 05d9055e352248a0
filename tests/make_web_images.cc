// make_web_images DIR: writes the images that the page's browser tests open
// besides the sample and the formats' disk, each holding what a report and
// a cut must show through the page:
//   multi.d88         two real disks with different items, then a header of
//                     zeros that the reader counts as disk after disk
//   damaged.d88       the sample with items missing, short, partly read and
//                     flagged, and the file ending inside the last item
//   other-layout.d88  a disk of 256-byte sectors, where no item is found
//   hostile.d88       a track table that points everywhere but at tracks
//   2d-then-2hd.d88   a 2D disk that holds none of the items, then a 2HD
//                     disk that holds them all
//   skewed.d88        a disk of 26 small FM sectors a track, numbered in a
//                     skewed order, as a CP/M disk is: long lines of R
#include <cstdio>
#include <filesystem>
#include <string>

#include "tests/format_writers.h"
#include "tests/image_builder.h"

namespace {

using namespace testing_d88;

constexpr std::size_t kDiskHeaderSize = 688;

// The sample's items on a 2HD disk, with data of its own so that a cut of
// the wrong disk shows; MUS02 read only in part, MUS10 not there.
Disk SecondDisk() {
  Disk disk = Full2hdDisk();
  disk.name = "SECOND DISK";
  for (int track : {2, 6, 63, 64, 65, 66, 67}) {
    for (SectorRecord& record : disk.tracks[track]) {
      record.data = Pattern(7000 + track * 10 + record.r, 1024);
    }
  }
  std::vector<SectorRecord>& mus02 = disk.tracks[64];
  mus02.erase(mus02.begin() + 1);  // R 2
  std::vector<SectorRecord>& mus10 = disk.tracks[67];
  mus10.erase(mus10.begin());  // R 1
  return disk;
}

Bytes MultiDiskImage() {
  Bytes image = Build({SampleDisk(), SecondDisk()});
  // An all-zero header states a size of 0: every disk after it starts at
  // the same offset, up to as many as the reader counts.
  image.resize(image.size() + kDiskHeaderSize);
  return image;
}

Bytes DamagedImage() {
  Disk disk = SampleDisk();
  // MUS00: its first sector holds 512 bytes, not 1,024.
  SectorRecord& mus00 = disk.tracks[6][3];
  mus00.data.resize(512);
  // MUS01: R 2 is not there, so only R 1 is read.
  disk.tracks[63].erase(disk.tracks[63].begin() + 1);
  // MUS02 and MUS03: R 1 twice (the first is the one read), R 3 deleted
  // data and R 4 with a data CRC error.
  std::vector<SectorRecord>& track64 = disk.tracks[64];
  SectorRecord again = track64[0];
  again.data = Pattern(99, 1024);
  track64.push_back(again);
  track64[2].unread[1] = 0x10;
  track64[3].unread[2] = 0xb0;
  // MUS05 and MUS06: R 2 carries the C and H of another track.
  disk.tracks[65][1].c = 40;
  Bytes image = Build({disk});
  // The file ends inside MUS10's R 3, 300 bytes short of its end.
  constexpr std::size_t kRecord = 16 + 1024;
  image.resize(image.size() - 2 * kRecord - 300);
  return image;
}

Bytes OtherLayoutImage() {
  Disk disk;
  disk.name = "256-BYTE SECTORS";
  disk.media_type = 0x00;
  for (int track = 0; track < 80; ++track) disk.tracks[track] = Track(track, 16, 1, 256, track);
  return Build({disk});
}

Bytes HostileImage() {
  Disk disk;
  disk.tracks[0] = Track(0, 3, 3, 1024, 1);
  // A walk that runs past the end of the file: the sector count says 900.
  for (SectorRecord& record : disk.tracks[0]) record.sector_count = 900;
  Bytes image = Build({disk});
  PutLe32(image, TrackEntry(1), -5);                             // negative
  PutLe32(image, TrackEntry(2), 100);                            // inside the header
  PutLe32(image, TrackEntry(3), 1 << 30);                        // beyond the disk
  PutLe32(image, TrackEntry(4), GetLe32(image, TrackEntry(0)));  // where track 0 is
  return image;
}

Bytes TwoKindsImage() {
  Disk first;
  first.name = "2D DISK";
  first.media_type = 0x00;
  for (int track = 0; track < 80; ++track) first.tracks[track] = Track(track, 16, 1, 256, track);
  Disk second = Full2hdDisk();
  second.name = "2HD DISK";
  return Build({first, second});
}

Bytes SkewedImage() {
  Disk disk;
  disk.name = "SKEWED";
  disk.media_type = 0x00;
  constexpr int kSectors = 26;
  constexpr int kSkew = 6;
  for (int track = 0; track < 77; ++track) {
    std::vector<SectorRecord> records = Track(track, kSectors, 0, 128, track);
    for (int i = 0; i < kSectors; ++i) {
      // The i-th record holds the sector skewed i places on, as 6:1 skews.
      records[static_cast<std::size_t>(i)].r = 1 + (i * kSkew + i / (kSectors / 2)) % kSectors;
      records[static_cast<std::size_t>(i)].unread[0] = 0x40;  // FM
    }
    disk.tracks[track] = records;
  }
  return Build({disk});
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_web_images DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::filesystem::create_directories(dir);
  WriteFile(dir / "multi.d88", MultiDiskImage());
  WriteFile(dir / "damaged.d88", DamagedImage());
  WriteFile(dir / "other-layout.d88", OtherLayoutImage());
  WriteFile(dir / "hostile.d88", HostileImage());
  WriteFile(dir / "2d-then-2hd.d88", TwoKindsImage());
  WriteFile(dir / "skewed.d88", SkewedImage());
  return 0;
}
