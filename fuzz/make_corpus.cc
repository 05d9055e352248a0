// make_corpus DIR: writes the seed corpora of the fuzzers, DIR/cut,
// DIR/list and DIR/reader, made from the project's own images.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/reader_ops.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"

namespace {

using testing_d88::Bytes;
using testing_d88::Disk;

// Writes numbers the way FuzzedDataProvider::ConsumeIntegralInRange reads
// them: from the back of the input, most significant byte first, in as many
// bytes as the range needs.
class Numbers {
 public:
  void Put(std::int64_t value, std::int64_t min, std::int64_t max) {
    const auto range = static_cast<std::uint64_t>(max - min);
    const auto offset = static_cast<std::uint64_t>(value - min);
    int bytes = 0;
    while (bytes < 4 && (range >> (8 * bytes)) > 0) ++bytes;
    for (int i = bytes - 1; i >= 0; --i)
      stream_.push_back(static_cast<unsigned char>(offset >> (8 * i)));
  }
  void Op(fuzz::ReaderOp op) { Put(op, 0, fuzz::kOpLast); }
  void Id(int value) { Put(value, fuzz::kIdMin, fuzz::kIdMax); }
  void Track(int track) { Put(track, fuzz::kTrackMin, fuzz::kTrackMax); }
  void Length(int length) { Put(length, fuzz::kLengthMin, fuzz::kLengthMax); }

  // The image in front, then the numbers in the order they are read, from
  // the back.
  Bytes After(const Bytes& image) const {
    Bytes input = image;
    input.insert(input.end(), stream_.rbegin(), stream_.rend());
    return input;
  }

 private:
  std::vector<unsigned char> stream_;
};

// The choice that tells the reader to read `format`.
int FormatChoice(const char* format) {
  for (int i = 1; i < fuzz::kFormatCount; ++i) {
    if (std::string(fuzz::FormatOfChoice(i)) == format) return i;
  }
  return 0;
}

// A reader session that reaches every operation on the image, read as
// `format` or, with none, as its content tells.
Bytes ReaderInput(const Bytes& image, const char* format = nullptr) {
  using namespace fuzz;
  Numbers numbers;
  numbers.Put(static_cast<std::int64_t>(image.size()), 0, UINT32_MAX);
  numbers.Put(format != nullptr ? FormatChoice(format) : 0, 0, kFormatCount - 1);
  auto read_sector = [&](int track, int c, int h, int r, int n, int max_bytes) {
    numbers.Op(kOpReadSector);
    numbers.Track(track);
    for (int id : {c, h, r, n}) numbers.Id(id);
    numbers.Length(max_bytes);
  };
  auto read_sectors = [&](int track, int c, int h, int r, int n, int length) {
    numbers.Op(kOpReadSectors);
    numbers.Track(track);
    for (int id : {c, h, r}) numbers.Id(id);
    numbers.Put(n, kSizeCodeMin, kSizeCodeMax);
    numbers.Length(length);
  };
  auto select = [&](int index) {
    numbers.Op(kOpSelectDisk);
    numbers.Put(index, kDiskIndexMin, kDiskIndexMax);
  };
  auto walk = [&](int track, int stop) {
    numbers.Op(kOpWalkTrack);
    numbers.Track(track);
    numbers.Put(stop, kWalkStopMin, kWalkStopMax);
  };
  select(0);
  numbers.Op(kOpQuery);
  walk(2, 3);
  walk(6, kWalkStopMax);
  read_sector(2, 1, 0, 1, 3, 1024);
  read_sectors(2, 1, 0, 1, 3, 16 * 1024);
  numbers.Op(kOpSetSectorRange);
  numbers.Put(1, INT32_MIN, INT32_MAX);
  numbers.Put(5, INT32_MIN, INT32_MAX);
  read_sectors(2, 1, 0, 1, 3, 4864);
  read_sectors(65, 32, 1, 1, 3, 2048);
  numbers.Op(kOpReadTrackIds);
  numbers.Track(65);
  numbers.Length(64);
  select(1);
  numbers.Op(kOpQuery);
  read_sector(6, 3, 0, 4, 3, 1024);
  numbers.Op(kOpClose);
  read_sector(2, 1, 0, 1, 3, 1024);
  numbers.Op(kOpOpen);
  select(-1);
  read_sectors(2, 1, 0, 1, 24, 512);
  return numbers.After(image);
}

Disk DriverOnly() {
  Disk disk;
  disk.tracks[2] = testing_d88::Track(2, 5, 3, 1024, 2);
  return disk;
}

// Tracks 2 and 6 of the 2HD disk, the second of one byte repeated: small
// enough for a seed in every format that holds missing tracks.
Disk TwoTracks() {
  const Disk full = testing_d88::Full2hdDisk();
  Disk disk;
  disk.tracks[2] = full.tracks.at(2);
  disk.tracks[6] = full.tracks.at(6);
  for (testing_d88::SectorRecord& record : disk.tracks[6]) record.data.assign(1024, 0xe5);
  return disk;
}

// The formats besides D88, as seeds under the fuzzers' 64 KiB inputs; the
// fixed headers of NFD revision 0 and FDD leave room for little data.
std::vector<std::pair<std::string, Bytes>> FormatImages() {
  using namespace testing_d88;
  std::vector<std::pair<std::string, Bytes>> images;
  auto cut = [](Bytes bytes, std::size_t size) {
    bytes.resize(std::min(bytes.size(), size));
    return bytes;
  };
  const Disk full = Full2hdDisk();
  const Disk two = TwoTracks();
  images.emplace_back("fdi-cut", cut(*ToFdi(full), 60000));
  images.emplace_back("dim-flagged", *ToDim(two));
  images.emplace_back("dim-every-track-cut", cut(*ToDim(full), 60000));
  images.emplace_back("nfd-r0-cut", cut(*ToNfdR0(two), 60000));
  // The data at the entries of track 8 on, where the header size says.
  Bytes r0 = cut(*ToNfdR0(two), 0x120 + 8 * 26 * 16);
  PutLe32(r0, 0x110, static_cast<std::int32_t>(r0.size()));
  for (const auto& [track, records] : two.tracks) {
    for (const SectorRecord& record : records)
      r0.insert(r0.end(), record.data.begin(), record.data.end());
  }
  images.emplace_back("nfd-r0-short-header", r0);
  images.emplace_back("nfd-r1", *ToNfdR1(two));
  images.emplace_back("nfd-r1-re-reads", *ToNfdR1(two, {true, true, true}));
  images.emplace_back("fdd", *ToFdd(two));
  images.emplace_back("fdd-reversed", *ToFdd(two, {true}));
  images.emplace_back("dcp-sparse", *ToDcp(two));
  images.emplace_back("dip-cut", cut(*ToDip(full), 60000));
  images.emplace_back("imd", *ToImd(two));
  images.emplace_back("imd-maps-size-tables", *ToImd(two, {true, true}));
  images.emplace_back("td0", *ToTd0(two));
  images.emplace_back("td0-packed", *ToTd0(two, {Td0Compression::kNone, true}));
  images.emplace_back("td0-lzw", *ToTd0(two, {Td0Compression::kLzw}));
  images.emplace_back("td0-lzss-packed", *ToTd0(two, {Td0Compression::kLzss, true}));
  // One cylinder of HFE: double-density MFM of eight 512-byte sectors, a
  // bad ID CRC, a bad data CRC, deleted data and no data mark among them,
  // in versions 1 and 3; and of 2HD with both tracks FM.
  Disk cylinder;
  cylinder.media_type = 0x10;
  for (int track = 0; track < 2; ++track) cylinder.tracks[track] = Track(track, 8, 2, 512, track);
  cylinder.tracks[0][1].unread[2] = 0xa0;
  cylinder.tracks[0][2].unread[2] = 0xb0;
  cylinder.tracks[0][3].unread[1] = 0x10;
  cylinder.tracks[0][4].unread[2] = 0xf0;
  cylinder.tracks[0][4].data.clear();
  images.emplace_back("hfe-v1", *ToHfe(cylinder));
  images.emplace_back("hfe-v3", *ToHfe(cylinder, {3}));
  Disk fm;
  fm.media_type = 0x20;
  for (int track = 0; track < 2; ++track) {
    fm.tracks[track] = Track(track, 26, 0, 128, track);
    for (SectorRecord& record : fm.tracks[track]) record.unread[0] = 0x40;
  }
  images.emplace_back("hfe-fm", *ToHfe(fm));
  return images;
}

std::vector<std::pair<std::string, Bytes>> Images() {
  using testing_d88::Build;
  using testing_d88::PutLe16;
  using testing_d88::PutLe32;
  using testing_d88::TrackEntry;
  std::vector<std::pair<std::string, Bytes>> images;
  const Bytes sample = testing_d88::SampleImage();
  images.emplace_back("sample", sample);
  images.emplace_back("empty", Bytes{});
  images.emplace_back("short", Bytes(sample.begin(), sample.begin() + 600));

  const Bytes driver = Build({DriverOnly()});
  images.emplace_back("driver", driver);
  images.emplace_back("cut-in-header", Bytes(driver.begin(), driver.begin() + 688 + 1040 + 8));
  images.emplace_back("cut-in-data", Bytes(driver.begin(), driver.end() - 300));
  images.emplace_back("two-disks", Build({DriverOnly(), DriverOnly()}));
  images.emplace_back("seventy-disks", Build(std::vector<Disk>(70)));

  auto edited = [&](const char* name, auto edit) {
    Bytes bytes = driver;
    edit(bytes);
    images.emplace_back(name, bytes);
  };
  const std::size_t first = 688;  // the first sector header of track 2
  edited("disk-size-0", [](Bytes& b) { PutLe32(b, 28, 0); });
  edited("disk-size-negative", [](Bytes& b) { PutLe32(b, 28, -1); });
  edited("track-past-disk", [](Bytes& b) { PutLe32(b, TrackEntry(2), 0x7fffffff); });
  edited("sector-count-0", [&](Bytes& b) { PutLe16(b, first + 4, 0); });
  edited("sector-count-1", [&](Bytes& b) { PutLe16(b, first + 4, 1); });
  edited("sector-count-big-endian", [&](Bytes& b) { PutLe16(b, first + 4, 0x0500); });
  edited("data-size-short", [&](Bytes& b) { PutLe16(b, first + 1040 + 14, 500); });
  edited("data-size-long", [&](Bytes& b) { PutLe16(b, first + 14, 2064); });
  edited("data-size-big-endian", [&](Bytes& b) { PutLe16(b, first + 14, 0x0004); });
  edited("duplicate-sector", [&](Bytes& b) { b[first + 1040 + 2] = 1; });
  edited("size-code-2", [&](Bytes& b) { b[first + 3] = 2; });
  return images;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_corpus DIR\n", stderr);
    return 2;
  }
  namespace fs = std::filesystem;
  const fs::path root = argv[1];
  fs::create_directories(root / "cut");
  fs::create_directories(root / "reader");
  fs::create_directories(root / "list");
  for (const auto& images : {Images(), FormatImages()}) {
    for (const auto& [name, image] : images) {
      testing_d88::WriteFile(root / "cut" / name, image);
      testing_d88::WriteFile(root / "list" / name, image);
      testing_d88::WriteFile(root / "reader" / name, ReaderInput(image));
    }
  }
  // Every format forced on a D88, and on an image of another format.
  const Bytes driver = testing_d88::Build({DriverOnly()});
  const Bytes dim = FormatImages()[1].second;
  for (int i = 1; i < fuzz::kFormatCount; ++i) {
    const std::string format = fuzz::FormatOfChoice(i);
    testing_d88::WriteFile(root / "reader" / ("forced-" + format),
                           ReaderInput(driver, format.c_str()));
    testing_d88::WriteFile(root / "reader" / ("dim-forced-" + format),
                           ReaderInput(dim, format.c_str()));
  }
  return 0;
}
