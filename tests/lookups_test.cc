// The reader's walks and lookups over the model of a disk: every lookup
// finds the first record with the whole ID, as a fresh reader does and as
// the records built say, whatever walks and lookups came before it and in
// every format that holds the disk; a track's walk ends where its records
// say; a read that fails part-way fails the lookups that have to read there
// and every one after, and no other; the records of tracks dropped to bound
// the memory are found as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "cut/items.h"
#include "cut/verdict.h"
#include "d88/d88_image.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"

#ifdef __linux__
#include <sys/wait.h>
#include <unistd.h>

#include "tests/seek_filter.h"
#endif

namespace testing_d88 {
namespace {

using d88::D88Image;

// One call on a reader, and what it returned, in words.
struct Op {
  enum Kind { kSector, kSectors, kWalk, kIds, kSelect, kOpen } kind = kSector;
  int track = 0;
  int c = 0, h = 0, r = 0, n = 3;
  // kSector: the most bytes; kSectors: the run's length; kWalk: the records
  // after which the visitor stops it, 0 for none; kIds: the capacity.
  int size = 1024;
  int index = 0;  // kSelect: the disk; kOpen: the case's image
};

// The first record of `track` with R `r` and the track's own C and H.
Op Sector(int track, int r, int max_bytes = 1024) {
  Op op;
  op.track = track;
  op.c = track / 2;
  op.h = track % 2;
  op.r = r;
  op.size = max_bytes;
  return op;
}
Op SectorId(int track, int c, int h, int r, int n) {
  Op op = Sector(track, r);
  op.c = c;
  op.h = h;
  op.n = n;
  return op;
}
Op Sectors(int track, int r, int length) {
  Op op = Sector(track, r);
  op.kind = Op::kSectors;
  op.size = length;
  return op;
}
Op Walk(int track, int stop_after = 0) {
  Op op;
  op.kind = Op::kWalk;
  op.track = track;
  op.size = stop_after;
  return op;
}
Op Ids(int track, int capacity) {
  Op op;
  op.kind = Op::kIds;
  op.track = track;
  op.size = capacity;
  return op;
}
Op Select(int disk) {
  Op op;
  op.kind = Op::kSelect;
  op.index = disk;
  return op;
}
Op OpenImage(int image) {
  Op op;
  op.kind = Op::kOpen;
  op.index = image;
  return op;
}

std::string Hash(const unsigned char* bytes, int count) {
  std::uint32_t hash = 2166136261u;
  for (int i = 0; i < count; ++i) hash = (hash ^ bytes[i]) * 16777619u;
  return std::to_string(hash);
}

std::string Describe(const d88::SectorRecord& record) {
  return std::to_string(record.c) + "," + std::to_string(record.h) + "," +
         std::to_string(record.r) + "," + std::to_string(record.n) + " count " +
         std::to_string(record.sector_count) + " flags " + std::to_string(record.density) + "," +
         std::to_string(record.deleted) + "," + std::to_string(record.status) + " size " +
         std::to_string(record.data_size) + " at " + std::to_string(record.offset) + "/" +
         std::to_string(record.data_offset) + " fill " + std::to_string(record.fill);
}

const char* EndName(d88::WalkEnd end) {
  switch (end) {
    case d88::WalkEnd::kAbsent:
      return "absent";
    case d88::WalkEnd::kStopped:
      return "stopped";
    case d88::WalkEnd::kSectorCount:
      return "sector count";
    case d88::WalkEnd::kZeroCount:
      return "zero count";
    case d88::WalkEnd::kCutShort:
      return "cut short";
    case d88::WalkEnd::kReadFailed:
      return "read failed";
  }
  return "?";
}

// Makes the call and says what it returned, every byte and field of it.
std::string Call(D88Image& reader, const Op& op, const std::vector<std::string>& images,
                 const char* format) {
  static unsigned char dest[70000];
  std::string said;
  switch (op.kind) {
    case Op::kSector: {
      const int got = reader.ReadSector(op.track, op.c, op.h, op.r, op.n, dest, op.size);
      said = "sector " + std::to_string(got) + " bytes " + Hash(dest, got);
      break;
    }
    case Op::kSectors: {
      d88::SectorRecord records[8];
      d88::RunOutcome run;
      run.records = records;
      run.record_capacity = 8;
      const int done = reader.ReadSectors(op.track, op.c, op.h, op.r, op.n, dest, op.size, &run);
      said = "run " + std::to_string(done) + (run.stopped ? " stopped" : "") +
             (run.missing ? " missing" : "") + " at " + std::to_string(run.track) + "/" +
             std::to_string(run.r) + " short " + std::to_string(run.short_bytes) + " bytes " +
             Hash(dest, done + run.short_bytes);
      for (int i = 0; i < run.record_count; ++i) said += "; " + Describe(records[i]);
      break;
    }
    case Op::kWalk: {
      int visits = 0;
      const d88::WalkEnd end = reader.WalkTrack(op.track, [&](const d88::RecordView& record) {
        said += Describe(record.Record()) + "; ";
        return ++visits == op.size;
      });
      said = std::string("walk ") + EndName(end) + ": " + said;
      break;
    }
    case Op::kIds: {
      const int got = reader.ReadTrackIds(op.track, dest, op.size);
      said = "ids " + std::to_string(got) + " " + Hash(dest, got);
      break;
    }
    case Op::kSelect:
      said = reader.SelectDisk(op.index) ? "selected" : "not selected";
      break;
    case Op::kOpen:
      said = reader.Open(images[static_cast<std::size_t>(op.index)].c_str(), format) ? "opened"
                                                                                     : "not opened";
      break;
  }
  return said + (reader.ReadFailed() ? " (read failed)" : "");
}

struct Session {
  std::vector<std::string> images;  // opened: the first; kOpen names the others
  const char* format = nullptr;
  int first_sector = 1;
  int last_sector = 5;
};

// What every call of `ops` said, on one reader that opens the session's
// first image and selects its disk 0 first.
std::vector<std::string> OneReader(const Session& session, const std::vector<Op>& ops,
                                   bool keep_items = false) {
  D88Image reader;
  std::vector<std::string> said;
  if (!reader.Open(session.images[0].c_str(), session.format)) return {"not opened"};
  if (keep_items) cut::KeepItemRecords(reader);
  reader.SelectDisk(0);
  reader.SetSectorRange(session.first_sector, session.last_sector);
  for (const Op& op : ops) said.push_back(Call(reader, op, session.images, session.format));
  return said;
}

// What every call said on a reader of its own, opened afresh on the image
// and disk that the calls before it left selected.
std::vector<std::string> FreshReaders(const Session& session, const std::vector<Op>& ops) {
  std::vector<std::string> said;
  int image = 0;
  int disk = 0;
  for (const Op& op : ops) {
    D88Image reader;
    if (!reader.Open(session.images[static_cast<std::size_t>(image)].c_str(), session.format)) {
      return said;
    }
    if (op.kind != Op::kOpen && op.kind != Op::kSelect) reader.SelectDisk(disk);
    reader.SetSectorRange(session.first_sector, session.last_sector);
    said.push_back(Call(reader, op, session.images, session.format));
    if (op.kind == Op::kOpen) {
      image = op.index;
      disk = -1;
    }
    if (op.kind == Op::kSelect) disk = op.index;
  }
  return said;
}

// What ReadSector finds as the records built say it: the first record with
// the ID within the walk's end, its data up to `max_bytes`.
Bytes Expected(const Disk& disk, const Op& op) {
  const auto track = disk.tracks.find(op.track);
  if (track == disk.tracks.end()) return {};
  const std::vector<SectorRecord>& records = track->second;
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SectorRecord& record = records[i];
    const int count = record.sector_count.value_or(static_cast<std::uint16_t>(records.size()));
    if (count == 0) break;
    if (record.c == op.c && record.h == op.h && record.r == op.r && record.n == op.n) {
      const std::size_t size = std::min<std::size_t>(
          record.data_size.value_or(static_cast<std::uint16_t>(record.data.size())),
          static_cast<std::size_t>(op.size));
      return Bytes(record.data.begin(), record.data.begin() + static_cast<std::ptrdiff_t>(size));
    }
    if (static_cast<int>(i) >= count - 1) break;
  }
  return {};
}

std::string SaidOf(const Bytes& bytes) {
  return "sector " + std::to_string(bytes.size()) + " bytes " +
         Hash(bytes.data(), static_cast<int>(bytes.size()));
}

// Each lookup among `ops` said what `disk`, as built, holds.
void ExpectLookupsAsBuilt(const Disk& disk, const std::vector<Op>& ops,
                          const std::vector<std::string>& said) {
  ASSERT_EQ(said.size(), ops.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    if (ops[i].kind == Op::kSector) {
      EXPECT_EQ(said[i], SaidOf(Expected(disk, ops[i]))) << "call " << i;
    }
  }
}

SectorRecord Record(int c, int h, int r, int n, int seed, int size = -1) {
  SectorRecord record;
  record.c = c;
  record.h = h;
  record.r = r;
  record.n = n;
  record.data = Pattern(seed, size < 0 ? 128 << n : size);
  return record;
}

// A record of track `track`'s own C and H, 1,024 bytes.
SectorRecord On(int track, int r, int seed) { return Record(track / 2, track % 2, r, 3, seed); }

// Duplicate IDs, records out of order and the tracks a run steps over.
Disk Duplicates() {
  Disk disk;
  disk.tracks[2] = {On(2, 2, 1), On(2, 1, 2), On(2, 2, 3), On(2, 3, 4), On(2, 1, 5), On(2, 5, 6)};
  disk.tracks[3] = {On(3, 1, 7), On(3, 2, 8), On(3, 1, 9)};
  disk.tracks[6] = {On(6, 4, 10), On(6, 5, 11), On(6, 4, 12)};
  return disk;
}

// Tracks whose walks end before their last record: at the record that its
// own sector count makes the last, at a sector count of 0, or where headers
// disagree on the count.
Disk WalkEnds() {
  Disk disk;
  disk.tracks[2] = {On(2, 1, 1), On(2, 2, 2), On(2, 3, 3), On(2, 4, 4)};
  disk.tracks[2][1].sector_count = 2;
  disk.tracks[4] = {On(4, 1, 5), On(4, 2, 6), On(4, 3, 7), On(4, 4, 8)};
  disk.tracks[4][2].sector_count = 0;
  disk.tracks[6] = {On(6, 1, 9), On(6, 2, 10), On(6, 3, 11), On(6, 4, 12)};
  for (SectorRecord& record : disk.tracks[6]) record.sector_count = 9;
  disk.tracks[6][2].sector_count = 2;
  // The record that the count of 1 makes the last is the one looked for.
  disk.tracks[8] = {On(8, 1, 13), On(8, 2, 14)};
  disk.tracks[8][0].sector_count = 1;
  return disk;
}

struct Case {
  const char* what;
  std::vector<Disk> disks;  // of the first image
  std::vector<Op> ops;
  // The other images that kOpen names, after the first.
  std::vector<std::vector<Disk>> others = {};
  int first_sector = 1;
  int last_sector = 5;
  std::size_t cut_to = 0;   // the first image cut to this many bytes; 0: whole
  bool decoded_too = true;  // the disk in the formats that can hold it too
};

std::vector<Case> Cases() {
  const Disk dup = Duplicates();
  const Disk ends = WalkEnds();
  Disk other_disk;
  other_disk.tracks[2] = {On(2, 3, 20), On(2, 1, 21), On(2, 2, 22)};
  Disk far = dup;
  far.tracks[2].insert(far.tracks[2].begin(), On(2, 7, 30));
  Disk cut_short;
  cut_short.tracks[2] = {On(2, 1, 40), On(2, 2, 41), On(2, 3, 42)};
  // The header of R 3 ends 4 bytes short of the file's end: 688 + 2 * 1,040 + 12.
  const std::size_t inside_r3_header = 688 + 2 * 1040 + 12;
  const std::size_t inside_r2_data = 688 + 1040 + 16 + 100;
  // Records of track 3's IDs on track 2, before track 3's own.
  Disk foreign;
  foreign.tracks[2] = {On(2, 1, 60), On(3, 1, 61), On(2, 2, 62), On(3, 2, 63)};
  foreign.tracks[3] = {On(3, 2, 64), On(3, 1, 65)};
  // Records whose IDs an ID with a part past 255 would match if cut to bytes.
  Disk not_byte = dup;
  not_byte.tracks[2].push_back(Record(0, 0, 0, 0, 50));
  not_byte.tracks[2].push_back(Record(0, 0, 1, 3, 51));

  return {
      {"first match wins with duplicate IDs",
       {dup},
       {Sector(2, 1), Sector(2, 3), Sector(2, 1), Sector(2, 2), Sector(2, 5), Sector(2, 1),
        Sector(2, 2)}},
      {"a lookup after a longer one on the same track",
       {dup},
       {Sector(2, 5), Sector(2, 1), Sector(2, 3), Sector(2, 2), Sector(2, 5)}},
      {"lookups after one on another track",
       {dup},
       {Sector(2, 2), Sector(6, 5), Sector(2, 3), Sector(6, 4), Sector(2, 1), Sector(3, 1),
        Sector(2, 5), Sector(6, 4), Sector(6, 9), Sector(6, 5), Sector(3, 2), Sector(3, 1)}},
      {"a track's IDs on another track",
       {foreign},
       {Sector(3, 1), SectorId(2, 1, 1, 2, 3), Sector(3, 2), Sector(2, 2), SectorId(2, 1, 1, 1, 3),
        Walk(2), Walk(3), Sector(3, 1), Sector(2, 1)}},
      {"IDs the track does not hold",
       {not_byte},
       {Sector(2, 9), Sector(2, 1), SectorId(2, 1, 0, 1, 2), SectorId(2, 256, 0, 1, 3),
        SectorId(2, 1, 0, 1, -1), Sector(2, 9), Sector(2, 3), SectorId(2, 0, 0, 0, 0),
        SectorId(2, 0, 0, 0, 256), Sector(7, 1), Sector(-1, 1), Sector(164, 1)}},
      {"runs of sectors that step tracks",
       {dup},
       {Sectors(2, 2, 3 * 1024), Sectors(2, 1, 2 * 1024 + 5), Sectors(3, 1, 2048),
        Sectors(2, 3, 1500), Sectors(2, 2, 4096), Sectors(2, 5, 1024), Sectors(2, 1, 0)},
       {},
       1,
       3},
      {"data shorter than the length asked for",
       {dup},
       {Sector(2, 1, 100), Sector(2, 1, 5000), Sector(2, 3, 0), Sectors(2, 1, 700),
        Sector(2, 1, -1)}},
      {"walks that stop, then lookups",
       {dup},
       {Walk(2, 2), Sector(2, 3), Sector(2, 1), Walk(2, 1), Sector(2, 5), Walk(2), Sector(2, 9),
        Sector(2, 2), Walk(6, 1), Sector(6, 5), Walk(6, 3), Walk(2, 6), Sector(2, 5)}},
      {"a whole walk, then lookups",
       {dup},
       {Walk(2), Sector(2, 5), Sector(2, 1), Sector(2, 9), Walk(2), Walk(6), Sector(6, 4)}},
      {"track IDs read part of the way, then lookups",
       {dup},
       {Ids(2, 8), Sector(2, 3), Ids(2, 4), Ids(2, 64), Sector(2, 5), Sector(2, 9)}},
      {"a walk ends at the record that its count makes the last",
       {ends},
       {Sector(2, 2), Sector(2, 3), Sector(2, 1), Sector(2, 4), Walk(2), Sector(2, 3), Sector(8, 1),
        Sector(8, 2), Walk(8, 1), Sector(8, 2), Sector(2, 1), Walk(8, 1), Sector(8, 2),
        Sector(2, 1), Ids(8, 4), Sector(8, 2)},
       {},
       1,
       5,
       0,
       false},
      {"a walk ends at a sector count of 0",
       {ends},
       {Sector(4, 2), Sector(4, 4), Sector(4, 3), Sector(4, 1), Walk(4), Sector(4, 4)},
       {},
       1,
       5,
       0,
       false},
      {"headers that disagree on the count",
       {ends},
       {Sector(6, 1), Sector(6, 4), Sector(6, 3), Sector(6, 2), Walk(6, 3), Sector(6, 4)},
       {},
       1,
       5,
       0,
       false},
      {"a walk ends where the file cuts a header short",
       {cut_short},
       {Sector(2, 2), Sector(2, 3), Sector(2, 1), Walk(2), Sector(2, 3), Sector(2, 2)},
       {},
       1,
       5,
       inside_r3_header,
       false},
      {"the file ends inside a record's data",
       {cut_short},
       {Sector(2, 2), Sector(2, 1), Sector(2, 3), Sector(2, 2), Sectors(2, 1, 3072)},
       {},
       1,
       5,
       inside_r2_data,
       false},
      {"no entry outlives its disk",
       {dup, far},
       {Sector(2, 2), Select(1), Sector(2, 2), Sector(2, 1), Sector(2, 7), Select(0), Sector(2, 1),
        Sector(2, 7), Select(9), Sector(2, 2), Select(1), Select(1), Sector(2, 7), Sector(2, 2)},
       {},
       1,
       5,
       0,
       false},
      {"no entry outlives its image",
       {dup},
       {Sector(2, 1), Sector(2, 3), OpenImage(1), Sector(2, 1), Select(0), Sector(2, 1),
        Sector(2, 3), Sector(2, 2), OpenImage(0), Select(0), Sector(2, 2), Sector(2, 3)},
       {{other_disk}}},
  };
}

struct Format {
  const char* what;
  const char* format;
  std::function<std::optional<Bytes>(const Disk&)> write;
};

const Format kFormats[] = {
    {"D88", "d88", [](const Disk& disk) { return Build({disk}); }},
    {"NFD revision 0", "nfd", [](const Disk& disk) { return ToNfdR0(disk); }},
    {"NFD revision 1", "nfd", [](const Disk& disk) { return ToNfdR1(disk); }},
    {"FDD", "fdd", [](const Disk& disk) { return ToFdd(disk); }},
};

TEST(LookupsTest, EveryLookupFindsWhatAFreshReaderAndTheRecordsBuiltSay) {
  TempDir dir;
  for (const Case& test : Cases()) {
    SCOPED_TRACE(test.what);
    for (const Format& format : kFormats) {
      const bool d88 = std::string(format.format) == "d88";
      if (!d88 && (!test.decoded_too || test.disks.size() != 1)) continue;
      SCOPED_TRACE(format.what);
      Session session;
      session.format = format.format;
      session.first_sector = test.first_sector;
      session.last_sector = test.last_sector;
      std::optional<Bytes> bytes = d88 ? Build(test.disks) : format.write(test.disks[0]);
      if (!bytes) continue;  // the format cannot hold the disk
      if (test.cut_to != 0) bytes->resize(test.cut_to);
      session.images.push_back(dir.Write("image", *bytes).string());
      for (std::size_t i = 0; i < test.others.size(); ++i) {
        const std::optional<Bytes> other =
            d88 ? Build(test.others[i]) : format.write(test.others[i][0]);
        ASSERT_TRUE(other);
        session.images.push_back(dir.Write("other" + std::to_string(i), *other).string());
      }

      const std::vector<std::string> indexed = OneReader(session, test.ops);
      EXPECT_EQ(indexed, FreshReaders(session, test.ops));
      // Keeping the items' records changes nothing that a lookup finds.
      EXPECT_EQ(indexed, OneReader(session, test.ops, true));
      // The records built say what the first lookups on the first disk find.
      if (test.cut_to == 0) {
        for (std::size_t i = 0; i < test.ops.size(); ++i) {
          const Op& op = test.ops[i];
          if (op.kind == Op::kSelect || op.kind == Op::kOpen) break;
          if (op.kind != Op::kSector || op.size < 0) continue;
          EXPECT_EQ(indexed[i], SaidOf(Expected(test.disks[0], op))) << "call " << i;
        }
      }
    }
  }
}

// A decoded track that is stored but holds no record ends its walk as a D88
// track does whose first header counts 0 sectors, whatever walk or lookup
// met that end first.
TEST(LookupsTest, ADecodedTrackOfNoRecordEndsAtACountOf0) {
  TempDir dir;
  Disk disk = Duplicates();
  disk.tracks[4] = {};
  int stored = 0;
  for (const Format& format : kFormats) {
    if (std::string(format.format) == "d88") continue;
    SCOPED_TRACE(format.what);
    const std::optional<Bytes> bytes = format.write(disk);
    if (!bytes) continue;
    Session session;
    session.format = format.format;
    session.images.push_back(dir.Write("empty", *bytes).string());
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str(), session.format));
    ASSERT_TRUE(reader.SelectDisk(0));
    if (!reader.TrackReadable(4)) continue;
    ++stored;
    const std::vector<std::string> said =
        OneReader(session, {Walk(4), Sector(4, 1), Walk(4), Walk(2), Sector(4, 1), Walk(4)});
    for (const std::size_t walk : {0u, 2u, 5u}) {
      EXPECT_EQ(said[walk], "walk zero count: ") << walk;
    }
  }
  EXPECT_GT(stored, 0);

  // An HFE track whose cells hold no mark, as side 0 of cylinder 2 once
  // its halves of the blocks are all gap.
  Bytes hfe = *ToHfe(Full2hdDisk());
  const std::size_t entry = 512 + 4 * 2;
  const std::size_t start = 512 * static_cast<std::size_t>(hfe[entry] | hfe[entry + 1] << 8);
  const std::size_t blocks = static_cast<std::size_t>(hfe[entry + 2] | hfe[entry + 3] << 8) / 512;
  for (std::size_t block = 0; block < blocks; ++block) {
    std::fill_n(hfe.begin() + static_cast<std::ptrdiff_t>(start + block * 512), 256, 0x55);
  }
  Session session;
  session.format = "hfe";
  session.images.push_back(dir.Write("empty.hfe", hfe).string());
  const std::vector<std::string> said =
      OneReader(session, {Walk(4), Sector(4, 1), Walk(4), Walk(2), Sector(4, 1), Walk(4)});
  for (const std::size_t walk : {0u, 2u, 5u}) EXPECT_EQ(said[walk], "walk zero count: ") << walk;
  EXPECT_EQ(said[1], "sector 0 bytes 2166136261");
}

// A raw 2HD dump, FDI and DIM hold only the 2HD layout: their lookups,
// track 0's included, find what the others do.
TEST(LookupsTest, TheRaw2hdLayoutsFindAsTheOthers) {
  TempDir dir;
  const Disk disk = Full2hdDisk();
  const std::vector<Op> ops = {Sector(0, 1),
                               Sector(0, 8),
                               Sector(0, 1),
                               Sector(0, 3),
                               Sector(1, 1),
                               Sector(0, 2),
                               Walk(0, 3),
                               Sector(0, 5),
                               Sectors(0, 7, 3000),
                               Sectors(1, 1, 1024),
                               Sector(2, 9),
                               Sector(2, 1),
                               Walk(63),
                               Sectors(63, 1, 4096),
                               Sectors(64, 3, 2048),
                               Sectors(63, 8, 1024),
                               Sector(153, 8),
                               Sector(154, 1)};
  const std::pair<const char*, std::optional<Bytes>> images[] = {
      {"hdm", ToHdm(disk)}, {"fdi", ToFdi(disk)}, {"dim", ToDim(disk)}};
  for (const auto& [format, bytes] : images) {
    SCOPED_TRACE(format);
    ASSERT_TRUE(bytes);
    Session session;
    session.format = format;
    session.last_sector = 8;
    session.images.push_back(dir.Write(std::string("disk.") + format, *bytes).string());
    const std::vector<std::string> indexed = OneReader(session, ops);
    EXPECT_EQ(indexed, FreshReaders(session, ops));
    ExpectLookupsAsBuilt(disk, ops, indexed);
  }
}

// Where a track's records end is kept from the walks that end with it: a
// track that starts inside track 6 is named once track 6 was walked whole,
// whatever walks of it stopped on the way before or after, and not when none
// went to its end.
// The tracks that the reader's notes name as starting inside another.
std::vector<int> TracksNamedInsideOthers(D88Image& reader) {
  std::vector<int> named;
  for (const d88::Note& note : reader.DiskNotes()) {
    if (std::string(note.kind) == "track_inside_track") named.push_back(note.track);
  }
  return named;
}

// With the items' records kept, a lookup that the kept records answer,
// the track walked whole on an earlier selection of its disk, meets the
// track's end as the walk did: track 7, which starts inside track 6, is
// named for it, whether the sector sought is not on track 6 or is the
// record that its sector count makes the last.
TEST(LookupsTest, ALookupAnsweredFromKeptRecordsMeetsTheEndAsItsWalkDid) {
  const struct {
    const char* what;
    std::vector<SectorRecord> track6;
    int found;  // the bytes that the lookup of MUS00's R 4 finds
  } cases[] = {
      // R 5 of another head, of no item, last.
      {"R 4 not there", {On(6, 1, 1), On(6, 2, 2), Record(3, 1, 5, 3, 3)}, 0},
      {"R 4 the last", {On(6, 1, 1), On(6, 2, 2), On(6, 3, 3), On(6, 4, 4)}, 1024},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk;
    disk.tracks[6] = test.track6;
    disk.tracks[7] = {On(7, 1, 5)};
    Bytes bytes = Build({disk, SampleDisk()});
    PutLe32(bytes, TrackEntry(7), GetLe32(bytes, TrackEntry(6)) + 1040);
    TempDir dir;
    const std::string image = dir.Write("inside.d88", bytes).string();
    D88Image reader;
    ASSERT_TRUE(reader.Open(image.c_str()));
    cut::KeepItemRecords(reader);
    ASSERT_TRUE(reader.SelectDisk(0));
    Bytes dest(1024);
    ASSERT_EQ(reader.ReadSector(6, 3, 0, 4, 3, dest.data(), 1024), test.found);
    ASSERT_TRUE(reader.SelectDisk(1));
    ASSERT_TRUE(reader.SelectDisk(0));
    ASSERT_EQ(reader.ReadSector(6, 3, 0, 4, 3, dest.data(), 1024), test.found);
    reader.WalkTrack(7, [](const d88::RecordView&) { return false; });
    const std::vector<int> named = TracksNamedInsideOthers(reader);
    EXPECT_EQ(named, std::vector<int>{7});
  }
}

TEST(LookupsTest, ATrackWalkedWholeIsWhereOthersStartInsideItHoweverItIsWalkedAfter) {
  Disk disk;
  disk.tracks[6] = {On(6, 1, 1), On(6, 2, 2), On(6, 3, 3), On(6, 4, 4)};
  disk.tracks[7] = {On(7, 1, 5)};
  // Twice, the second disk the same: what was walked of the one selected
  // before is no walk of this one.
  Bytes bytes = Build({disk, disk});
  // Track 7 starts at track 6's third record, on both disks.
  const std::size_t second = static_cast<std::size_t>(GetLe32(bytes, 28));
  for (const std::size_t start : {std::size_t{0}, second}) {
    PutLe32(bytes, start + TrackEntry(7), GetLe32(bytes, start + TrackEntry(6)) + 2 * 1040);
  }
  TempDir dir;
  const std::string image = dir.Write("inside.d88", bytes).string();
  const struct {
    const char* what;
    std::vector<Op> ops;
    bool named;
  } cases[] = {
      {"two whole walks", {Walk(6), Walk(7)}, true},
      {"walks that stop after the whole one",
       {Walk(6), Walk(7), Walk(6, 1), Ids(6, 8), Sector(6, 1), Sectors(6, 2, 1024)},
       true},
      {"walks that stop before it",
       {Sector(6, 2), Walk(6, 3), Walk(7), Ids(6, 4), Sector(6, 4), Sector(6, 1)},
       true},
      {"a lookup of the last record", {Sector(6, 4), Walk(7)}, true},
      {"a lookup that finds nothing", {Sector(6, 9), Walk(7)}, true},
      {"no walk of track 6 to its end", {Sector(6, 2), Walk(6, 3), Walk(7), Ids(6, 4)}, false},
      {"walks of another disk", {Select(1), Walk(6), Walk(7), Select(0), Walk(7)}, false},
      {"walks before the disk was selected again", {Walk(6), Walk(7), Select(0), Walk(7)}, false},
      {"walks after the disk was selected again", {Walk(6), Select(0), Walk(6), Walk(7)}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    D88Image reader;
    ASSERT_TRUE(reader.Open(image.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    for (const Op& op : test.ops) Call(reader, op, {}, nullptr);
    const std::vector<int> named = TracksNamedInsideOthers(reader);
    EXPECT_EQ(named, test.named ? std::vector<int>{7} : std::vector<int>{});
  }
}

// What a reader's model holds of every track of disk 0, in words: each
// record's ID, flags, status and size, the data that a lookup of its ID
// finds, and where the track's walk ends. Where a format puts a record in
// its file is its own, and left out. A TD0's records state their track's
// sector count once the file is read through: its media type is asked for
// first, which reads it.
std::string ModelOf(const std::string& image, const char* format) {
  D88Image reader;
  if (!reader.Open(image.c_str(), format) || !reader.SelectDisk(0)) return "not read";
  if (format != nullptr && std::string(format) == "td0") reader.MediaType();
  std::string said;
  static unsigned char data[65536];
  for (int track = 0; track < d88::kTrackCount; ++track) {
    std::vector<d88::SectorRecord> records;
    const d88::WalkEnd end = reader.WalkTrack(track, [&](const d88::RecordView& record) {
      records.push_back(record.Record());
      return false;
    });
    if (end == d88::WalkEnd::kAbsent) continue;
    said += "track " + std::to_string(track) + ":";
    for (const d88::SectorRecord& record : records) {
      const int got =
          reader.ReadSector(track, record.c, record.h, record.r, record.n, data, record.data_size);
      said += " " + std::to_string(record.c) + "," + std::to_string(record.h) + "," +
              std::to_string(record.r) + "," + std::to_string(record.n) + " flags " +
              std::to_string(record.density) + "," + std::to_string(record.deleted) + "," +
              std::to_string(record.status) + " count " + std::to_string(record.sector_count) +
              " size " + std::to_string(record.data_size) + " data " + Hash(data, got) + ";";
    }
    said += std::string(" ends at ") + EndName(end) + "\n";
  }
  return said;
}

// Every format's decoder fills the model with the records that the D88 of
// the same disk holds, in the same order, with the same data, and the walk
// of each track ends as its D88's does.
TEST(ModelTest, EveryFormatFillsTheRecordsOfItsD88) {
  TempDir dir;
  Disk mixed = FourTracks();
  mixed.tracks[5] = {On(5, 1, 70), Record(2, 1, 2, 1, 71), On(5, 3, 72)};
  // Header bytes 6..13 hold density, deleted mark and status first.
  mixed.tracks[5][1].unread[1] = 0x10;
  mixed.tracks[5][2].unread[2] = 0xb0;
  struct Writer {
    const char* format;
    std::function<std::optional<Bytes>(const Disk&)> write;
  };
  const Writer writers[] = {
      {"nfd", [](const Disk& disk) { return ToNfdR0(disk); }},
      {"nfd", [](const Disk& disk) { return ToNfdR1(disk); }},
      {"fdd", [](const Disk& disk) { return ToFdd(disk); }},
      {"imd", [](const Disk& disk) { return ToImd(disk); }},
      {"dcp", [](const Disk& disk) { return ToDcp(disk); }},
      {"dip", [](const Disk& disk) { return ToDip(disk); }},
      {"fdi", [](const Disk& disk) { return ToFdi(disk); }},
      {"dim", [](const Disk& disk) { return ToDim(disk); }},
      {"hdm", [](const Disk& disk) { return ToHdm(disk); }},
      {"td0", [](const Disk& disk) { return ToTd0(disk); }},
      {"td0", [](const Disk& disk) { return ToTd0(disk, {Td0Compression::kLzw}); }},
      {"td0",
       [](const Disk& disk) {
         return ToTd0(disk, {Td0Compression::kLzss, true});
       }},
  };
  int compared = 0;
  for (const auto& [what, disk] : {std::pair<const char*, Disk>{"2HD", Full2hdDisk()},
                                   {"sample", SampleDisk()},
                                   {"mixed", mixed}}) {
    SCOPED_TRACE(what);
    const std::string twin = ModelOf(dir.Write("twin.d88", Build({disk})).string(), "d88");
    for (const Writer& writer : writers) {
      const std::optional<Bytes> bytes = writer.write(disk);
      if (!bytes) continue;  // the format cannot hold the disk
      SCOPED_TRACE(writer.format);
      EXPECT_EQ(ModelOf(dir.Write("image", *bytes).string(), writer.format), twin);
      ++compared;
    }
  }
  EXPECT_GE(compared, 12);
}

// A TD0 whose track records are those of `parts` in turn, each part's as
// ToTd0 writes them, then its end: one track index may come in several
// track records, anywhere in the file.
Bytes Td0OfParts(const std::vector<Disk>& parts, Td0Compression compression) {
  Bytes body;
  for (const Disk& part : parts) {
    const Bytes td0 = *ToTd0(part, {Td0Compression::kNone, false, nullptr, true});
    body.insert(body.end(), td0.begin() + 12, td0.end() - 1);
  }
  body.push_back(0xff);
  Bytes bytes = Td0Header(compression == Td0Compression::kNone ? "TD" : "td",
                          compression == Td0Compression::kLzw ? 11 : 21);
  if (compression == Td0Compression::kNone) {
    bytes.insert(bytes.end(), body.begin(), body.end());
    return bytes;
  }
  body.insert(body.end(), {0, 1, 2});
  const Bytes stream = compression == Td0Compression::kLzw ? Td0Lzw(body) : Td0Lzss(body);
  bytes.insert(bytes.end(), stream.begin(), stream.end());
  return bytes;
}

const std::pair<const char*, Td0Compression> kTd0Kinds[] = {
    {"normal", Td0Compression::kNone},
    {"LZW", Td0Compression::kLzw},
    {"LZSS", Td0Compression::kLzss},
};

// What `ops` say on one reader of the TD0 and on one of its D88 twin, and
// on fresh readers of the TD0: the same, for calls that state no record's
// sector count (which a TD0 knows only once it is read through).
void ExpectTd0LikeItsTwin(const std::string& td0, const Disk& twin, const std::vector<Op>& ops) {
  TempDir dir;
  Session d88;
  d88.images.push_back(dir.Write("twin.d88", Build({twin})).string());
  Session session;
  session.format = "td0";
  session.images.push_back(td0);
  const std::vector<std::string> said = OneReader(session, ops);
  EXPECT_EQ(said, OneReader(d88, ops));
  EXPECT_EQ(said, FreshReaders(session, ops));
  EXPECT_EQ(said, OneReader(session, ops, true));
  ExpectLookupsAsBuilt(twin, ops, said);
}

// A TD0's track 2 in two track records, track 3's between them: the first
// record of an ID is the first track record's, an ID only the second holds
// is found there, and a walk passes them all in the file's order, before
// the file is read through as after.
TEST(LookupsTest, ATd0TrackInTwoTrackRecordsReadsAsOneInTheFilesOrder) {
  Disk first;
  first.tracks[2] = {On(2, 1, 1), On(2, 2, 2)};
  first.tracks[3] = {On(3, 1, 3)};
  Disk second;
  second.tracks[2] = {On(2, 2, 4), On(2, 3, 5)};
  second.tracks[5] = {On(5, 1, 6)};
  Disk twin = first;
  twin.tracks[2].insert(twin.tracks[2].end(), second.tracks[2].begin(), second.tracks[2].end());
  twin.tracks[5] = second.tracks[5];
  const std::vector<std::vector<Op>> orders = {
      {Sector(2, 3), Sector(2, 2), Sector(3, 1), Sector(2, 1), Sector(5, 1), Sector(2, 9)},
      {Sector(2, 2), Ids(2, 12), Sector(2, 3), Ids(2, 64), Sector(5, 1)},
      {Ids(2, 16), Sector(2, 2), Sector(3, 1), Sector(5, 1), Sector(4, 1), Sector(2, 3)},
      {Sector(5, 1), Sector(2, 2), Sector(2, 3), Ids(2, 64), Sector(3, 2)},
  };
  TempDir dir;
  for (const auto& [what, compression] : kTd0Kinds) {
    SCOPED_TRACE(what);
    const std::string td0 =
        dir.Write("split.td0", Td0OfParts({first, second}, compression)).string();
    for (const std::vector<Op>& ops : orders) ExpectTd0LikeItsTwin(td0, twin, ops);
    EXPECT_EQ(ModelOf(td0, "td0"), ModelOf(dir.Write("twin.d88", Build({twin})).string(), "d88"));
  }
}

// Lookups that go back and forth across a TD0's tracks, in an order unlike
// the file's, find what its D88 twin finds, whether the tracks were read
// on the way to another or are read for their own lookup.
TEST(LookupsTest, Td0LookupsInAnyTrackOrderFindWhatItsD88TwinFinds) {
  const Disk disk = Full2hdDisk();
  const std::vector<Op> ops = {Sector(60, 3),  Sector(2, 1),  Sector(100, 8), Sector(2, 5),
                               Sector(61, 1),  Sector(0, 9),  Sector(60, 1),  Ids(101, 8),
                               Sector(153, 8), Sector(59, 2), Sector(154, 1), Sector(100, 1),
                               Ids(3, 64),     Sector(60, 8)};
  TempDir dir;
  for (const auto& [what, compression] : kTd0Kinds) {
    SCOPED_TRACE(what);
    ExpectTd0LikeItsTwin(dir.Write("any.td0", *ToTd0(disk, {compression})).string(), disk, ops);
  }
}

// A TD0 whose records take more memory than the reader keeps of a format
// it can read again: after lookups that read it a track at a time, then a
// walk of every track, each lookup still finds its record, none of them
// dropped.
TEST(LookupsTest, Td0RecordsPastTheKeptBoundAreAllStillFound) {
  Disk disk;
  constexpr int kTracks = 60;
  constexpr int kFillers = 250;
  for (int track = 0; track < kTracks; ++track) {
    std::vector<SectorRecord> records;
    for (int i = 0; i < kFillers; ++i) records.push_back(Record(0xff, i % 2, i % 7, 0, i, 0));
    for (int r = 1; r <= 3; ++r) records.push_back(On(track, r, track * 10 + r));
    disk.tracks[track] = records;
  }
  // Each record takes its packed ID and a KeptRecord.
  ASSERT_GT(std::size_t{kTracks} * (kFillers + 3) * (4 + sizeof(d88::KeptRecord)),
            D88Image::kMostKeptBytes);
  // Each lookup of R 3 reads the file as far as its track's record.
  std::vector<Op> ops;
  for (int track = 0; track < kTracks; ++track) ops.push_back(Sector(track, 3));
  for (int track = 0; track < kTracks; ++track) ops.push_back(Walk(track));
  for (int track = 0; track < kTracks; ++track) {
    for (const int r : {3, 1, 2}) ops.push_back(Sector(track, r));
  }
  TempDir dir;
  for (const auto& [what, compression] : kTd0Kinds) {
    SCOPED_TRACE(what);
    Session session;
    session.format = "td0";
    session.images.push_back(dir.Write("many.td0", *ToTd0(disk, {compression})).string());
    for (const bool keep : {false, true}) {
      SCOPED_TRACE(keep ? "keeping the items' records" : "keeping none");
      const std::vector<std::string> said = OneReader(session, ops, keep);
      ExpectLookupsAsBuilt(disk, ops, said);
    }
    // Told to keep the items' records only after the walks, the reader
    // drops none of the records it cannot read again.
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str(), "td0"));
    ASSERT_TRUE(reader.SelectDisk(0));
    for (int track = 0; track < kTracks; ++track) Call(reader, Sector(track, 3), {}, nullptr);
    for (int track = 0; track < kTracks; ++track) Call(reader, Walk(track), {}, nullptr);
    cut::KeepItemRecords(reader);
    for (const Op& op : ops) {
      if (op.kind != Op::kSector) continue;
      EXPECT_EQ(Call(reader, op, {}, nullptr), SaidOf(Expected(disk, op)));
    }
  }
}

// A track whose every record's data is longer than the read window is read
// one record at a time: a walk or a lookup that stops at the last record
// read so far has not met the track's end, unless its sector count says so.
// Track 7 starts where track 6 does, and is named for it only once track 6
// was walked to its end.
TEST(LookupsTest, AStopAtTheLastRecordReadSoFarIsNotTheTracksEnd) {
  Disk disk;
  disk.tracks[6] = {Record(3, 0, 1, 3, 1, 65535), Record(3, 0, 2, 3, 2, 65535)};
  disk.tracks[7] = {On(7, 1, 3)};
  Bytes bytes = Build({disk});
  PutLe32(bytes, TrackEntry(7), GetLe32(bytes, TrackEntry(6)));
  TempDir dir;
  const std::string image = dir.Write("shared.d88", bytes).string();
  const struct {
    const char* what;
    std::vector<Op> ops;
    bool named;
  } cases[] = {
      {"a walk that stops at the first record", {Walk(6, 1), Walk(7)}, false},
      {"a lookup of the first record", {Sector(6, 1), Walk(7)}, false},
      {"a lookup of the last record", {Sector(6, 2), Walk(7)}, true},
      {"a walk that stops at the last record", {Walk(6, 2), Walk(7)}, true},
      {"a whole walk", {Walk(6), Walk(7)}, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    D88Image reader;
    ASSERT_TRUE(reader.Open(image.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    for (const Op& op : test.ops) Call(reader, op, {}, nullptr);
    std::vector<std::string> named;
    for (const d88::Note& note : reader.DiskNotes()) {
      if (std::string(note.kind) == "track_inside_track") {
        named.push_back(std::to_string(note.track) + ": " + note.text);
      }
    }
    EXPECT_EQ(named, test.named ? std::vector<std::string>{"7: starts where track 6 starts"}
                                : std::vector<std::string>{});
  }
}

// Tracks too long for the reader to keep more than one of them: every walk
// of another drops the records of the one before, and a lookup back on it
// walks it again, or finds what the reader kept of the items' sectors.
Disk LongTracks(int fillers) {
  Disk disk;
  for (const int track : {2, 6, 63}) {
    std::vector<SectorRecord> records;
    for (int i = 0; i < fillers; ++i) records.push_back(Record(0xff, i % 2, i % 7, 0, i, 0));
    for (int r = 1; r <= 5; ++r) records.push_back(On(track, r, track * 10 + r));
    // An item's sector again, after its first: the first is the one found.
    records.push_back(On(track, 2, 99));
    disk.tracks[track] = records;
  }
  return disk;
}

std::vector<Op> BackAndForth() {
  return {Sector(2, 1),
          Sector(6, 4),
          Sector(2, 2),
          Sector(63, 1),
          Sector(2, 9),
          Sector(6, 5),
          Sector(2, 2),
          Sectors(2, 1, 5 * 1024),
          Walk(6, 3),
          Sector(63, 3),
          Ids(2, 400),
          Sector(6, 2),
          SectorId(6, 0xff, 1, 3, 0),
          Sector(2, 5),
          Walk(63)};
}

TEST(LookupsTest, TracksDroppedToBoundTheMemoryFindTheSameAgain) {
  const Disk disk = LongTracks(30000);
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("long.d88", Build({disk})).string());
  const std::vector<Op> ops = BackAndForth();
  const std::vector<std::string> said = OneReader(session, ops);
  EXPECT_EQ(said, FreshReaders(session, ops));
  EXPECT_EQ(said, OneReader(session, ops, true));
  ExpectLookupsAsBuilt(disk, ops, said);
}

// The bytes under a reader opened from memory change after its walks: a
// lookup that walks again reads the change, one that the reader answers
// from the records it kept of the items does not. The first disk's kept
// records are its own again once it is selected after the second.
TEST(LookupsTest, TheItemsOfADiskSelectedAgainNeedNoWalkAgain) {
  Disk first;
  first.tracks[2] = LongTracks(3).tracks[2];
  Bytes bytes = Build({first, SampleDisk()});
  D88Image reader;
  ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
  cut::KeepItemRecords(reader);
  ASSERT_TRUE(reader.SelectDisk(0));
  Bytes dest(1024);
  ASSERT_EQ(reader.ReadSector(2, 1, 0, 1, 3, dest.data(), 1024), 1024);
  const Bytes r1 = dest;
  ASSERT_TRUE(reader.SelectDisk(1));
  ASSERT_EQ(reader.ReadSector(2, 1, 0, 1, 3, dest.data(), 1024), 1024);
  // The first filler of disk 0's track 2 now carries R 1's ID, with no data.
  const auto filler = static_cast<std::size_t>(GetLe32(bytes, TrackEntry(2)));
  bytes[filler] = 1;
  bytes[filler + 1] = 0;
  bytes[filler + 2] = 1;
  bytes[filler + 3] = 3;
  ASSERT_TRUE(reader.SelectDisk(0));
  EXPECT_EQ(reader.ReadSector(2, 1, 0, 1, 3, dest.data(), 1024), 1024);
  EXPECT_EQ(dest, r1);
  // An ID of no item's sector is looked up by a walk, which meets the change.
  bytes[filler + 2] = 9;
  d88::RunOutcome run;
  reader.ReadSectors(2, 1, 0, 9, 3, dest.data(), 1024, &run);
  EXPECT_TRUE(run.stopped);
  EXPECT_FALSE(run.missing);  // found, with no data
}

// The items' sectors first on track 2, then as many fillers as on the long
// tracks: the first record of a walk, and records walked before the reader
// was told to keep the items' records, are kept as well once the track is
// dropped.
TEST(LookupsTest, TheItemsRecordsAreKeptWhereverTheWalksBeforeStopped) {
  Disk disk = LongTracks(30000);
  std::vector<SectorRecord>& track2 = disk.tracks[2];
  std::rotate(track2.begin(), track2.end() - 6, track2.end());
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("first.d88", Build({disk})).string());
  const std::vector<Op> drop2 = {Walk(6), Walk(63)};
  const struct {
    const char* what;
    std::vector<Op> before;  // before the reader keeps the items' records
    std::vector<Op> after;   // after
  } cases[] = {
      {"kept from the start", {}, {Walk(2)}},
      {"a walk part of the way before", {Walk(2, 3)}, {Walk(2)}},
      {"lookups before", {Sector(2, 4), Sector(2, 1)}, {Sector(2, 9)}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str()));
    reader.SelectDisk(0);
    for (const Op& op : test.before) Call(reader, op, {}, nullptr);
    cut::KeepItemRecords(reader);
    for (const Op& op : test.after) Call(reader, op, {}, nullptr);
    for (const Op& op : drop2) Call(reader, op, {}, nullptr);
    for (int r = 1; r <= 5; ++r) {
      const Op op = Sector(2, r);
      EXPECT_EQ(Call(reader, op, {}, nullptr), SaidOf(Expected(disk, op))) << "R " << r;
    }
  }
}

// Track 2 walked part of the way, then a longer track whole, then track 2
// on: the longer track's records are dropped to make room, and track 2's
// stay as they were walked.
TEST(LookupsTest, ATrackWalkedOnAfterALongerOneKeepsWhatItHeld) {
  Disk disk = LongTracks(30000);
  std::vector<SectorRecord>& track2 = disk.tracks[2];
  track2.erase(track2.begin() + 6000, track2.end() - 6);
  track2.insert(track2.begin(), On(2, 7, 70));
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("on.d88", Build({disk})).string());
  const std::vector<Op> ops = {Sector(2, 7), Sector(6, 1), Sector(2, 1),
                               Sector(2, 5), Sector(6, 2), Sector(2, 2)};
  for (const bool keep : {false, true}) {
    SCOPED_TRACE(keep ? "keeping the items' records" : "keeping none");
    const std::vector<std::string> said = OneReader(session, ops, keep);
    ASSERT_EQ(said.size(), ops.size());
    for (std::size_t i = 0; i < ops.size(); ++i) {
      EXPECT_EQ(said[i], SaidOf(Expected(disk, ops[i]))) << "call " << i;
    }
  }
}

// The notes of the selected disk, in words.
std::string NotesOf(D88Image& reader) {
  std::string said;
  for (const d88::Note& note : reader.DiskNotes()) {
    said += std::string(note.kind) + " " + std::to_string(note.track) + " " +
            std::to_string(note.records) + ": " + note.text + "\n";
  }
  return said;
}

#ifdef __linux__
// An HFE of 80 tracks of over a hundred records each, too many for the
// reader to keep them all: R 1..5 of 1,024 bytes, then ID marks of no data
// mark. Cylinder 3's cells end inside the second record's data.
Disk LongHfeTracks() {
  Disk disk;
  disk.media_type = 0x20;
  for (int track = 0; track < 80; ++track) {
    std::vector<SectorRecord>& records = disk.tracks[track];
    for (int r = 1; r <= 5; ++r) records.push_back(On(track, r, track * 10 + r));
    for (int i = 0; i < 100; ++i) {
      SectorRecord unread = Record(0xff, i % 2, i % 7, 0, i, 0);
      unread.unread[2] = 0xf0;
      records.push_back(unread);
    }
  }
  return disk;
}

// An HFE track is decoded from its cells alone: one whose records the
// reader dropped, to bound their memory or to keep the items' records,
// decodes again to the same records, and what its cells hold wrong is
// noted once, when it was first decoded.
TEST(LookupsTest, AnHfeTrackDroppedDecodesAgainToTheSameRecordsAndNotesNothingTwice) {
  const Disk disk = LongHfeTracks();
  HfeOptions options;
  options.cut_cylinder = 3;
  const std::optional<Bytes> bytes = ToHfe(disk, options);
  ASSERT_TRUE(bytes);
  TempDir dir;
  Session session;
  session.format = "hfe";
  session.images.push_back(dir.Write("long.hfe", *bytes).string());
  // Tracks 6 and 7, those of the cut cylinder, first, then every track,
  // which drops the first ones walked, then back to them.
  std::vector<Op> ops = {Walk(6), Sector(7, 1), Walk(2, 3)};
  for (int track = 0; track < 80; ++track) ops.push_back(Walk(track));
  for (const Op& op : {Walk(6), Sector(7, 2), Sector(7, 1), Sector(2, 4), Sectors(2, 4, 2048),
                       Walk(7), Ids(6, 200), Sector(0, 5), Walk(0, 2), Sector(0, 1)}) {
    ops.push_back(op);
  }
  const std::vector<std::string> said = OneReader(session, ops);
  EXPECT_EQ(said, FreshReaders(session, ops));
  EXPECT_EQ(said, OneReader(session, ops, true));
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // The cut cylinder's records past the cut are not what was built.
    if (ops[i].kind == Op::kSector && ops[i].track / 2 != 3) {
      EXPECT_EQ(said[i], SaidOf(Expected(disk, ops[i]))) << "call " << i;
    }
  }

  // The notes as a reader that decoded every track once has them.
  std::string once;
  {
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    for (int track = 0; track < 80; ++track) Call(reader, Walk(track), {}, nullptr);
    once = NotesOf(reader);
  }
  EXPECT_NE(once.find("field_cut_short 6 "), std::string::npos) << once;
  EXPECT_NE(once.find("field_cut_short 7 "), std::string::npos) << once;
  {
    SCOPED_TRACE("dropped to bound the memory");
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    for (const Op& op : ops) Call(reader, op, {}, nullptr);
    EXPECT_EQ(NotesOf(reader), once);
    // The media type walks every track again: 5,120 bytes of data the
    // fullest track's, a double-density one's.
    EXPECT_EQ(reader.MediaType(), 0x10);
    EXPECT_EQ(NotesOf(reader), once);
  }
  {
    SCOPED_TRACE("dropped to keep the items' records");
    D88Image reader;
    ASSERT_TRUE(reader.Open(session.images[0].c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    // A lookup and a walk that stop at their first record decode the
    // whole track all the same.
    const std::string r1 = Call(reader, Sector(6, 1), {}, nullptr);
    const std::string walk7 = Call(reader, Walk(7, 1), {}, nullptr);
    cut::KeepItemRecords(reader);
    EXPECT_EQ(Call(reader, Walk(7, 1), {}, nullptr), walk7);
    EXPECT_EQ(Call(reader, Sector(6, 1), {}, nullptr), r1);
    for (int track = 0; track < 80; ++track) Call(reader, Walk(track), {}, nullptr);
    EXPECT_EQ(NotesOf(reader), once);
  }
}

// The memory of the reader above is bounded: the bytes under a reader
// opened from memory change after a walk over every track, and a walk
// back on the first track meets the change, where one on the last does not.
TEST(LookupsTest, AWalkOverEveryLongHfeTrackDropsTheFirstOnes) {
  const Bytes bytes = *ToHfe(LongHfeTracks());
  Bytes changing = bytes;
  D88Image reader;
  ASSERT_TRUE(reader.Open(changing.data(), static_cast<std::int64_t>(changing.size()), nullptr));
  ASSERT_TRUE(reader.SelectDisk(0));
  std::string walks[80];
  for (int track = 0; track < 80; ++track) walks[track] = Call(reader, Walk(track), {}, nullptr);
  // No cell of cylinders 0 and 39 holds a mark now.
  for (const int cylinder : {0, 39}) {
    const std::size_t entry = 512 + 4 * static_cast<std::size_t>(cylinder);
    const std::size_t start = 512 * static_cast<std::size_t>(bytes[entry] | bytes[entry + 1] << 8);
    const std::size_t size = static_cast<std::size_t>(bytes[entry + 2] | bytes[entry + 3] << 8);
    std::fill(changing.begin() + static_cast<std::ptrdiff_t>(start),
              changing.begin() + static_cast<std::ptrdiff_t>(start + size), 0);
  }
  EXPECT_EQ(Call(reader, Walk(0), {}, nullptr), "walk zero count: ");
  EXPECT_EQ(Call(reader, Walk(79), {}, nullptr), walks[79]);
}

// The data of an HFE track's records is decoded from its cells each time
// its records were dropped: a walk over every track again and again, as
// long-lived readers make, finds the same records, past the bytes of data
// that a disk can hold when they were held again at every decode.
TEST(LookupsTest, AnHfeTrackDecodedAgainAndAgainHoldsItsDataOnce) {
  const Disk disk = LongHfeTracks();
  TempDir dir;
  Session session;
  session.format = "hfe";
  session.images.push_back(dir.Write("long.hfe", *ToHfe(disk)).string());
  // 5,120 bytes of data a track, decoded again at each of the walks: 50
  // times over the 80 tracks pass 16 MiB.
  std::vector<Op> ops;
  for (int pass = 0; pass < 50; ++pass) {
    for (int track = 0; track < 80; ++track) ops.push_back(Walk(track));
  }
  for (const int track : {0, 40, 79}) {
    for (int r = 1; r <= 5; ++r) ops.push_back(Sector(track, r));
  }
  const std::vector<std::string> said = OneReader(session, ops);
  ASSERT_EQ(said.size(), ops.size());
  std::size_t walk = 80;
  while (walk < 50 * 80 && said[walk] == said[walk % 80]) ++walk;
  EXPECT_EQ(walk, 50u * 80) << "walk " << walk << " found other records than the first of it";
  for (std::size_t i = 50 * 80; i < ops.size(); ++i) {
    EXPECT_EQ(said[i], SaidOf(Expected(disk, ops[i]))) << "call " << i;
  }

  // Where the disk holds each record's data, as the first decode of its
  // track left it, after walks that decode tracks again: every track after
  // a walk over all, the track decoded last once all are dropped.
  D88Image held;
  ASSERT_TRUE(held.Open(session.images[0].c_str()));
  ASSERT_TRUE(held.SelectDisk(0));
  const auto held_at = [&](int track) {
    std::vector<std::int64_t> at;
    held.WalkTrack(track, [&](const d88::RecordView& record) {
      at.push_back(record.held());
      return false;
    });
    return at;
  };
  std::vector<std::vector<std::int64_t>> first;
  for (int track = 0; track < 80; ++track) first.push_back(held_at(track));
  for (int track = 0; track < 80; ++track) {
    EXPECT_EQ(held_at(track), first[static_cast<std::size_t>(track)]) << track;
  }
  cut::KeepItemRecords(held);
  EXPECT_EQ(held_at(79), first[79]);

  // Data that the cells no longer hold is not what a decode again finds:
  // under a reader opened from memory, the disk becomes one whose records
  // hold other data, and a lookup that decodes track 0 again reads that.
  Disk other = disk;
  for (SectorRecord& record : other.tracks[0]) {
    if (!record.data.empty()) record.data = Pattern(500 + record.r, 1024);
  }
  const Bytes after = *ToHfe(other);
  Bytes changing = *ToHfe(disk);
  ASSERT_EQ(after.size(), changing.size());
  D88Image reader;
  ASSERT_TRUE(reader.Open(changing.data(), static_cast<std::int64_t>(changing.size()), nullptr));
  ASSERT_TRUE(reader.SelectDisk(0));
  for (int track = 0; track < 80; ++track) Call(reader, Walk(track), {}, nullptr);
  std::copy(after.begin(), after.end(), changing.begin());
  const Op r1 = Sector(0, 1);
  EXPECT_EQ(Call(reader, r1, {}, nullptr), SaidOf(Expected(other, r1)));
}

// An HFE record is where the first cell of its ID mark is in the file:
// each side's cells take their own half of every 512-byte block of the
// cylinder, so the records of two sides whose cells are laid out alike
// lie 256 bytes apart, each in its side's halves, as the tracks do.
TEST(LookupsTest, AnHfeRecordIsWhereItsSidesCellsHoldItsIdMark) {
  const Bytes bytes = *ToHfe(Full2hdDisk());
  D88Image reader;
  ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
  ASSERT_TRUE(reader.SelectDisk(0));
  for (const int cylinder : {0, 1, 40, 76}) {
    SCOPED_TRACE(cylinder);
    const std::size_t entry = 512 + 4 * static_cast<std::size_t>(cylinder);
    const auto start = static_cast<std::int64_t>(512 * (bytes[entry] | bytes[entry + 1] << 8));
    const std::int64_t end = start + 2 * (bytes[entry + 2] | bytes[entry + 3] << 8);
    std::vector<std::int64_t> offsets[2];
    for (int side = 0; side < 2; ++side) {
      reader.WalkTrack(2 * cylinder + side, [&](const d88::RecordView& record) {
        offsets[side].push_back(record.offset());
        return false;
      });
    }
    EXPECT_EQ(reader.TrackOffset(2 * cylinder), start);
    EXPECT_EQ(reader.TrackOffset(2 * cylinder + 1), start + 256);
    ASSERT_EQ(offsets[0].size(), 8u);
    ASSERT_EQ(offsets[1].size(), 8u);
    for (std::size_t i = 0; i < 8; ++i) {
      EXPECT_GT(offsets[0][i], start) << i;
      EXPECT_LT(offsets[1][i], end) << i;
      EXPECT_LT((offsets[0][i] - start) % 512, 256) << i;
      EXPECT_EQ(offsets[1][i], offsets[0][i] + 256) << i;
    }
  }
}

std::string Joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  return text;
}

// Makes every lseek of this process to `offset` fail with EIO from now on,
// as the seek_fault helper does for the whole tool; exits with 77 where
// seccomp filters are refused. Only a child process may call it.
void FailSeeksInChildTo(std::uint32_t offset) {
  if (!FailSeeksTo(offset)) _exit(77);
}

// Runs `body` in a child process and returns what it returned; nothing
// where it found seccomp filters refused.
std::optional<std::string> InChild(const std::function<std::string()>& body) {
  int pipe_ends[2];
  if (pipe(pipe_ends) != 0) {
    ADD_FAILURE() << "no pipe";
    return std::nullopt;
  }
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    const std::string said = body();
    for (std::size_t done = 0; done < said.size();) {
      const ssize_t wrote = write(pipe_ends[1], said.data() + done, said.size() - done);
      if (wrote <= 0) _exit(1);
      done += static_cast<std::size_t>(wrote);
    }
    _exit(0);
  }
  close(pipe_ends[1]);
  std::string said;
  char chunk[4096];
  for (ssize_t got; (got = read(pipe_ends[0], chunk, sizeof chunk)) != 0;) {
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) break;
    said.append(chunk, static_cast<std::size_t>(got));
  }
  close(pipe_ends[0]);
  int status = 0;
  while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) return std::nullopt;
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  return said;
}

// What `ops` say on one reader in a child process in which every lseek to
// `offset` fails.
std::optional<std::string> WithFailingSeek(std::uint32_t offset, const Session& session,
                                           const std::vector<Op>& ops, bool keep_items = false) {
  return InChild([&] {
    FailSeeksInChildTo(offset);
    return Joined(OneReader(session, ops, keep_items));
  });
}

// The first image offset of a record of `track` with R `r` that a reader
// finds: its header's, or its data's.
std::int64_t OffsetOf(const std::string& image, const char* format, int track, int r, bool data) {
  D88Image reader;
  reader.Open(image.c_str(), format);
  reader.SelectDisk(0);
  std::int64_t offset = -1;
  reader.WalkTrack(track, [&](const d88::RecordView& record) {
    if (record.r() != r) return false;
    offset = data ? record.data_offset() : record.offset();
    return true;
  });
  return offset;
}

// The calls of a case, and the first of them that must meet the failure:
// those before it say what they say on a file that reads, and it and every
// one after it say that reading failed. kNever: none meets it.
constexpr int kNever = -1;
struct FailureCase {
  const char* what;
  std::vector<Op> ops;
  int fails_from;
  bool keep_items = false;  // the reader keeps the items' records, as the cut does
};

void ExpectFailures(const Session& session, std::uint32_t offset,
                    const std::vector<FailureCase>& cases) {
  for (const FailureCase& test : cases) {
    SCOPED_TRACE(test.what);
    const std::optional<std::string> failing =
        WithFailingSeek(offset, session, test.ops, test.keep_items);
    if (!failing) GTEST_SKIP() << "seccomp filters are not allowed here";
    const std::vector<std::string> healthy = OneReader(session, test.ops, test.keep_items);
    std::string expected;
    for (std::size_t i = 0; i < healthy.size(); ++i) {
      const bool fails = test.fails_from != kNever && static_cast<int>(i) >= test.fails_from;
      expected += fails ? "...(read failed)\n" : healthy[i] + "\n";
    }
    // A failing call's words before the mark depend on where it failed.
    std::string said;
    std::size_t start = 0;
    for (std::size_t end; (end = failing->find('\n', start)) != std::string::npos;
         start = end + 1) {
      const std::string line = failing->substr(start, end - start);
      const bool failed =
          line.size() >= 14 && line.compare(line.size() - 14, 14, " (read failed)") == 0;
      said += failed ? "...(read failed)\n" : line + "\n";
    }
    EXPECT_EQ(said, expected);
  }
}

// Every walk of track 2 past its second record seeks to the third: the
// second's data is too long for the read window to read through. The third
// record's seek fails.
TEST(LookupsTest, AReadThatFailsHalfWayFailsTheLookupsThatReadThereAndAllAfter) {
  Disk disk;
  disk.tracks[2] = {Record(1, 0, 1, 3, 1, 33000), Record(1, 0, 2, 3, 2, 65535), On(2, 3, 3),
                    On(2, 4, 4)};
  disk.tracks[6] = {On(6, 1, 5), On(6, 2, 6)};
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("far.d88", Build({disk})).string());
  const std::int64_t third = OffsetOf(session.images[0], nullptr, 2, 3, false);
  ASSERT_GT(third, 0);
  ExpectFailures(
      session, static_cast<std::uint32_t>(third),
      {
          {"lookups before the failure, then one past it, then one the index holds",
           {Sector(2, 1), Sector(2, 2), Sector(2, 1), Sector(2, 3), Sector(2, 1), Sector(2, 2),
            Sectors(2, 1, 2048)},
           3},
          {"an ID that the track does not hold", {Sector(2, 9), Sector(2, 1)}, 0},
          {"a whole walk", {Walk(2), Sector(2, 1), Walk(2), Sector(2, 9)}, 0},
          {"a walk that stops before the failure, then one past it",
           {Walk(2, 2), Sector(2, 2), Sector(2, 4), Sector(2, 2)},
           2},
          {"another track first", {Sector(6, 1), Sector(2, 1), Sector(2, 4), Sector(6, 2)}, 2},
          {"track IDs", {Ids(2, 64), Sector(2, 1)}, 0},
      });
  // A walk that meets the failure ends so, not as if the file ended there.
  const std::optional<std::string> said =
      WithFailingSeek(static_cast<std::uint32_t>(third), session, {Sector(2, 1), Walk(2)});
  if (!said) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_NE(said->find("walk read failed: "), std::string::npos) << *said;
}

// An HFE track is decoded when a walk first asks for it: when reading its
// cylinder fails, the walk fails, and nothing of its cells is noted.
TEST(LookupsTest, AnHfeTrackWhoseCellsFailToReadNotesNothingOfThem) {
  const Bytes bytes = *ToHfe(Full2hdDisk());
  TempDir dir;
  Session session;
  session.format = "hfe";
  session.images.push_back(dir.Write("disk.hfe", bytes).string());
  const std::size_t entry = 512 + 4 * 5;
  const auto start = static_cast<std::uint32_t>(512 * (bytes[entry] | bytes[entry + 1] << 8));
  const std::optional<std::string> said = InChild([&] {
    FailSeeksInChildTo(start);
    D88Image reader;
    if (!reader.Open(session.images[0].c_str(), "hfe") || !reader.SelectDisk(0))
      return std::string();
    const std::string before = NotesOf(reader);
    const std::string walk = Call(reader, Walk(10), {}, nullptr);
    return walk + "\n" + (NotesOf(reader) == before ? "no note" : NotesOf(reader));
  });
  if (!said) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(*said, "walk read failed:  (read failed)\nno note");
}

// Track 2 starts inside the read window that opening the image fills and
// runs on far past it, with R 1 to 3 last: its walks read straight on and
// never seek but to its start, whose seek fails.
TEST(LookupsTest, ALookupThatNeedNotWalkTheTrackAgainIsUnharmed) {
  Disk disk;
  std::vector<SectorRecord> records(3000);
  for (SectorRecord& record : records) {
    record.c = 0xff;
    record.data = Bytes(20, 0xe5);
  }
  for (int r = 1; r <= 3; ++r) records.push_back(On(2, r, r));
  disk.tracks[2] = records;
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("long.d88", Build({disk})).string());
  const std::int64_t start = OffsetOf(session.images[0], nullptr, 2, 0, false);
  ASSERT_EQ(start, 688);
  ExpectFailures(session, static_cast<std::uint32_t>(start),
                 {
                     {"lookups further on", {Sector(2, 1), Sector(2, 2), Sector(2, 3)}, kNever},
                     {"a lookup of a record passed on the way",
                      {Sector(2, 2), Sector(2, 1), Sectors(2, 1, 3072)},
                      kNever},
                     {"lookups after a whole walk, as the report makes them",
                      {Walk(2), Sector(2, 3), Sectors(2, 1, 3072), Sector(2, 9)},
                      kNever},
                     {"a lookup of a record walked before, where the failure is",
                      {Sector(2, 3), SectorId(2, 0xff, 0, 0, 0), Sector(2, 1)},
                      kNever},
                 });
}

// Track 2 is read from the window that opening the image fills; its walk
// again, once another long track dropped its records, seeks to its start,
// which fails. A lookup of an item's sector that a walk passed needs no
// walk again when the reader keeps the items' records; one that no walk
// passed yet, or of any other ID, walks again. Records that a walk read
// ahead but did not pass are not kept.
TEST(LookupsTest, AKeptItemRecordIsFoundWithoutAWalkAgain) {
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("long.d88", Build({LongTracks(30000)})).string());
  const std::int64_t start = OffsetOf(session.images[0], nullptr, 2, 0, false);
  ASSERT_EQ(start, 688);
  const std::vector<Op> whole = {Sector(2, 9), Sector(6, 4), Sector(2, 2),
                                 Sector(2, 3), Sector(2, 8), Sector(2, 1)};
  const std::vector<Op> part = {Sector(2, 1), Sector(6, 4), Sector(2, 1), Sector(2, 2)};
  ExpectFailures(session, static_cast<std::uint32_t>(start),
                 {
                     {"track 2 walked whole, the items' records kept", whole, 4, true},
                     {"track 2 walked whole, nothing kept", whole, 2, false},
                     {"track 2 walked to R 1, the items' records kept", part, 3, true},
                 });
}

// A lookup of track 20's R 1 reads R 2's header too, ahead, from the bytes
// in memory; once the walks have read track 40, those bytes are gone, and
// a lookup of R 2 reads its header from the file, as a walk that had gone
// no further than R 1 would. That read fails.
TEST(LookupsTest, ARecordReadAheadIsReadAgainWhenAWalkPassesIt) {
  Disk disk;
  for (int track = 0; track < 46; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("many.d88", Build({disk})).string());
  const std::int64_t r2 = OffsetOf(session.images[0], nullptr, 20, 2, false);
  ASSERT_GT(r2, 0);
  ExpectFailures(
      session, static_cast<std::uint32_t>(r2),
      {
          {"back to a record read ahead",
           {Sector(20, 1), Sector(40, 1), Sector(20, 2), Sector(20, 3), Sector(20, 8)},
           2},
          {"a walk back over the records read ahead",
           {Sector(20, 1), Sector(40, 1), Walk(20), Sector(20, 1)},
           2},
          {"a walk that stopped at R 1, on again", {Walk(20, 1), Sector(40, 1), Walk(20)}, 2},
          // Reading R 1's data again brings R 2's header back
          // into memory, for the walk to read from there.
          {"back to a record read ahead, after its track's data",
           {Sector(20, 1), Sector(40, 1), Sector(20, 1), Walk(20, 1), Sector(20, 2)},
           kNever},
      });
}

// Track 20 ends at a sector count of 0 after R 3, and the walk that stops
// at R 3 reads that end ahead; once track 40 moved the bytes in memory on,
// a walk past R 3 reads the end's header from the file, as a walk of one
// record at a time would. That read fails. A walk that met the end before
// and stops at R 3 leaves it met: nothing is read again.
TEST(LookupsTest, AnEndReadAheadIsReadAgainWhenAWalkMeetsIt) {
  Disk disk;
  for (int track = 0; track < 46; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  SectorRecord end = Record(9, 9, 9, 0, 3);
  end.sector_count = 0;
  disk.tracks[20] = Track(20, 3, 3, 1024, 20);
  disk.tracks[20].push_back(end);
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("ends.d88", Build({disk})).string());
  const std::int64_t r3_data = OffsetOf(session.images[0], nullptr, 20, 3, true);
  ASSERT_GT(r3_data, 0);
  ExpectFailures(
      session, static_cast<std::uint32_t>(r3_data + 1024),
      {
          {"a walk past the last record", {Walk(20, 3), Sector(40, 1), Sector(20, 9)}, 2},
          {"a walk that stops at the last record, the end met before",
           {Walk(20), Sector(40, 1), Walk(20, 3), Sector(20, 9)},
           kNever},
      });
}

// A walk reads records ahead, and one that stops keeps nothing of those
// past where it stopped: once the track is dropped, a lookup of one of
// them walks again and finds what the bytes say then, though it is an
// item's sector.
TEST(LookupsTest, AWalkThatStopsKeepsNothingPastWhereItStopped) {
  Disk disk;
  for (const int track : {2, 6}) {
    std::vector<SectorRecord> records = {On(track, 1, track), On(track, 2, track + 1)};
    for (int i = 0; i < 30000; ++i) records.push_back(Record(0xff, 0, i % 7, 0, i, 0));
    disk.tracks[track] = records;
  }
  Bytes bytes = Build({disk});
  D88Image reader;
  ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
  cut::KeepItemRecords(reader);
  ASSERT_TRUE(reader.SelectDisk(0));
  int visits = 0;
  reader.WalkTrack(2, [&](const d88::RecordView&) { return ++visits == 1; });
  Bytes dest(1024);
  // Track 6 walked whole drops track 2's records.
  ASSERT_EQ(reader.ReadSector(6, 3, 0, 4, 3, dest.data(), 1024), 0);
  // Track 2's R 2 now carries R 9's ID.
  bytes[static_cast<std::size_t>(GetLe32(bytes, TrackEntry(2))) + 16 + 1024 + 2] = 9;
  EXPECT_EQ(reader.ReadSector(2, 1, 0, 2, 3, dest.data(), 1024), 0);
  EXPECT_EQ(reader.ReadSector(2, 1, 0, 9, 3, dest.data(), 1024), 1024);
}

// A walk by runs gives a track's records in runs that follow on from the
// first record to the last, each once, as the walk of one record at a time
// visits them; stopped after a record inside a run, it ends as that walk
// stopped there ends, and a lookup past it walks on from there.
TEST(LookupsTest, AWalkByRunsGivesEveryRecordOnceInOrderAndStopsWhereAsked) {
  Disk disk;
  std::vector<SectorRecord> records;
  // More records than the bytes in memory hold at once.
  for (int i = 0; i < 3000; ++i) records.push_back(Record(1, 0, i % 200, 0, i, 40));
  records.push_back(On(2, 201, 7));
  disk.tracks[2] = records;
  TempDir dir;
  // From a file, read a window of bytes at a time.
  const std::string image = dir.Write("long.d88", Build({disk})).string();
  D88Image reader;
  ASSERT_TRUE(reader.Open(image.c_str()));
  ASSERT_TRUE(reader.SelectDisk(0));
  std::vector<std::uint32_t> one_at_a_time;
  ASSERT_EQ(reader.WalkTrack(2,
                             [&](const d88::RecordView& record) {
                               one_at_a_time.push_back(record.PackedId());
                               return false;
                             }),
            d88::WalkEnd::kSectorCount);
  ASSERT_EQ(one_at_a_time.size(), records.size());
  for (const bool fresh : {true, false}) {
    SCOPED_TRACE(fresh ? "a fresh reader" : "the track walked before");
    D88Image other;
    D88Image& walker = fresh ? other : reader;
    ASSERT_TRUE(walker.Open(image.c_str()));
    ASSERT_TRUE(walker.SelectDisk(0));
    if (!fresh) walker.WalkTrack(2, [](const d88::RecordView&) { return false; });
    std::vector<std::uint32_t> by_runs;
    int runs = 0;
    const d88::WalkEnd end =
        walker.WalkRuns(2, [&](const d88::TrackRecords& walked, int from, int to) {
          EXPECT_EQ(from, static_cast<int>(by_runs.size()));
          EXPECT_LT(from, to);
          for (int i = from; i < to; ++i) by_runs.push_back(walked.View(i).PackedId());
          ++runs;
          return -1;
        });
    EXPECT_EQ(end, d88::WalkEnd::kSectorCount);
    EXPECT_EQ(by_runs, one_at_a_time);
    // A fresh walk gives the records as each window holds them; a walk
    // again, all that were walked.
    EXPECT_EQ(runs > 1, fresh);
  }
  // Stopped after record 1,234, inside a run: a lookup of the last record
  // walks on from record 1,235 and finds it.
  D88Image stopped;
  ASSERT_TRUE(stopped.Open(image.c_str()));
  ASSERT_TRUE(stopped.SelectDisk(0));
  int seen = 0;
  EXPECT_EQ(stopped.WalkRuns(2,
                             [&](const d88::TrackRecords&, int from, int to) {
                               seen = to;
                               return from <= 1234 && 1234 < to - 1 ? 1234 : -1;
                             }),
            d88::WalkEnd::kStopped);
  EXPECT_GT(seen, 1235);
  Bytes dest(1024);
  EXPECT_EQ(stopped.ReadSector(2, 1, 0, 201, 3, dest.data(), 1024), 1024);
  EXPECT_EQ(dest, Pattern(7, 1024));
}

// A reader with no disk selected, never opened or closed since, holds no
// note of a disk.
TEST(LookupsTest, AReaderWithNoDiskSelectedNotesNothing) {
  D88Image reader;
  EXPECT_TRUE(reader.DiskNotes().empty());
  Disk disk;
  disk.tracks[6] = {On(6, 1, 1), On(6, 2, 2)};
  Bytes bytes = Build({disk});
  PutLe32(bytes, TrackEntry(7), GetLe32(bytes, TrackEntry(6)) + 1040);
  TempDir dir;
  ASSERT_TRUE(reader.Open(dir.Write("inside.d88", bytes).string().c_str()));
  ASSERT_TRUE(reader.SelectDisk(0));
  reader.WalkTrack(6, [](const d88::RecordView&) { return false; });
  reader.WalkTrack(7, [](const d88::RecordView&) { return false; });
  EXPECT_EQ(reader.DiskNotes().size(), 1u);
  ASSERT_TRUE(reader.Open(nullptr));
  EXPECT_TRUE(reader.DiskNotes().empty());
}

// Track 2 is two records of 65,535 bytes, and its walk ends at a sector
// count of 0 right where a lookup of its second record stopped, reading
// straight on to there; track 3 starts there. Once a walk has met that end,
// no lookup on track 2 reads there again, though the read window is then
// back at the track's start and reading there would seek: only the seek to
// track 3 meets the failure there.
TEST(LookupsTest, AnEndMetWhereTheLastWalkStoppedIsNotReadAgain) {
  Disk disk;
  SectorRecord end = Record(9, 9, 9, 0, 3);
  end.sector_count = 0;
  disk.tracks[2] = {Record(1, 0, 1, 3, 1, 65535), Record(1, 0, 2, 3, 2, 65535), end};
  Bytes bytes = Build({disk});
  const std::int32_t at_end = GetLe32(bytes, TrackEntry(2)) + 2 * (16 + 65535);
  PutLe32(bytes, TrackEntry(3), at_end);
  TempDir dir;
  Session session;
  session.images.push_back(dir.Write("ends.d88", bytes).string());
  ExpectFailures(session, static_cast<std::uint32_t>(at_end),
                 {
                     {"lookups on track 2 past its end and back, then track 3",
                      {Sector(2, 1), Sector(2, 2), Sector(2, 9), Sector(2, 1), Sector(2, 9),
                       Sector(2, 1), Sector(3, 1)},
                      6},
                 });
}

// A decoded disk's records are in memory, but their data is read from the
// file: a failed read of it fails the lookups after it, those the index
// holds included.
TEST(LookupsTest, ADecodedDiskWhoseDataFailsToReadFindsNothingAfter) {
  TempDir dir;
  const std::optional<Bytes> bytes = ToFdd(Full2hdDisk());
  ASSERT_TRUE(bytes);
  Session session;
  session.format = "fdd";
  session.last_sector = 8;
  session.images.push_back(dir.Write("disk.fdd", *bytes).string());
  const std::int64_t data = OffsetOf(session.images[0], "fdd", 64, 1, true);
  ASSERT_GT(data, 0);
  ExpectFailures(session, static_cast<std::uint32_t>(data),
                 {
                     {"the same run twice", {Sectors(64, 1, 2048), Sectors(64, 1, 2048)}, 0},
                     {"a lookup found before, after a failed one",
                      {Sector(64, 2), Sector(64, 1), Sector(64, 2), Sectors(64, 2, 1024)},
                      1},
                 });
}

// Opening an image reads its first disk's header, and selecting that disk
// then reads nothing again: it is selected, and a track that the same read
// holds is read, when the file can no longer be read from its start.
TEST(LookupsTest, TheFirstDiskIsSelectedFromWhatOpeningItRead) {
  TempDir dir;
  const Disk disk = SampleDisk();
  const std::string image = dir.Write("sample.d88", Build({disk})).string();
  const std::optional<std::string> said = InChild([&] {
    D88Image reader;
    if (!reader.Open(image.c_str())) return std::string("not opened");
    FailSeeksInChildTo(0);
    const std::string selected = Call(reader, Select(0), {}, nullptr);
    return selected + "\n" + Call(reader, Sector(2, 1), {}, nullptr);
  });
  if (!said) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(*said, "selected\n" + SaidOf(Expected(disk, Sector(2, 1))));
}
#endif

// A disk of a format that decodes its data (HFE's cells, a packed or
// compressed TD0) selected again holds its data afresh: an item's record
// kept from the first selection reads the same bytes as it did then, not
// what the disk, begun again, does not hold yet.
TEST(LookupsTest, AKeptRecordOfADecodedDiskSelectedAgainReadsItsData) {
  const Disk disk = Full2hdDisk();
  Td0Options packed;
  packed.packed = true;
  Td0Options lzss;
  lzss.compression = Td0Compression::kLzss;
  const struct {
    const char* name;
    std::optional<Bytes> bytes;
  } images[] = {
      {"td0 packed", ToTd0(disk, packed)}, {"td0 lzss", ToTd0(disk, lzss)}, {"hfe", ToHfe(disk)}};
  int track = -1, c = 0, h = 0, r = 0, n = 0;
  cut::ForEachItemSector([&](int t, int ic, int ih, int ir, int in) {
    if (track < 0) track = t, c = ic, h = ih, r = ir, n = in;
  });
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    ASSERT_TRUE(image.bytes.has_value());
    D88Image reader;
    ASSERT_TRUE(
        reader.Open(image.bytes->data(), static_cast<std::int64_t>(image.bytes->size()), nullptr));
    cut::KeepItemRecords(reader);
    ASSERT_TRUE(reader.SelectDisk(0));
    Bytes first(1024);
    ASSERT_EQ(reader.ReadSector(track, c, h, r, n, first.data(), 1024), 1024);
    ASSERT_TRUE(reader.SelectDisk(0));
    Bytes again(1024);
    EXPECT_EQ(reader.ReadSector(track, c, h, r, n, again.data(), 1024), 1024);
    EXPECT_EQ(again, first);
  }
}

// The kinds and tracks of a reader's notes once it has walked every track.
std::vector<std::string> NotesAfterEveryWalk(D88Image& reader) {
  for (int track = 0; track < d88::kTrackCount; ++track) {
    reader.WalkTrack(track, [](const d88::RecordView&) { return false; });
  }
  std::vector<std::string> notes;
  for (const d88::Note& note : reader.DiskNotes()) {
    notes.push_back(std::string(note.kind) + " " + std::to_string(note.track));
  }
  return notes;
}

// An HFE track that a lookup found, in its first selection, to hold no
// record of an item's ID is, selected again, decoded afresh when it is
// walked: it notes what its cells hold wrong as its first decode did.
TEST(LookupsTest, AnHfeDiskSelectedAgainNotesEveryTrackItDecodes) {
  int track = -1, c = 0, h = 0, r = 0, n = 0;
  cut::ForEachItemSector([&](int t, int ic, int ih, int ir, int in) {
    if (track < 0) track = t, c = ic, h = ih, r = ir, n = in;
  });
  Disk disk = Full2hdDisk();
  std::vector<SectorRecord>& records = disk.tracks[track];
  records.erase(std::remove_if(records.begin(), records.end(),
                               [&](const SectorRecord& record) { return record.r == r; }),
                records.end());
  HfeOptions options;
  options.cut_cylinder = track / 2;
  const std::optional<Bytes> bytes = ToHfe(disk, options);
  ASSERT_TRUE(bytes.has_value());
  const auto size = static_cast<std::int64_t>(bytes->size());

  D88Image fresh;
  ASSERT_TRUE(fresh.Open(bytes->data(), size, nullptr));
  cut::KeepItemRecords(fresh);
  ASSERT_TRUE(fresh.SelectDisk(0));
  const std::vector<std::string> expected = NotesAfterEveryWalk(fresh);
  ASSERT_NE(std::find(expected.begin(), expected.end(), "field_cut_short " + std::to_string(track)),
            expected.end());

  D88Image again;
  ASSERT_TRUE(again.Open(bytes->data(), size, nullptr));
  cut::KeepItemRecords(again);
  ASSERT_TRUE(again.SelectDisk(0));
  Bytes dest(1024);
  EXPECT_EQ(again.ReadSector(track, c, h, r, n, dest.data(), 1024), 0);
  ASSERT_TRUE(again.SelectDisk(0));
  EXPECT_EQ(again.ReadSector(track, c, h, r, n, dest.data(), 1024), 0);
  EXPECT_EQ(NotesAfterEveryWalk(again), expected);
}

// A TD0's records give their track's sector count, as a read of the whole
// file gives it, whether or not the reader has read the file to its end
// when they are found.
TEST(LookupsTest, ATd0RecordFoundBeforeTheFileIsReadThroughStatesItsTracksCount) {
  int track = -1, c = 0, h = 0, r = 0, n = 0;
  cut::ForEachItemSector([&](int t, int ic, int ih, int ir, int in) {
    if (track < 0) track = t, c = ic, h = ih, r = ir, n = in;
  });
  const std::optional<Bytes> bytes = ToTd0(Full2hdDisk());
  ASSERT_TRUE(bytes.has_value());
  for (const bool read_through : {true, false}) {
    SCOPED_TRACE(read_through ? "read through first" : "found first");
    D88Image reader;
    ASSERT_TRUE(reader.Open(bytes->data(), static_cast<std::int64_t>(bytes->size()), nullptr));
    ASSERT_TRUE(reader.SelectDisk(0));
    if (read_through) reader.MediaType();
    d88::SectorRecord found[1];
    d88::RunOutcome run;
    run.records = found;
    run.record_capacity = 1;
    Bytes dest(1024);
    reader.ReadSectors(track, c, h, r, n, dest.data(), 1024, &run);
    ASSERT_EQ(run.record_count, 1);
    EXPECT_EQ(found[0].sector_count, 8);
  }
}

// A TD0 track in two track records, track 3's between them: every record
// of it states the track's whole count of four, as its D88 twin's do,
// whether a walk or a run finds it before the file is read through or
// after.
TEST(LookupsTest, ATd0TrackInTwoTrackRecordsStatesItsWholeCountHoweverFarTheFileIsRead) {
  Disk first;
  first.tracks[2] = {On(2, 1, 1), On(2, 2, 2)};
  first.tracks[3] = {On(3, 1, 3)};
  Disk second;
  second.tracks[2] = {On(2, 3, 4), On(2, 4, 5)};
  for (const auto& [what, compression] : kTd0Kinds) {
    SCOPED_TRACE(what);
    const Bytes bytes = Td0OfParts({first, second}, compression);
    for (const std::string done_first : {"read through", "run", "walk"}) {
      SCOPED_TRACE(done_first + " first");
      D88Image reader;
      ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), "td0"));
      ASSERT_TRUE(reader.SelectDisk(0));
      if (done_first == "read through") reader.MediaType();
      std::vector<int> walked;
      if (done_first == "walk") {
        reader.WalkTrack(2, [&](const d88::RecordView& record) {
          walked.push_back(record.sector_count());
          return false;
        });
        EXPECT_EQ(walked, std::vector<int>(4, 4));
      }
      d88::SectorRecord found[2];
      d88::RunOutcome run;
      run.records = found;
      run.record_capacity = 2;
      Bytes dest(2048);
      ASSERT_EQ(reader.ReadSectors(2, 1, 0, 1, 3, dest.data(), 2048, &run), 2048);
      ASSERT_EQ(run.record_count, 2);
      EXPECT_EQ(found[0].sector_count, 4);
      EXPECT_EQ(found[1].sector_count, 4);
      std::vector<int> counts;
      reader.WalkTrack(2, [&](const d88::RecordView& record) {
        counts.push_back(record.sector_count());
        return false;
      });
      EXPECT_EQ(counts, std::vector<int>(4, 4));
    }
  }
}

// A compressed TD0 whose item's record lies only in the second track record
// of its track, another track's record between them: selected again, the
// lookup of the item, answered from the record kept of the first selection
// before the disk holds that far again, reads the item's own bytes.
TEST(LookupsTest, AKeptTd0RecordOfALaterTrackRecordReadsItsDataWhenSelectedAgain) {
  int track = -1, c = 0, h = 0, r = 0, n = 0;
  cut::ForEachItemSector([&](int t, int ic, int ih, int ir, int in) {
    if (track < 0) track = t, c = ic, h = ih, r = ir, n = in;
  });
  ASSERT_GE(track, 0);
  ASSERT_LT(track, 100);
  // Tracks of data that compresses well between: the item's record is held
  // far past the file's size.
  Disk first;
  first.tracks[track] = {Record(c, h, r == 0x77 ? 0x78 : 0x77, n, 1)};
  for (int other = 100; other < 140; ++other) {
    for (int s = 1; s <= 8; ++s) {
      SectorRecord zeros = On(other, s, 0);
      std::fill(zeros.data.begin(), zeros.data.end(), 0);
      first.tracks[other].push_back(zeros);
    }
  }
  Disk second;
  second.tracks[track] = {Record(c, h, r, n, 2)};
  const Bytes expected = Pattern(2, 128 << n);
  for (const Td0Compression compression : {Td0Compression::kLzw, Td0Compression::kLzss}) {
    SCOPED_TRACE(compression == Td0Compression::kLzw ? "LZW" : "LZSS");
    const Bytes bytes = Td0OfParts({first, second}, compression);
    ASSERT_LT(bytes.size(), std::size_t{40} * 8 * 1024);
    D88Image reader;
    ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), "td0"));
    cut::KeepItemRecords(reader);
    for (const char* selection : {"first selection", "selected again"}) {
      SCOPED_TRACE(selection);
      ASSERT_TRUE(reader.SelectDisk(0));
      Bytes dest(expected.size());
      EXPECT_EQ(reader.ReadSector(track, c, h, r, n, dest.data(), static_cast<int>(dest.size())),
                static_cast<int>(expected.size()));
      EXPECT_EQ(dest, expected);
    }
  }
}

// An HFE's notes are those of the tracks decoded, in one order whatever
// order the walks decoded them in: a reader whose walks went from track 7
// down, then asked for the media type (which walks every track), notes as
// one that asked for the media type alone.
TEST(LookupsTest, AnHfesNotesComeInOneOrderWhateverOrderItsTracksWereDecodedIn) {
  HfeOptions options;
  options.cut_cylinder = 3;
  const std::optional<Bytes> bytes = ToHfe(Full2hdDisk(), options);
  ASSERT_TRUE(bytes.has_value());
  const auto size = static_cast<std::int64_t>(bytes->size());
  D88Image plain;
  ASSERT_TRUE(plain.Open(bytes->data(), size, nullptr));
  ASSERT_TRUE(plain.SelectDisk(0));
  plain.MediaType();
  const std::string expected = NotesOf(plain);
  ASSERT_NE(expected.find("field_cut_short 6 "), std::string::npos) << expected;
  ASSERT_NE(expected.find("field_cut_short 7 "), std::string::npos) << expected;
  D88Image backwards;
  ASSERT_TRUE(backwards.Open(bytes->data(), size, nullptr));
  ASSERT_TRUE(backwards.SelectDisk(0));
  for (int track = 7; track >= 0; --track) Call(backwards, Walk(track), {}, nullptr);
  backwards.MediaType();
  EXPECT_EQ(NotesOf(backwards), expected);
  // That order is the tracks', the disk's own notes first.
  std::vector<int> tracks;
  for (const d88::Note& note : backwards.DiskNotes()) tracks.push_back(note.track);
  EXPECT_TRUE(std::is_sorted(tracks.begin(), tracks.end()));
}

// The disk that the order test reads in every format that reads as walks
// ask: the 2HD disk, with a deleted record, a CRC error, an ID of no data,
// an FM track, a duplicate ID, a record of another track's ID and one of
// another size.
Disk OrderDisk() {
  Disk disk = Full2hdDisk();
  // Cylinders 0 to 34 hold every item; the tracks of no item or odd record
  // hold data that compresses well, so that a compressed TD0 decodes fast.
  disk.tracks.erase(disk.tracks.lower_bound(70), disk.tracks.end());
  for (auto& [track, records] : disk.tracks) {
    if (track <= 12 || (track >= 63 && track <= 67)) continue;
    for (SectorRecord& record : records) {
      const Bytes period = Pattern(track * 100 + record.r, 16);
      for (std::size_t i = 0; i < record.data.size(); ++i) record.data[i] = period[i % 16];
    }
  }
  disk.tracks[3][2].unread[1] = 0x10;
  disk.tracks[5][4].unread[2] = 0xb0;
  SectorRecord& no_data = disk.tracks[9][6];
  no_data.data.clear();
  no_data.unread[2] = 0xf0;
  disk.tracks[8].clear();
  for (int r = 1; r <= 4; ++r) {
    disk.tracks[8].push_back(Record(4, 0, r, 1, 800 + r));
    disk.tracks[8].back().unread[0] = 0x40;
  }
  disk.tracks[6][7] = On(6, 4, 77);
  disk.tracks[10][7] = Record(5, 1, 1, 3, 78);
  disk.tracks[12][7] = Record(6, 0, 8, 1, 79);
  return disk;
}

// One question that the order test asks a reader.
struct Question {
  enum Kind {
    kSector,
    kRun,
    kWalk,
    kIds,
    kOffset,
    kReadable,
    kMedia,
    kNotes,
    kCount,
    kSizeCodes
  } kind = kSector;
  int track = 0;
  int c = 0, h = 0, r = 0, n = 0;
  // kSector: the most bytes; kRun: the run's length; kWalk: the records
  // after which the visitor stops, 0 for none; kIds: the capacity.
  int size = 0;
  // kRun: 0 no outcome, 1 an outcome, 2 an outcome with records, 3 that
  // with a null destination.
  int outcome = 0;
};

std::string Text(const Question& q) {
  const std::string id = std::to_string(q.track) + ", " + std::to_string(q.c) + "/" +
                         std::to_string(q.h) + "/" + std::to_string(q.r) + "/" +
                         std::to_string(q.n);
  switch (q.kind) {
    case Question::kSector:
      return "ReadSector(" + id + ", max " + std::to_string(q.size) + ")";
    case Question::kRun: {
      static const char* const kOutcomes[] = {"no outcome", "outcome", "outcome+records",
                                              "null dest, outcome+records"};
      return "ReadSectors(" + id + ", length " + std::to_string(q.size) + ", " +
             kOutcomes[q.outcome] + ")";
    }
    case Question::kWalk:
      return "WalkTrack(" + std::to_string(q.track) + ", stop after " + std::to_string(q.size) +
             ")";
    case Question::kIds:
      return "ReadTrackIds(" + std::to_string(q.track) + ", " + std::to_string(q.size) + ")";
    case Question::kOffset:
      return "TrackOffset(" + std::to_string(q.track) + ")";
    case Question::kReadable:
      return "TrackReadable(" + std::to_string(q.track) + ")";
    case Question::kMedia:
      return "MediaType()";
    case Question::kNotes:
      return "DiskNotes()";
    case Question::kCount:
      return "cut::CountItems";
    case Question::kSizeCodes:
      return "cut::DiskSizeCodes";
  }
  return "?";
}

std::string Fields(int c, int h, int r, int n, int count, int status, int deleted, int density,
                   int data_size) {
  return std::to_string(c) + "," + std::to_string(h) + "," + std::to_string(r) + "," +
         std::to_string(n) + " count " + std::to_string(count) + " status " +
         std::to_string(status) + " deleted " + std::to_string(deleted) + " density " +
         std::to_string(density) + " size " + std::to_string(data_size);
}

std::vector<std::string> NoteLines(D88Image& reader) {
  std::vector<std::string> lines;
  for (const d88::Note& note : reader.DiskNotes()) {
    lines.push_back(std::string(note.kind) + " " + std::to_string(note.track) + " " +
                    std::to_string(note.records) + ": " + note.text);
  }
  return lines;
}

// What the reader answers, every field of it; a walk's answer holds the
// data that ReadSector finds of each ID it passed.
std::string Ask(D88Image& reader, const Question& q) {
  static unsigned char dest[70000];
  std::string said;
  switch (q.kind) {
    case Question::kSector: {
      const int got = reader.ReadSector(q.track, q.c, q.h, q.r, q.n, dest, q.size);
      said = std::to_string(got) + " bytes " + Hash(dest, got);
      break;
    }
    case Question::kRun: {
      d88::SectorRecord records[8];
      d88::RunOutcome run;
      if (q.outcome >= 2) {
        run.records = records;
        run.record_capacity = 8;
      }
      unsigned char* to = q.outcome == 3 ? nullptr : dest;
      const int done = reader.ReadSectors(q.track, q.c, q.h, q.r, q.n, to, q.size,
                                          q.outcome == 0 ? nullptr : &run);
      said = std::to_string(done);
      if (to != nullptr) said += " bytes " + Hash(dest, done + run.short_bytes);
      if (q.outcome != 0) {
        said += std::string(run.stopped ? " stopped" : "") + (run.missing ? " missing" : "") +
                " at " + std::to_string(run.track) + " " + std::to_string(run.c) + "/" +
                std::to_string(run.h) + "/" + std::to_string(run.r) + "/" + std::to_string(run.n) +
                " short " + std::to_string(run.short_bytes);
      }
      for (int i = 0; i < run.record_count; ++i) {
        const d88::SectorRecord& s = records[i];
        said += "; " + Fields(s.c, s.h, s.r, s.n, s.sector_count, s.status, s.deleted, s.density,
                              s.data_size);
      }
      break;
    }
    case Question::kWalk: {
      int visits = 0;
      std::vector<std::uint32_t> ids;
      const d88::WalkEnd end = reader.WalkTrack(q.track, [&](const d88::RecordView& v) {
        said += Fields(v.c(), v.h(), v.r(), v.n(), v.sector_count(), v.status(), v.deleted(),
                       v.density(), v.data_size()) +
                "; ";
        if (std::find(ids.begin(), ids.end(), v.PackedId()) == ids.end()) {
          ids.push_back(v.PackedId());
        }
        return ++visits == q.size;
      });
      said = std::string(EndName(end)) + ": " + said;
      for (const std::uint32_t id : ids) {
        const int got = reader.ReadSector(
            q.track, static_cast<int>(id & 0xff), static_cast<int>(id >> 8 & 0xff),
            static_cast<int>(id >> 16 & 0xff), static_cast<int>(id >> 24), dest, 65535);
        said += " data " + std::to_string(got) + " " + Hash(dest, got);
      }
      break;
    }
    case Question::kIds: {
      const int got = reader.ReadTrackIds(q.track, dest, q.size);
      said = std::to_string(got) + " " + Hash(dest, got);
      break;
    }
    case Question::kOffset:
      said = std::to_string(reader.TrackOffset(q.track));
      break;
    case Question::kReadable:
      said = reader.TrackReadable(q.track) ? "readable" : "not readable";
      break;
    case Question::kMedia:
      said = std::to_string(reader.MediaType());
      break;
    case Question::kNotes:
      for (const std::string& line : NoteLines(reader)) said += line + "\n";
      break;
    case Question::kCount: {
      const cut::ItemCounts counts = cut::CountItems(reader);
      said = cut::CountsText(counts) + " of " + std::to_string(counts.items);
      // The count reads the items' runs over their own sectors.
      reader.SetSectorRange(1, 8);
      break;
    }
    case Question::kSizeCodes:
      said = cut::DiskSizeCodes(reader).to_string();
      break;
  }
  return said + (reader.ReadFailed() ? " (read failed)" : "");
}

std::string KeyOf(const Question& q) { return std::to_string(q.kind) + " " + Text(q); }

// True when `part` is `whole` with some lines left out.
std::string Steps(const std::vector<std::string>& calls) {
  std::string text;
  for (const std::string& call : calls) text += (text.empty() ? "" : ", ") + call;
  return text;
}

bool Within(const std::vector<std::string>& part, const std::vector<std::string>& whole) {
  std::size_t at = 0;
  for (const std::string& line : part) {
    while (at < whole.size() && whole[at] != line) ++at;
    if (at == whole.size()) return false;
    ++at;
  }
  return true;
}

// Every question of the order test: the item sectors and others, runs from
// each, walks, track IDs, offsets and readability of every track.
std::vector<Question> OrderQuestions() {
  std::vector<Question> ids;
  const auto id = [&](int track, int c, int h, int r, int n) {
    Question q;
    q.track = track;
    q.c = c, q.h = h, q.r = r, q.n = n;
    for (const Question& seen : ids) {
      if (seen.track == track && seen.c == c && seen.h == h && seen.r == r && seen.n == n) return;
    }
    ids.push_back(q);
  };
  cut::ForEachItemSector(id);
  // The odd records of OrderDisk, IDs no track holds, and sectors of the
  // far end of the tracks and of the odd variants' tracks.
  id(3, 1, 1, 3, 3);
  id(5, 2, 1, 5, 3);
  id(9, 4, 1, 7, 3);
  id(8, 4, 0, 1, 1);
  id(8, 4, 0, 4, 1);
  id(8, 4, 0, 1, 3);
  id(6, 3, 0, 8, 3);
  id(10, 5, 1, 1, 3);
  id(11, 5, 1, 1, 3);
  id(12, 6, 0, 8, 1);
  id(12, 6, 0, 8, 3);
  id(40, 20, 0, 1, 3);
  id(2, 1, 0, 9, 3);
  id(2, 1, 1, 1, 3);
  id(2, 1, 0, 7, 3);
  id(64, 32, 0, 6, 3);
  id(64, 32, 0, 8, 3);
  id(65, 32, 1, 7, 3);
  id(69, 34, 1, 8, 3);
  id(70, 35, 0, 1, 3);
  id(160, 80, 0, 1, 3);
  id(2, 0xff, 0, 0, 0);
  std::vector<Question> all;
  for (Question q : ids) {
    for (const int size : {1024, 300, 4096}) {
      q.kind = Question::kSector;
      q.size = size;
      all.push_back(q);
    }
    for (const int length : {1024, 2500, 5 * 1024, 9 * 1024}) {
      for (int outcome = 0; outcome < 4; ++outcome) {
        q.kind = Question::kRun;
        q.size = length;
        q.outcome = outcome;
        all.push_back(q);
      }
    }
  }
  for (int track = -1; track <= d88::kTrackCount; ++track) {
    Question q;
    q.track = track;
    for (const int stop : {0, 1, 3, 9}) {
      q.kind = Question::kWalk;
      q.size = stop;
      all.push_back(q);
    }
    for (const int capacity : {8, 30, 70000}) {
      q.kind = Question::kIds;
      q.size = capacity;
      all.push_back(q);
    }
    q.size = 0;
    q.kind = Question::kOffset;
    all.push_back(q);
    q.kind = Question::kReadable;
    all.push_back(q);
  }
  for (const Question::Kind kind : {Question::kCount, Question::kSizeCodes, Question::kMedia}) {
    Question q;
    q.kind = kind;
    all.push_back(q);
  }
  return all;
}

// What a reader that read the whole of one disk first answers: the
// notes of the layout alone, after the media type and after every walk,
// and every question's answer after those.
struct Reference {
  std::vector<std::string> layout_notes;
  std::vector<std::string> media_notes;
  std::vector<std::string> whole_notes;
  std::map<std::string, std::string> answers;
};

// The notes of the disk that a reader has selected, as they stand after
// `calls`, which asked for the media type or not: those of the layout and
// of the walks so far, so at least the layout's, at least those a reader
// has after the media type once it was asked, and of the notes of the
// whole disk, in their order, none twice.
std::string UnsoundNotes(const std::vector<std::string>& notes, const Reference& reference,
                         bool media_asked) {
  if (Within(notes, reference.whole_notes) && Within(reference.layout_notes, notes) &&
      (!media_asked || Within(reference.media_notes, notes))) {
    return "";
  }
  std::string said = "got:\n";
  for (const std::string& line : notes) said += line + "\n";
  said += "of the whole disk:\n";
  for (const std::string& line : reference.whole_notes) said += line + "\n";
  return said;
}

// A reader's answers do not hang on the order of its calls: of each image
// of one disk in D88, TD0 and HFE, and of a variant that each of those
// reads in its own way (a TD0 track in two track records, an HFE track cut
// short, D88 tracks of more records than the reader keeps), readers that
// take the questions in random orders, keeping the items' records or not,
// selecting a disk again part-way, a disk not there, counting every disk's
// items or opening the image again, answer each as a reader that read the
// whole disk first does, or as one with no disk selected.
TEST(LookupsTest, EveryAnswerIsTheSameWhateverOrderTheCallsComeIn) {
  const Disk disk = OrderDisk();
  Td0Options packed;
  packed.packed = true;
  HfeOptions v3;
  v3.version = 3;
  HfeOptions cut;
  cut.cut_cylinder = 32;
  // Track 2 and item track 64 in two track records, the second after
  // every other track.
  Disk first = disk;
  Disk second;
  for (const int track : {2, 64}) {
    std::vector<SectorRecord>& records = first.tracks[track];
    second.tracks[track].assign(records.begin() + 3, records.end());
    records.erase(records.begin() + 3, records.end());
  }
  // One byte of item track 65's R 2 spoilt, against its CRC: a note that
  // only reading the whole file finds.
  const auto spoil = [&](Bytes bytes) {
    const Bytes& data = disk.tracks.at(65)[1].data;
    const auto at = std::search(bytes.begin(), bytes.end(), data.begin(), data.begin() + 64);
    if (at != bytes.end()) at[5] = static_cast<unsigned char>(at[5] ^ 0xff);
    return bytes;
  };
  // Records of no data in front of three item tracks: more than the reader
  // keeps of tracks walked. Track 7 starts where track 6 does, which the
  // walks find; the second disk is the plain one.
  Disk long_tracks = disk;
  for (const int track : {2, 6, 64}) {
    std::vector<SectorRecord>& records = long_tracks.tracks[track];
    for (int i = 0; i < 5000; ++i) {
      records.insert(records.begin(), Record(0xff, i % 2, i % 7, 0, i, 0));
    }
  }
  ASSERT_GT(std::size_t{3} * 5000 * (4 + sizeof(d88::KeptRecord)), D88Image::kMostKeptBytes);
  Bytes long_d88 = Build({long_tracks, disk});
  PutLe32(long_d88, TrackEntry(7), GetLe32(long_d88, TrackEntry(6)));
  const struct {
    const char* name;
    std::optional<Bytes> bytes;
    const char* format;
  } images[] = {
      {"D88", Build({disk}), "d88"},
      {"TD0 normal", ToTd0(disk), "td0"},
      {"TD0 packed", ToTd0(disk, packed), "td0"},
      {"TD0 LZW", ToTd0(disk, {Td0Compression::kLzw}), "td0"},
      {"TD0 LZSS", ToTd0(disk, {Td0Compression::kLzss}), "td0"},
      {"HFE v1", ToHfe(disk), "hfe"},
      {"HFE v3", ToHfe(disk, v3), "hfe"},
      {"TD0 normal, tracks in two track records, a data CRC spoilt",
       spoil(Td0OfParts({first, second}, Td0Compression::kNone)), "td0"},
      {"TD0 LZSS, tracks in two track records", Td0OfParts({first, second}, Td0Compression::kLzss),
       "td0"},
      {"HFE v1, cylinder 32 cut short", ToHfe(disk, cut), "hfe"},
      {"D88 of two disks, the first of more records than kept", long_d88, "d88"},
  };
  const std::vector<Question> questions = OrderQuestions();
  std::mt19937 random(0x0d88);
  const auto pick = [&](std::size_t count) {
    return static_cast<std::size_t>(random() % static_cast<std::uint32_t>(count));
  };
  for (const auto& image : images) {
    SCOPED_TRACE(image.name);
    ASSERT_TRUE(image.bytes.has_value());
    const auto size = static_cast<std::int64_t>(image.bytes->size());
    const auto open = [&](D88Image& reader) {
      return reader.Open(image.bytes->data(), size, image.format);
    };

    std::vector<Reference> references;
    for (int index = 0;; ++index) {
      D88Image reader;
      ASSERT_TRUE(open(reader));
      if (index == reader.DiskCount()) break;
      Reference reference;
      ASSERT_TRUE(reader.SelectDisk(index));
      reference.layout_notes = NoteLines(reader);
      ASSERT_TRUE(open(reader));
      ASSERT_TRUE(reader.SelectDisk(index));
      reader.SetSectorRange(1, 8);
      const int media = reader.MediaType();
      reference.media_notes = NoteLines(reader);
      for (int track = 0; track < d88::kTrackCount; ++track) {
        Question walk;
        walk.kind = Question::kWalk;
        walk.track = track;
        Ask(reader, walk);
      }
      for (const Question& q : questions) reference.answers[KeyOf(q)] = Ask(reader, q);
      reference.whole_notes = NoteLines(reader);
      ASSERT_EQ(reference.answers[KeyOf(questions.back())], std::to_string(media));
      ASSERT_TRUE(Within(reference.layout_notes, reference.whole_notes));
      ASSERT_TRUE(Within(reference.media_notes, reference.whole_notes));
      references.push_back(reference);
    }
    ASSERT_FALSE(references.empty());
    const std::size_t disks = references.size();
    // No disk selected: after a selection of a disk not there, a count of
    // every disk, or the image opened again.
    {
      D88Image reader;
      ASSERT_TRUE(open(reader));
      EXPECT_FALSE(reader.SelectDisk(static_cast<int>(disks)));
      reader.SetSectorRange(1, 8);
      Reference none;
      for (const Question& q : questions) none.answers[KeyOf(q)] = Ask(reader, q);
      references.push_back(none);
    }
    std::string every_count;
    for (std::size_t index = 0; index < disks; ++index) {
      Question count;
      count.kind = Question::kCount;
      every_count += references[index].answers[KeyOf(count)] + "; ";
    }

    for (int sequence = 0; sequence < 24; ++sequence) {
      D88Image reader;
      ASSERT_TRUE(open(reader));
      reader.SetSectorRange(1, 8);
      const std::size_t keep = pick(3);  // 0: none, 1: before the selection, 2: after
      std::vector<std::string> done;
      if (keep == 1) {
        cut::KeepItemRecords(reader);
        done.push_back("KeepItemRecords");
      }
      std::size_t disk_index = 0;
      ASSERT_TRUE(reader.SelectDisk(0));
      done.push_back("SelectDisk(0)");
      if (keep == 2) {
        cut::KeepItemRecords(reader);
        done.push_back("KeepItemRecords");
      }
      bool media_asked = false;
      const std::size_t calls = 10 + pick(30);
      for (std::size_t call = 0; call < calls; ++call) {
        const std::size_t kind = pick(100);
        if (kind < 4) {
          // Now and then a disk the image does not hold.
          disk_index = pick(disks + 1);
          EXPECT_EQ(reader.SelectDisk(static_cast<int>(disk_index)), disk_index < disks);
          done.push_back("SelectDisk(" + std::to_string(disk_index) + ")");
          media_asked = false;
          continue;
        }
        if (kind == 4 && pick(2) == 0) {
          std::string counts;
          for (const cut::ItemCounts& of_disk : cut::CountEveryDisk(reader)) {
            counts += cut::CountsText(of_disk) + " of " + std::to_string(of_disk.items) + "; ";
          }
          reader.SetSectorRange(1, 8);
          done.push_back("cut::CountEveryDisk");
          disk_index = disks;
          media_asked = false;
          if (counts != every_count) {
            ADD_FAILURE() << "sequence " << sequence << ": " << Steps(done)
                          << "\nexpected: " << every_count << "\ngot:      " << counts;
            break;
          }
          continue;
        }
        if (kind == 4) {
          ASSERT_TRUE(open(reader));
          reader.SetSectorRange(1, 8);
          done.push_back("Open");
          disk_index = disks;
          media_asked = false;
          continue;
        }
        if (kind < 6) {
          cut::KeepItemRecords(reader);
          done.push_back("KeepItemRecords");
          continue;
        }
        const Reference& reference = references[disk_index];
        if (kind < 11) {
          const std::vector<std::string> notes = NoteLines(reader);
          done.push_back("DiskNotes()");
          const std::string unsound = UnsoundNotes(notes, reference, media_asked);
          if (!unsound.empty()) {
            ADD_FAILURE() << "sequence " << sequence << ": " << Steps(done) << "\n" << unsound;
            break;
          }
          continue;
        }
        // Mostly the sectors and runs of the items, as the cut asks.
        Question q;
        for (;;) {
          q = questions[pick(questions.size())];
          const bool lookup = q.kind == Question::kSector || q.kind == Question::kRun;
          if (lookup == (kind < 70) || pick(4) == 0) break;
        }
        if (q.kind == Question::kMedia) media_asked = true;
        const std::string said = Ask(reader, q);
        done.push_back(Text(q));
        const std::string& want = reference.answers.at(KeyOf(q));
        if (said != want) {
          ADD_FAILURE() << "sequence " << sequence << ": " << Steps(done) << "\nexpected: " << want
                        << "\ngot:      " << said;
          break;
        }
      }
    }
  }
}
}  // namespace
}  // namespace testing_d88
