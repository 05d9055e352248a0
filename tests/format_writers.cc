#include "tests/format_writers.h"

namespace testing_d88 {
namespace {

constexpr int k2hdCylinders = 77;
constexpr int k2hdSectors = 8;

// True when the record carries no flags: MFM, not deleted, status 0.
bool Plain(const SectorRecord& record) {
  return record.unread[0] == 0 && record.unread[1] == 0 && record.unread[2] == 0;
}

}  // namespace

Disk Full2hdDisk() {
  const Disk sample = SampleDisk();
  Disk disk;
  disk.media_type = 0x20;
  for (int track = 0; track < k2hdCylinders * 2; ++track) {
    std::vector<SectorRecord> records = Track(track, k2hdSectors, 3, 1024, track);
    const auto item_track = sample.tracks.find(track);
    if (item_track != sample.tracks.end()) {
      std::copy(item_track->second.begin(), item_track->second.end(), records.begin());
    }
    for (SectorRecord& record : records) record.unread = {};
    disk.tracks[track] = records;
  }
  return disk;
}

std::optional<Bytes> ToHdm(const Disk& disk) {
  if (!disk.tracks.empty() && disk.tracks.rbegin()->first >= k2hdCylinders * 2) {
    return std::nullopt;
  }
  Bytes bytes;
  bool ended = false;
  for (int track = 0; track < k2hdCylinders * 2; ++track) {
    const auto found = disk.tracks.find(track);
    const std::vector<SectorRecord> none;
    const std::vector<SectorRecord>& held = found != disk.tracks.end() ? found->second : none;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const SectorRecord& record = held[i];
      const bool in_place = record.c == track / 2 && record.h == track % 2 &&
                            record.r == static_cast<int>(i) + 1 && record.n == 3 &&
                            record.data.size() <= 1024 && Plain(record) && !record.sector_count &&
                            !record.data_size;
      if (!in_place || ended) return std::nullopt;
      bytes.insert(bytes.end(), record.data.begin(), record.data.end());
      ended = record.data.size() < 1024;
    }
    ended = ended || held.size() < k2hdSectors;
  }
  return bytes;
}

}  // namespace testing_d88
