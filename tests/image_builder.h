// Builds D88 images in memory for the tests, with any field value, and
// writes them out for the reader.
#ifndef ZORVEX_TESTS_IMAGE_BUILDER_H_
#define ZORVEX_TESTS_IMAGE_BUILDER_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace testing_d88 {

using Bytes = std::vector<unsigned char>;

struct SectorRecord {
  int c = 0;
  int h = 0;
  int r = 0;
  int n = 0;
  Bytes data;
  std::optional<std::uint16_t> sector_count;  // default: the records in the track
  std::optional<std::uint16_t> data_size;     // default: data.size()
  std::array<unsigned char, 8> unread{};      // header bytes 6..13
};

struct Disk {
  std::string name;  // up to 16 bytes go into the name field
  unsigned char media_type = 0;
  std::map<int, std::vector<SectorRecord>> tracks;  // by track index, laid out in order
  std::optional<std::int32_t> size;                 // default: the bytes built
  std::array<unsigned char, 11> unread{};           // header bytes 16..26
};

// Deterministic bytes that differ for every seed.
Bytes Pattern(int seed, int size);

// Sector records R = 1..count of `size` bytes each for a track in track index
// order (C = track / 2, H = track % 2), with data Pattern(seed * 100 + R).
std::vector<SectorRecord> Track(int track, int count, int n, int size, int seed);

Bytes Build(const std::vector<Disk>& disks);

// Offset of track `track`'s entry in a disk's track table.
constexpr std::size_t TrackEntry(int track) { return 32 + 4 * static_cast<std::size_t>(track); }
void PutLe16(Bytes& bytes, std::size_t offset, std::uint16_t value);
void PutLe32(Bytes& bytes, std::size_t offset, std::int32_t value);
std::int32_t GetLe32(const Bytes& bytes, std::size_t offset);

// The sample image: every sector the items read, 1,024 bytes each, with data
// that differs for every sector and carries bytes 0x0D, 0x0A and 0x1A.
Disk SampleDisk();
// The sample with the sector R of each (track, R) taken out.
Disk SampleWithout(const std::vector<std::pair<int, int>>& sectors);
Bytes SampleImage();

// The sample disk with a track 4 of four 65,535-byte records before the
// tracks of the items from MUS00 on: those lie beyond any modest read
// window, so reading them positions the stream there.
Disk SampleDiskWithFarTracks();

// The records that fill a worst-case image's tracks ahead of the wanted
// sectors; none of them has the ID of a sector an item reads.
enum class Fillers {
  // One header repeated: C 0xff, 20 bytes of data.
  kRepeated,
  // Near misses of the track's own IDs: C, H, R or N off in turn, each by an
  // amount that grows, the IDs repeating every 300 records; 0 to 40 bytes of
  // data, in turn.
  kVaried,
  // A new ID each (C and H count the records), 20 bytes of data.
  kNewIds,
};

// The slowest image to cut: every track the items read holds 65,535 sector
// records (or `records_per_track`), the wanted sectors last, behind fillers
// of a few bytes.
Bytes WorstCaseImage(int records_per_track = 65535, Fillers fillers = Fillers::kRepeated);

// A fresh directory under the system's temporary directory, or under `base`,
// removed with all it holds when the object goes.
class TempDir {
 public:
  TempDir();
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path Write(const std::string& name, const Bytes& bytes) const;

 private:
  std::filesystem::path path_;
};

// Tracks 0 to 3 of a 2HD disk.
Disk FourTracks();
// `bytes` after `edit`, and cut to `size`: an image spoilt in one place.
Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit);
Bytes Truncated(Bytes bytes, std::size_t size);

Bytes ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, const Bytes& bytes);

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_IMAGE_BUILDER_H_
