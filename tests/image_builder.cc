/*
 * Builds D88 disk images in memory for tests and moves bytes to and from real files. Track makes
 * the sector records of one track, with bytes from Pattern; sample functions gather those into a
 * Disk, and Build lays disks out as bytes. Changes can be made at two levels: on the Disk before
 * Build, as SampleWithout does, or on the finished bytes through Edited and Truncated. TempDir
 * owns a directory that lives as long as the object does.
 */
#include "tests/image_builder.h"

#include <algorithm>
#include <chrono>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <utility>

namespace testing_d88 {

Bytes Pattern(int seed, int size) {
  Bytes bytes(static_cast<std::size_t>(size));
  std::uint32_t state = 2166136261u ^ static_cast<std::uint32_t>(seed) * 16777619u;
  for (auto& byte : bytes) {
    state = state * 1664525u + 1013904223u;
    // The top byte is used because the low bits of a power-of-two modulus generator repeat after
    // short cycles.
    byte = static_cast<unsigned char>(state >> 24);
  }
  return bytes;
}

std::vector<SectorRecord> Track(int track, int count, int n, int size, int seed) {
  std::vector<SectorRecord> records;
  for (int r = 1; r <= count; ++r) {
    SectorRecord record;
    record.c = track / 2;
    record.h = track % 2;
    record.r = r;
    record.n = n;
    // Track 2 with seed 2 seeds its sectors 201, 202 and so on, so a sector read from the wrong
    // place shows up as different data.
    record.data = Pattern(seed * 100 + r, size);
    records.push_back(record);
  }
  return records;
}

void PutLe16(Bytes& bytes, std::size_t offset, std::uint16_t value) {
  bytes.at(offset) = static_cast<unsigned char>(value);
  bytes.at(offset + 1) = static_cast<unsigned char>(value >> 8);
}

void PutLe32(Bytes& bytes, std::size_t offset, std::int32_t value) {
  // Shifting an unsigned copy gives well-defined bytes for negative values too; 688 is stored as
  // b0 02 00 00.
  const auto u = static_cast<std::uint32_t>(value);
  for (int i = 0; i < 4; ++i)
    bytes.at(offset + static_cast<std::size_t>(i)) = static_cast<unsigned char>(u >> (8 * i));
}

std::int32_t GetLe32(const Bytes& bytes, std::size_t offset) {
  std::uint32_t u = 0;
  for (int i = 3; i >= 0; --i) u = u << 8 | bytes.at(offset + static_cast<std::size_t>(i));
  return static_cast<std::int32_t>(u);
}

Bytes Build(const std::vector<Disk>& disks) {
  Bytes image;
  for (const Disk& disk : disks) {
    const std::size_t start = image.size();
    // The 688 header bytes start as zero, so a track absent from the map keeps a zero entry.
    image.resize(start + 688);
    for (std::size_t i = 0; i < disk.name.size() && i < 16; ++i) {
      image[start + i] = static_cast<unsigned char>(disk.name[i]);
    }
    // These bytes must fit in offsets 16 to 26, or the media type overwrites them.
    for (std::size_t i = 0; i < disk.unread.size(); ++i) image[start + 16 + i] = disk.unread[i];
    image[start + 27] = disk.media_type;
    for (const auto& [track, records] : disk.tracks) {
      // Must run before the track's records are appended, while the image still ends where the
      // track starts. Offsets count from this disk's start, not the image's: the first track
      // written gets 688, and after five 1024-byte sectors the next gets 688 + 5 * 1040 = 5888.
      PutLe32(image, start + TrackEntry(track), static_cast<std::int32_t>(image.size() - start));
      for (const SectorRecord& record : records) {
        Bytes header(16);
        header[0] = static_cast<unsigned char>(record.c);
        header[1] = static_cast<unsigned char>(record.h);
        header[2] = static_cast<unsigned char>(record.r);
        header[3] = static_cast<unsigned char>(record.n);
        // An explicit count or data size wins over the real one, so a test can make the header
        // disagree with what follows it.
        PutLe16(header, 4,
                record.sector_count.value_or(static_cast<std::uint16_t>(records.size())));
        for (std::size_t i = 0; i < record.unread.size(); ++i) header[6 + i] = record.unread[i];
        PutLe16(header, 14,
                record.data_size.value_or(static_cast<std::uint16_t>(record.data.size())));
        image.insert(image.end(), header.begin(), header.end());
        image.insert(image.end(), record.data.begin(), record.data.end());
      }
    }
    // Comes last because the disk's length is known once its tracks are in place.
    PutLe32(image, start + 28, disk.size.value_or(static_cast<std::int32_t>(image.size() - start)));
  }
  return image;
}

Disk SampleDisk() {
  Disk disk;
  // Exactly 16 characters, which fills the name field with no padding.
  disk.name = "ZORVEX\r\n\x1a SAMPLE";
  disk.media_type = 0x10;
  disk.unread = {0x0d, 0x0a, 0x1a, 0x0a};
  for (int track : {2, 6, 63, 64, 65, 66, 67}) {
    std::vector<SectorRecord> records = Track(track, 5, 3, 1024, track);
    for (SectorRecord& record : records) {
      // Text-mode I/O would turn CR LF into LF, LF into CR LF, or stop at 0x1A.
      const unsigned char tell[] = {0x0d, 0x0a, 0x1a, 0x0a};
      std::copy(std::begin(tell), std::end(tell), record.data.begin());
      record.unread = {0x00, 0x00, 0x00, 0x0d, 0x0a, 0x1a, 0x00, 0x00};
    }
    disk.tracks[track] = records;
  }
  return disk;
}

Disk SampleWithout(const std::vector<std::pair<int, int>>& sectors) {
  Disk disk = SampleDisk();
  for (const auto& [track, r] : sectors) {
    auto& records = disk.tracks.at(track);
    // The sector must be present: erasing the end iterator is undefined. A missing track throws
    // from at().
    records.erase(std::find_if(records.begin(), records.end(),
                               [r = r](const SectorRecord& record) { return record.r == r; }));
  }
  return disk;
}

Bytes SampleImage() { return Build({SampleDisk()}); }

Disk SampleDiskWithFarTracks() {
  Disk disk = SampleDisk();
  // 65535 is the largest size the 16-bit field holds, so this track takes 4 * (16 + 65535) =
  // 262204 bytes.
  disk.tracks[4] = Track(4, 4, 6, 65535, 4);
  return disk;
}

namespace {

// Filler `j` of `track`, whose wanted sectors are (C, H, 1..5, 3).
SectorRecord Filler(Fillers fillers, int track, int j) {
  SectorRecord record;
  switch (fillers) {
    case Fillers::kRepeated:
      record.c = 0xff;
      record.data = Bytes(20, 0xe5);
      break;
    // Each filler differs from the wanted IDs in one field. For j = 7, off is 1 and k % 4 is 3,
    // giving r = 2, n = 5 and 7 data bytes.
    case Fillers::kVaried: {
      const int k = j % 300;
      const int off = k / 4;  // 0..74
      record.c = track / 2;
      record.h = track % 2;
      record.r = 1 + off % 5;
      record.n = 3;
      switch (k % 4) {
        case 0:
          record.c = (record.c + 1 + off) & 0xff;
          break;
        case 1:
          record.h = (record.h + 1 + off) & 0xff;
          break;
        case 2:
          record.r = 6 + off;
          break;
        default:
          // Yields 4 to 7 and 0 to 2, skipping the wanted 3.
          record.n = (4 + off % 7) % 8;
          break;
      }
      record.data = Bytes(static_cast<std::size_t>(j % 41), 0xe5);
      break;
    }
    case Fillers::kNewIds:
      // Splitting j over two bytes keeps IDs distinct for the first 65536 fillers.
      record.c = j & 0xff;
      record.h = j >> 8;
      record.r = 0xee;
      record.data = Bytes(20, 0xe5);
      break;
  }
  return record;
}

}  // namespace

Bytes WorstCaseImage(int records_per_track, Fillers fillers) {
  Disk disk = SampleDisk();
  for (auto& [track, wanted] : disk.tracks) {
    std::vector<SectorRecord> records;
    const int count = records_per_track - static_cast<int>(wanted.size());
    records.reserve(static_cast<std::size_t>(records_per_track));
    for (int j = 0; j < count; ++j) records.push_back(Filler(fillers, track, j));
    // Wanted sectors go last, so a scan in order passes all fillers first.
    records.insert(records.end(), wanted.begin(), wanted.end());
    for (SectorRecord& record : records) {
      record.sector_count = static_cast<std::uint16_t>(records_per_track);
    }
    wanted = std::move(records);
  }
  return Build({disk});
}

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
  for (int i = 0; i < 1000; ++i) {
    path_ = base / ("zorvex-test-" + std::to_string(stamp) + "-" + std::to_string(i));
    // False means the name is taken, so the next suffix is tried; other failures throw.
    if (std::filesystem::create_directory(path_)) return;
  }
  throw std::runtime_error("cannot create a temporary directory");
}

TempDir::~TempDir() {
  // The error_code overload keeps a failed removal from throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::filesystem::path TempDir::Write(const std::string& name, const Bytes& bytes) const {
  const auto file = path_ / name;
  WriteFile(file, bytes);
  return file;
}

void WriteFile(const std::filesystem::path& file, const Bytes& bytes) {
  std::ofstream out(file, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  // Flushing here exposes write errors that the stream's destructor would swallow; a failed open
  // is caught too.
  if (!out.flush()) throw std::runtime_error("cannot write " + file.string());
}

Bytes ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  Bytes bytes;
  char chunk[8192];
  // A short last read sets the fail state but still delivers bytes, hence the gcount test: 10000
  // bytes arrive as 8192 and then 1808.
  while (in.read(chunk, sizeof chunk) || in.gcount() > 0) {
    bytes.insert(bytes.end(), chunk, chunk + in.gcount());
  }
  return bytes;
}

Disk FourTracks() {
  Disk disk;
  disk.media_type = 0x20;
  for (int track = 0; track < 4; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  return disk;
}

Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
  edit(bytes);
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  // A size above the current one pads with zeros instead.
  bytes.resize(size);
  return bytes;
}

}  // namespace testing_d88
