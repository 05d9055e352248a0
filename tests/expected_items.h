// What the tool must cut, written out on its own so that the tests do not
// take the item table from the code under test.
#ifndef ZORVEX_TESTS_EXPECTED_ITEMS_H_
#define ZORVEX_TESTS_EXPECTED_ITEMS_H_

#include <algorithm>
#include <cstddef>
#include <vector>

#include "tests/image_builder.h"

namespace testing_d88 {

struct ExpectedItem {
  const char* name;
  int track;  // on the first disk, as 1,024-byte sectors numbered 1..5
  int r;      // of the first sector read
  int skip;
  int length;
};

inline constexpr ExpectedItem kExpectedItems[] = {
    {"DRIVER", 2, 1, 0, 4864},   {"MUS00", 6, 4, 0, 2048},    {"MUS01", 63, 1, 0, 3072},
    {"MUS02", 64, 1, 0, 2048},   {"MUS03", 64, 3, 0, 2048},   {"MUS04", 65, 1, 0, 373},
    {"MUS05", 65, 1, 373, 1675}, {"MUS06", 65, 3, 373, 1675}, {"MUS07", 66, 1, 373, 1675},
    {"MUS08", 66, 3, 373, 1675}, {"MUS09", 66, 5, 0, 768},    {"MUS10", 67, 1, 0, 4096},
};

// What cutting an item gives, worked out from the records a disk was built
// from rather than from the image.
struct ItemCut {
  bool cut = false;      // its first sector was read whole
  Bytes bytes;           // the file: `length` bytes, zero past `read`
  int read = 0;          // bytes of the file that come from the image
  int stop_r = 0;        // if read < length: the sector that ended the run
  bool missing = false;  // ... for want of a record, not of bytes
};

// Each step of the run is the first record of the item's track with the
// step's sector ID that a walk reaches, the walk ending after the record
// whose own sector count makes it the last, or at a count of 0. The records'
// stated data sizes must be their data's. Past a track's records lie other
// tracks' records or the end of the image, which hold none of its IDs.
inline ItemCut CutFromRecords(const Disk& disk, const ExpectedItem& item) {
  ItemCut cut;
  const auto track = disk.tracks.find(item.track);
  const std::vector<SectorRecord> none;
  const std::vector<SectorRecord>& records = track != disk.tracks.end() ? track->second : none;
  std::size_t reachable = records.size();
  for (std::size_t i = 0; i < records.size(); ++i) {
    const int count = records[i].sector_count.value_or(static_cast<std::uint16_t>(records.size()));
    if (count == 0 || static_cast<int>(i) >= count - 1) {
      reachable = count == 0 ? i : i + 1;
      break;
    }
  }
  const int wanted = item.skip + item.length;
  Bytes run;
  int whole_steps = 0;
  int r = item.r;
  while (static_cast<int>(run.size()) < wanted) {
    const int step = std::min(1024, wanted - static_cast<int>(run.size()));
    const auto end = records.begin() + static_cast<std::ptrdiff_t>(reachable);
    const auto found = std::find_if(records.begin(), end, [&](const SectorRecord& record) {
      return record.c == item.track / 2 && record.h == item.track % 2 && record.r == r &&
             record.n == 3;
    });
    if (found == end) {
      cut.missing = true;
      break;
    }
    const int got = std::min(step, static_cast<int>(found->data.size()));
    run.insert(run.end(), found->data.begin(), found->data.begin() + got);
    if (got < step) break;
    ++whole_steps;
    ++r;
  }
  cut.cut = whole_steps > 0;
  cut.stop_r = r;
  cut.read = std::clamp(static_cast<int>(run.size()) - item.skip, 0, item.length);
  cut.bytes.assign(static_cast<std::size_t>(item.length), 0);
  std::copy_n(run.begin() + std::min(item.skip, static_cast<int>(run.size())), cut.read,
              cut.bytes.begin());
  return cut;
}

// The item's bytes as the builder laid them out on `disk`.
inline Bytes ItemBytes(const Disk& disk, const ExpectedItem& item) {
  return CutFromRecords(disk, item).bytes;
}

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_EXPECTED_ITEMS_H_
