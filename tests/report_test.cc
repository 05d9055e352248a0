// The list mode: the report of the sample, the anomalies and flags it
// names and the bounds of some, the D88 header's notes, tracks that share
// or start inside another, disks that repeat or are zero headers, folded
// runs of anomalies, the states of the items and what a missing item's
// track holds, the layout note of the disk selected, and its JSON read
// back, its paths in UTF-8.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "formats/image_format.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/in_process.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// The text as the console has it: CR LF on Windows.
std::string ConsoleText(const std::string& text) {
  std::string lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    lines += ConsoleLine(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

const char kSampleReport[] =
    "format: D88\n"
    "size: 37,088 bytes\n"
    "disks: 1\n"
    "\n"
    "disk 0 at offset 0\n"
    "  name: \"ZORVEX\\x0d\\x0a\\x1a SAMPLE\"\n"
    "  write protect: not protected (0x00)\n"
    "  media type: 2DD (0x10)\n"
    "  size field: 37,088 bytes, all in the file\n"
    "  tracks: 7 of 164 stored\n"
    "    track 2: 5 sectors R 1-5, N 3, 1,024 bytes, MFM\n"
    "    track 6: 5 sectors R 1-5, N 3, 1,024 bytes, MFM\n"
    "    tracks 63-67: 5 sectors R 1-5, N 3, 1,024 bytes, MFM\n"
    "  anomalies: none\n"
    "\n"
    "items of disk 0:\n"
    "  DRIVER  track 2 (1, 0) R 1-5      4,864 bytes  whole\n"
    "  MUS00   track 6 (3, 0) R 4-5      2,048 bytes  whole\n"
    "  MUS01   track 63 (31, 1) R 1-3    3,072 bytes  whole\n"
    "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  whole\n"
    "  MUS03   track 64 (32, 0) R 3-4    2,048 bytes  whole\n"
    "  MUS04   track 65 (32, 1) R 1        373 bytes  whole\n"
    "  MUS05   track 65 (32, 1) R 1-2    1,675 bytes  whole\n"
    "  MUS06   track 65 (32, 1) R 3-4    1,675 bytes  whole\n"
    "  MUS07   track 66 (33, 0) R 1-2    1,675 bytes  whole\n"
    "  MUS08   track 66 (33, 0) R 3-4    1,675 bytes  whole\n"
    "  MUS09   track 66 (33, 0) R 5        768 bytes  whole\n"
    "  MUS10   track 67 (33, 1) R 1-4    4,096 bytes  whole\n"
    "12 of 12 items whole\n";

class ReportTest : public ::testing::Test {
 protected:
  std::string Write(const Bytes& bytes) { return images_.Write("image.d88", bytes).string(); }
  std::string Write(const std::string& name, const Bytes& bytes) {
    return images_.Write(name, bytes).string();
  }
  RunResult Run(const std::vector<std::string>& args) { return RunTool(work_.path(), args); }
  RunResult List(const std::string& image, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "--list");
    options.push_back(image);
    return RunTool(work_.path(), options);
  }
  Json ListJson(const std::string& image, std::vector<std::string> options = {}) {
    return testing_d88::ListJson(work_.path(), image, std::move(options));
  }

  TempDir images_;
  TempDir work_;
};

TEST_F(ReportTest, SampleReport) {
  const std::string image = Write(SampleImage());
  const RunResult result = List(image);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_EQ(result.out, ConsoleText("image: " + image + "\n" + kSampleReport));
  EXPECT_TRUE(fs::is_empty(work_.path()));
}

TEST_F(ReportTest, SampleReportAsJson) {
  const Disk disk = SampleDisk();
  const std::string image = Write(Build({disk}));
  const Json json = ListJson(image);
  EXPECT_EQ(json["image"].string(), image);
  EXPECT_EQ(json["format"].string(), "d88");
  EXPECT_EQ(json["size"].integer(), 37088);
  ASSERT_EQ(json["disks"].size(), 1u);
  const Json& d0 = json["disks"][0];
  EXPECT_EQ(d0["index"].integer(), 0);
  EXPECT_EQ(d0["offset"].integer(), 0);
  EXPECT_EQ(d0["name_hex"].string(), "5a4f525645580d0a1a2053414d504c45");
  EXPECT_EQ(d0["media_type"].integer(), 0x10);
  EXPECT_EQ(d0["write_protect"].integer(), 0);
  EXPECT_EQ(d0["size"].integer(), 37088);
  ASSERT_EQ(d0["tracks"].size(), disk.tracks.size());
  std::size_t t = 0;
  for (const auto& [index, records] : disk.tracks) {
    const Json& track = d0["tracks"][t++];
    EXPECT_EQ(track["track"].integer(), index);
    ASSERT_EQ(track["sectors"].size(), records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
      const Json& sector = track["sectors"][i];
      EXPECT_EQ(sector["c"].integer(), records[i].c);
      EXPECT_EQ(sector["h"].integer(), records[i].h);
      EXPECT_EQ(sector["r"].integer(), records[i].r);
      EXPECT_EQ(sector["n"].integer(), 3);
      EXPECT_EQ(sector["data_size"].integer(), 1024);
      for (const char* flag : {"density", "deleted", "status"}) {
        EXPECT_EQ(sector[flag].integer(), 0) << flag;
      }
    }
  }
  EXPECT_EQ(json["selected_disk"].integer(), 0);
  const char* names[] = {"DRIVER", "MUS00", "MUS01", "MUS02", "MUS03", "MUS04",
                         "MUS05",  "MUS06", "MUS07", "MUS08", "MUS09", "MUS10"};
  const int lengths[] = {4864, 2048, 3072, 2048, 2048, 373, 1675, 1675, 1675, 1675, 768, 4096};
  ASSERT_EQ(json["items"].size(), 12u);
  for (std::size_t i = 0; i < 12; ++i) {
    const Json& item = json["items"][i];
    EXPECT_EQ(item["name"].string(), names[i]);
    EXPECT_EQ(item["state"].string(), "whole");
    EXPECT_EQ(item["length"].integer(), lengths[i]);
    EXPECT_EQ(item["bytes_from_image"].integer(), lengths[i]);
  }
}

// A disk whose track 4 holds the records, for anomalies of one track.
Disk TrackFour(std::vector<SectorRecord> records) {
  Disk disk;
  disk.tracks[4] = std::move(records);
  return disk;
}

TEST_F(ReportTest, AnomaliesAndFlagsAreNamed) {
  auto plain = [] { return Track(4, 3, 3, 1024, 4); };
  auto with = [&](auto edit) {
    std::vector<SectorRecord> records = plain();
    edit(records);
    return Build({TrackFour(records)});
  };
  const Bytes sample = SampleImage();
  const auto track6 = static_cast<std::size_t>(GetLe32(sample, TrackEntry(6)));
  struct Case {
    const char* what;
    Bytes image;
    std::string line;  // a line of the text report, leading spaces and all
    const char* kind;  // in the JSON report, or null for a flag
  } cases[] = {
      {"sector counts that disagree", with([](auto& r) { r[1].sector_count = 4; }),
       "    track 4: 1 record: a sector count other than the first record's (3)",
       "sector_counts_disagree"},
      {"a data size other than 128 << N", with([](auto& r) { r[2].data.resize(1000); }),
       "    track 4: 1 record: a data size other than 128 << N", "data_size_not_nominal"},
      {"C/H of another track", with([](auto& r) {
         r[0].c = 9;
         r[2].h = 1;
       }),
       "    track 4: 2 records: a C/H other than the track's (2, 0)", "id_not_of_track"},
      {"a duplicate sector ID", with([](auto& r) { r[2].r = 1; }),
       "    track 4: 1 record: the sector ID of an earlier record, which is the one cut",
       "duplicate_id"},
      {"a track table entry beyond the disk size",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, TrackEntry(5), GetLe32(bytes, 28) + 1);
         return bytes;
       }(),
       "    track 5: offset 37,089 lies beyond the disk's size; the track is ignored",
       "track_beyond_disk"},
      {"a track that starts beyond the file",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, 28, 50000);
         PutLe32(bytes, TrackEntry(5), 40000);
         return bytes;
       }(),
       "    track 5: starts at 40,000, beyond the end of the file", "track_beyond_file"},
      {"a track that starts inside another",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, TrackEntry(7), static_cast<std::int32_t>(track6 + 1040));
         return bytes;
       }(),
       "    track 7: starts inside track 6", "track_inside_track"},
      {"a walk past the disk's size",
       [&] {
         Bytes bytes = Build({TrackFour(plain())});
         PutLe32(bytes, 28, 688 + 1040 + 100);
         return bytes;
       }(),
       "    track 4: 2 records: past the disk's size", "walk_past_disk"},
      {"a walk past the end of the file",
       [&] {
         Bytes bytes = Build({TrackFour(plain())});
         bytes.resize(bytes.size() - 1030);
         return bytes;
       }(),
       "    track 4: the walk runs past the end of the file", "walk_past_file"},
      {"data past the end of the file",
       [&] {
         Bytes bytes = Build({TrackFour(plain())});
         bytes.resize(bytes.size() - 1000);
         return bytes;
       }(),
       "    track 4: 1 record: data past the end of the file", "data_past_file"},
      {"a negative track table entry",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, TrackEntry(5), -1);
         return bytes;
       }(),
       "    track 5: offset -1 is negative; the track is ignored", "track_offset_negative"},
      {"a track that starts inside the disk header",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, TrackEntry(5), 100);
         return bytes;
       }(),
       "    track 5: offset 100 lies inside the disk header", "track_inside_header"},
      {"a disk size below a header's",
       [&] {
         Bytes bytes = sample;
         PutLe32(bytes, 28, 0);
         return bytes;
       }(),
       "    the size field is below a disk header's 688 bytes: the next disk starts inside this "
       "one",
       "disk_size_below_header"},
      {"bytes after the last disk",
       [&] {
         Bytes bytes = sample;
         bytes.resize(bytes.size() + 10, 0xe5);
         return bytes;
       }(),
       "  10 bytes after the last disk belong to no disk", "bytes_after_last_disk"},
      {"a 2D disk with tracks beyond index 83",
       [&] {
         Disk disk;
         disk.tracks[90] = Track(90, 2, 3, 1024, 90);
         return Build({disk});
       }(),
       "    note: the media type says 2D, yet tracks beyond index 83 are stored (a common "
       "mislabel)",
       "media_type_note"},
      {"FM sectors", with([](auto& r) { r[1].unread[0] = 0x40; }),
       "    track 4: 3 sectors R 1-3, N 3, 1,024 bytes, MFM on R 1, 3, FM on R 2", nullptr},
      {"an FM track", with([](auto& r) {
         for (auto& record : r) record.unread[0] = 0x40;
       }),
       "    track 4: 3 sectors R 1-3, N 3, 1,024 bytes, FM", nullptr},
      {"deleted data", with([](auto& r) { r[1].unread[1] = 0x10; }),
       "    track 4: 3 sectors R 1-3, N 3, 1,024 bytes, MFM, deleted data on R 2", nullptr},
      {"status codes", with([](auto& r) {
         r[0].unread[2] = 0xa0;
         r[1].unread[2] = 0xb0;
         r[2].unread[2] = 0x77;
       }),
       "    track 4: 3 sectors R 1-3, N 3, 1,024 bytes, MFM, ID CRC error on R 1, data CRC "
       "error on R 2, status 0x77 on R 3",
       nullptr},
      {"missing marks", with([](auto& r) {
         r[0].unread[2] = 0xe0;
         r[1].unread[2] = 0xf0;
       }),
       "    track 4: 3 sectors R 1-3, N 3, 1,024 bytes, MFM, missing address mark on R 1, "
       "missing data mark on R 2",
       nullptr},
      {"an interleaved track",
       [&] {
         std::vector<SectorRecord> records = Track(4, 8, 3, 1024, 4);
         std::stable_partition(records.begin(), records.end(),
                               [](const SectorRecord& record) { return record.r % 2 == 1; });
         return Build({TrackFour(records)});
       }(),
       "    track 4: 8 sectors R 1, 3, 5, 7, 2, 4, 6, 8, N 3, 1,024 bytes, MFM", nullptr},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    const RunResult result = List(image);
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(ConsoleLine(test.line)), std::string::npos) << result.out;
    if (test.kind == nullptr) continue;
    const Json json = ListJson(image);
    std::vector<std::string> kinds;
    for (const Json& anomaly : json["anomalies"].array()) kinds.push_back(anomaly["kind"].string());
    for (const Json& disk : json["disks"].array()) {
      for (const Json& anomaly : disk["anomalies"].array()) {
        kinds.push_back(anomaly["kind"].string());
      }
    }
    EXPECT_NE(std::find(kinds.begin(), kinds.end(), test.kind), kinds.end());
  }
}

// A track's line folds its sector numbers into runs, of R rising by one or
// of one R again and again, with the records alike in a row counted as
// many, however many runs of the walk they span; the flags name the
// sectors they are on, eight at most, a record's flag whatever the records
// around it are.
TEST_F(ReportTest, TrackLinesFoldSectorNumbersAndNameFlaggedSectors) {
  // Records of 128 bytes on track 4 with these R, FM where `flags` has an
  // 'F', deleted data where a 'D', a data CRC error where an 'E'.
  auto track = [](std::vector<int> rs, std::string flags = "") {
    std::vector<SectorRecord> records = Track(4, static_cast<int>(rs.size()), 0, 128, 4);
    for (std::size_t i = 0; i < rs.size(); ++i) {
      records[i].r = rs[i];
      const char flag = i < flags.size() ? flags[i] : '.';
      if (flag == 'F') records[i].unread[0] = 0x40;
      if (flag == 'D') records[i].unread[1] = 0x10;
      if (flag == 'E') records[i].unread[2] = 0xb0;
    }
    return Build({TrackFour(records)});
  };
  std::vector<int> pairs;
  for (int r = 1; r <= 27; r += 2) pairs.insert(pairs.end(), {r, r});
  const struct {
    const char* what;
    Bytes image;
    std::string line;
  } cases[] = {
      {"a rising run into a repeated R", track({1, 2, 2, 2, 3}),
       "    track 4: 5 sectors R 1-2, 2 x2, 3, N 0, 128 bytes, MFM"},
      {"a repeated R before a rising run", track({5, 5, 5, 6, 7, 7}),
       "    track 4: 6 sectors R 5 x3, 6-7, 7, N 0, 128 bytes, MFM"},
      {"two rising runs that share an R", track({1, 2, 3, 3, 4, 5}),
       "    track 4: 6 sectors R 1-3, 3-5, N 0, 128 bytes, MFM"},
      {"more runs than are shown", track(pairs),
       "    track 4: 28 sectors R 1 x2, 3 x2, 5 x2, 7 x2, 9 x2, 11 x2, 13 x2, 15 x2, 17 x2, "
       "19 x2, 21 x2, 23 x2, and 4 more, N 0, 128 bytes, MFM"},
      {"flags on more sectors than are named",
       track({9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 1, 2}, "FFFFFFFFFF"),
       "    track 4: 12 sectors R 9 x10, 1-2, N 0, 128 bytes, FM on R 9, 9, 9, 9, 9, 9, 9, 9 "
       "and 2 more, MFM on R 1, 2"},
      {"a flag on records alike and apart", track({3, 3, 4, 3, 3}, "FF.FF"),
       "    track 4: 5 sectors R 3 x2, 4, 3 x2, N 0, 128 bytes, FM on R 3, 3, 3, 3, MFM on R 4"},
      {"one R, FM between MFM", track({3, 3, 3}, ".F."),
       "    track 4: 3 sectors R 3 x3, N 0, 128 bytes, MFM on R 3, 3, FM on R 3"},
      {"one R, deleted data between", track({3, 3, 3}, ".D."),
       "    track 4: 3 sectors R 3 x3, N 0, 128 bytes, MFM, deleted data on R 3"},
      {"one R, a status between", track({3, 3, 3}, ".E."),
       "    track 4: 3 sectors R 3 x3, N 0, 128 bytes, MFM, data CRC error on R 3"},
      // Tracks of more records than the bytes in memory hold at once, each
      // one entry of its layout: alike, they fold into one line.
      {"one R over two long tracks",
       [] {
         Disk disk;
         for (const int index : {4, 5}) {
           disk.tracks[index] = Track(index, 2000, 0, 128, 4);
           for (SectorRecord& record : disk.tracks[index]) record.r = 7;
         }
         return Build({disk});
       }(),
       "    tracks 4-5: 2,000 sectors R 7 x2,000, N 0, 128 bytes, MFM"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const RunResult result = List(Write(test.image));
    EXPECT_EQ(result.err, "");
    EXPECT_NE(result.out.find(ConsoleLine(test.line)), std::string::npos) << result.out;
  }
}

// Tracks in a row fold into one line only when their layouts are the same
// entry for entry, each with its count: not a track whose layout begins as
// the one's before it and ends sooner or later, nor one whose entries only
// count otherwise, nor one after a track not stored.
TEST_F(ReportTest, TracksInARowFoldOnlyWhereTheirLayoutsAreTheSame) {
  // Records of 128 bytes on `track` with these R.
  auto track = [](int index, std::vector<int> rs) {
    std::vector<SectorRecord> records = Track(index, static_cast<int>(rs.size()), 0, 128, index);
    for (std::size_t i = 0; i < rs.size(); ++i) records[i].r = rs[i];
    return records;
  };
  Disk disk;
  disk.tracks[4] = track(4, {1, 2, 3, 4, 5});
  disk.tracks[5] = track(5, {1, 2, 3, 4, 5});
  disk.tracks[6] = track(6, {1, 2, 3});
  disk.tracks[7] = track(7, {1, 2, 3, 4, 5});
  disk.tracks[8] = track(8, {1, 1, 2});
  disk.tracks[9] = track(9, {1, 1, 1, 2});
  disk.tracks[10] = track(10, {1, 1, 1, 2});
  disk.tracks[12] = track(12, {1, 1, 1, 2});
  const RunResult result = List(Write(Build({disk})));
  EXPECT_EQ(result.err, "");
  std::string lines;
  for (const char* line : {
           "    tracks 4-5: 5 sectors R 1-5, N 0, 128 bytes, MFM",
           "    track 6: 3 sectors R 1-3, N 0, 128 bytes, MFM",
           "    track 7: 5 sectors R 1-5, N 0, 128 bytes, MFM",
           "    track 8: 3 sectors R 1 x2, 2, N 0, 128 bytes, MFM",
           "    tracks 9-10: 4 sectors R 1 x3, 2, N 0, 128 bytes, MFM",
           "    track 12: 4 sectors R 1 x3, 2, N 0, 128 bytes, MFM",
       }) {
    lines += ConsoleLine(line);
  }
  EXPECT_NE(result.out.find(lines), std::string::npos) << result.out;
}

// Records whose headers repeat the one before them, as a track's filler
// does, count as that one does, every one of them, and each after the
// first as a duplicate of it; where their data ends is each one's own. Two
// runs of fillers that differ in what they count as keep their counts
// apart.
TEST_F(ReportTest, RecordsThatRepeatAHeaderCountEachOne) {
  std::vector<SectorRecord> records = Track(4, 3, 3, 1024, 4);
  SectorRecord filler;
  filler.c = 9;
  filler.r = 7;
  filler.n = 3;
  filler.data = Bytes(1000, 0xe5);
  filler.sector_count = 12;
  records.insert(records.end(), 5, filler);
  // Of another cylinder only.
  filler.r = 8;
  filler.data = Bytes(1024, 0xe5);
  filler.sector_count.reset();
  records.insert(records.end(), 3, filler);
  Bytes image = Build({TrackFour(records)});
  // The disk ends inside the data of the last two.
  PutLe32(image, 28, static_cast<std::int32_t>(image.size() - 1040 - 10));
  const RunResult result = List(Write(image));
  EXPECT_EQ(result.err, "");
  for (const char* line : {
           "    track 4: 11 sectors R 1-3, 7 x5, 8 x3, N 3, 1,000 to 1,024 bytes, MFM",
           "    track 4: 5 records: a sector count other than the first record's (11)",
           "    track 4: 5 records: a data size other than 128 << N",
           "    track 4: 8 records: a C/H other than the track's (2, 0)",
           "    track 4: 6 records: the sector ID of an earlier record, which is the one cut",
           "    track 4: 2 records: past the disk's size",
       }) {
    EXPECT_NE(result.out.find(ConsoleLine(line)), std::string::npos) << line << "\n" << result.out;
  }
}

TEST_F(ReportTest, ItemsAreWholePartialOrMissing) {
  Disk disk = SampleDisk();
  disk.tracks[2].pop_back();                                // DRIVER without its R 5
  disk.tracks[64][2].data.resize(500);                      // MUS03's first sector is short
  disk.tracks[66].erase(disk.tracks[66].begin());           // MUS07 finds no R 1
  disk.tracks[65][1].unread = {0x40, 0x10, 0xb0, 0, 0, 0};  // a flagged sector of MUS05
  const std::string image = Write(Build({disk}));
  const RunResult result = List(image);
  EXPECT_EQ(result.status, 2);
  for (const char* line :
       {"  DRIVER  track 2 (1, 0) R 1-5      4,864 bytes  partial: sector C 1 H 0 R 5 N 3 of track "
        "2 not found: track 2 holds no sector with R 5; 4,096 of 4,864 bytes from the image",
        "  MUS03   track 64 (32, 0) R 3-4    2,048 bytes  missing: sector C 32 H 0 R 3 N 3 of "
        "track 64 short (500 bytes)",
        "  MUS05   track 65 (32, 1) R 1-2    1,675 bytes  whole; R 2 FM, deleted data, data CRC "
        "error",
        "  MUS07   track 66 (33, 0) R 1-2    1,675 bytes  missing: sector C 33 H 0 R 1 N 3 of "
        "track 66 not found: track 66 holds no sector with R 1",
        "9 of 12 items whole, 1 partial, 2 missing"}) {
    EXPECT_NE(result.out.find(ConsoleLine(line)), std::string::npos) << line << "\n" << result.out;
  }

  const Json json = ListJson(image);
  const Json& driver = json["items"][0];
  EXPECT_EQ(driver["state"].string(), "partial");
  EXPECT_EQ(driver["bytes_from_image"].integer(), 4096);
  EXPECT_EQ(driver["stopped_at"]["track"].integer(), 2);
  EXPECT_EQ(driver["stopped_at"]["r"].integer(), 5);
  EXPECT_EQ(driver["stopped_at"]["cause"].string(), "missing");
  const Json& mus03 = json["items"][4];
  EXPECT_EQ(mus03["state"].string(), "missing");
  EXPECT_EQ(mus03["bytes_from_image"].integer(), 0);
  EXPECT_EQ(mus03["stopped_at"]["cause"].string(), "short");
  EXPECT_EQ(mus03["stopped_at"]["short_bytes"].integer(), 500);
  const Json& flagged = json["items"][6]["sectors"][1];
  EXPECT_EQ(flagged["density"].integer(), 0x40);
  EXPECT_EQ(flagged["deleted"].integer(), 0x10);
  EXPECT_EQ(flagged["status"].integer(), 0xb0);
}

TEST_F(ReportTest, EveryDiskIsShownAndTheSelectedOnesItemsAreStated) {
  Disk first;
  first.name = "FIRST";
  first.tracks[1] = Track(1, 1, 3, 1024, 1);
  Disk second = SampleDisk();
  second.name = "SECOND";
  const std::string image = Write(Build({first, second}));
  const RunResult plain = List(image);
  EXPECT_EQ(plain.status, 2);  // disk 0 holds no item
  EXPECT_NE(plain.out.find(ConsoleLine("disk 1 at offset 1,728")), std::string::npos);
  EXPECT_NE(plain.out.find(ConsoleLine("0 of 12 items whole, 12 missing")), std::string::npos);

  const RunResult second_disk = List(image, {"-d", "1"});
  EXPECT_EQ(second_disk.status, 0);
  EXPECT_NE(second_disk.out.find(ConsoleLine("items of disk 1:")), std::string::npos);
  const Json json = ListJson(image, {"-d", "1"});
  EXPECT_EQ(json["selected_disk"].integer(), 1);
  ASSERT_EQ(json["disks"].size(), 2u);
  EXPECT_EQ(json["disks"][1]["offset"].integer(), 1728);
  EXPECT_EQ(json["disks"][1]["name_hex"].string(), "5345434f4e44");
  EXPECT_EQ(json["items"][0]["state"].string(), "whole");
}

TEST_F(ReportTest, TracksFarBeyondTheFileAreAnomaliesNotReadErrors) {
  // A second disk whose size and track offset reach far past the end of the
  // file, further than a 32-bit long can seek.
  Disk far;
  far.size = INT32_MAX;
  far.tracks[0] = Track(0, 1, 3, 1024, 1);
  Bytes bytes = Build({SampleDisk(), far});
  const std::size_t second = SampleImage().size();
  PutLe32(bytes, second + TrackEntry(0), INT32_MAX - 15);
  const std::string image = Write(bytes);
  const RunResult result = List(image);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  EXPECT_NE(result.out.find(ConsoleLine("    track 0: starts at 2,147,520,720, beyond the end of "
                                        "the file")),
            std::string::npos)
      << result.out;
}

TEST_F(ReportTest, AnImageWithNoDiskHasEveryItemMissing) {
  const std::string image = Write(Bytes(100, 0));
  const RunResult result = List(image);
  EXPECT_EQ(result.status, 2);
  EXPECT_NE(result.out.find(ConsoleLine("disks: none")), std::string::npos);
  const Json json = ListJson(image);
  EXPECT_EQ(json["disks"].size(), 0u);
  EXPECT_EQ(json["selected_disk"].integer(), 0);
  ASSERT_EQ(json["items"].size(), 12u);
  for (const Json& item : json["items"].array()) EXPECT_EQ(item["state"].string(), "missing");
}

TEST_F(ReportTest, JsonStringsAreEscapedAndUtf8) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: a name cannot hold bytes that are not UTF-8";
#else
  // A name with a quote, a backslash, control bytes and bytes that are not
  // UTF-8 around a character that is.
  const std::string name = std::string("a\"b\\c\x01\x7f") + "\xff\xfe" + "\xc3\xa9" + "\xe3\x81";
  const fs::path image = images_.path() / name;
  WriteFile(image, SampleImage());
  const RunResult result = List(image.string(), {"--json"});
  EXPECT_EQ(result.status, 0);
  std::string error;
  const std::optional<Json> json = Json::Parse(result.out, &error);
  ASSERT_TRUE(json.has_value()) << error;
  EXPECT_EQ((*json)["image"].string(),
            (images_.path() / "a\"b\\c\x01\x7f").string() +
                "\xef\xbf\xbd\xef\xbf\xbd\xc3\xa9\xef\xbf\xbd\xef\xbf\xbd");
  // Escaped as JSON escapes them, DEL too, though JSON would take it raw.
  EXPECT_NE(result.out.find("c\\u0001\\u007f\xef\xbf\xbd"), std::string::npos) << result.out;
  // The text report writes the path as it is, but for the control bytes.
  const RunResult text = List(image.string());
  EXPECT_EQ(text.out.rfind("image: " + (images_.path() / "a\"b\\c").string() + "\\x01\\x7f" +
                               "\xff\xfe\xc3\xa9\xe3\x81\n",
                           0),
            0u)
      << text.out;
#endif
}

TEST_F(ReportTest, ReportThatCannotBeReadOrWrittenFails) {
#ifndef __linux__
  GTEST_SKIP() << "needs Linux seccomp filters and /dev/full";
#else
  // The seek to the data of MUS00's first sector, track 6's R 4, beyond the
  // read window, fails.
  const Bytes bytes = Build({SampleDiskWithFarTracks()});
  const std::string image = Write(bytes);
  const RunResult failed = RunToolWithFailingSeek(
      work_.path(), GetLe32(bytes, TrackEntry(6)) + 3 * (16 + 1024) + 16, {"-l", image});
  if (failed.status == 77) GTEST_SKIP() << "seccomp filters are not allowed here";
  EXPECT_EQ(failed.status, 1);
  EXPECT_EQ(failed.err, "zorvex: " + image + ": Input/output error\n");
  // What the report had printed stands, and it goes no further than the
  // item whose read failed.
  EXPECT_NE(failed.out.find("  DRIVER "), std::string::npos) << failed.out;
  EXPECT_EQ(failed.out.find("  MUS00 "), std::string::npos) << failed.out;

  // The seek that finds the file's size fails: the C library seeks to the
  // size it is told, past the first read window. Nothing is reported of a
  // file whose size is not known, and no form of the cut cuts it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-l", image}, {"-l", "--json", image}, {"-o", "out", image}}) {
    SCOPED_TRACE(args[1]);
    const RunResult no_size =
        RunToolWithFailingSeek(work_.path(), static_cast<std::int32_t>(bytes.size()), args);
    EXPECT_EQ(no_size.status, 1);
    EXPECT_EQ(no_size.out, "");
    EXPECT_EQ(no_size.err, "zorvex: " + image + ": Input/output error\n");
  }
  const RunResult plain =
      RunToolWithFailingSeek(work_.path(), static_cast<std::int32_t>(bytes.size()), {image});
  EXPECT_EQ(plain.status, 1);
  EXPECT_EQ(plain.out, "");
  EXPECT_FALSE(fs::exists(work_.path() / "DRIVER"));

  const RunResult full = RunCommand(
      work_.path(), {"sh", "-c", "\"$0\" -l \"$1\" >/dev/full", ToolPath().string(), image});
  EXPECT_EQ(full.status, 1);
  EXPECT_EQ(full.err.rfind("zorvex: standard output: ", 0), 0u) << full.err;
#endif
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ReportTest, DisksThatAreNotDisksAreShownAsSuch) {
  const Bytes sample = SampleImage();
  Bytes padded = sample;
  padded.resize(sample.size() + 4096);  // as transfer tools pad files
  Bytes size_zero = sample;
  PutLe32(size_zero, 28, 0);
  // A second header whose size leads back to the first: the walk goes round
  // the two.
  Bytes round = Build({SampleDisk(), SampleDisk()});
  PutLe32(round, sample.size() + 28, -static_cast<std::int32_t>(sample.size()));
  struct Case {
    const char* what;
    Bytes image;
    int real;
    std::vector<int> repeat_of;  // per disk, -1: none
    std::vector<bool> zero;      // per disk
    std::string folded;          // the start of the line of repeats, and its offsets
    std::vector<std::string> offsets;
  };
  std::vector<Case> cases;
  {
    Case test{"4,096 zero bytes after the disk",
              padded,
              1,
              {-1, -1},
              {false, true},
              "disks 2-63:",
              {"37,088"}};
    for (int i = 2; i < 64; ++i) {
      test.repeat_of.push_back(1);
      test.zero.push_back(true);
    }
    cases.push_back(test);
  }
  {
    Case test{"a size field of 0", size_zero, 1, {-1}, {false}, "disks 1-63:", {"0"}};
    for (int i = 1; i < 64; ++i) {
      test.repeat_of.push_back(0);
      test.zero.push_back(false);
    }
    cases.push_back(test);
  }
  {
    Case test{"two disks read round and round",
              round,
              2,
              {-1, -1},
              {false, false},
              "disks 2-63:",
              {"0", "37,088"}};
    for (int i = 2; i < 64; ++i) {
      test.repeat_of.push_back(i % 2);
      test.zero.push_back(false);
    }
    cases.push_back(test);
  }
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    const RunResult text = List(image);
    const std::string disks = LineStarting(text.out, "disks: ");
    EXPECT_TRUE(Contains(disks, "64")) << disks;
    EXPECT_TRUE(Contains(disks, std::to_string(test.real))) << disks;
    // Each real disk is shown in full, and the repeats fold into one line.
    for (std::size_t i = 0; i < test.repeat_of.size(); ++i) {
      const std::string start = "disk " + std::to_string(i) + " at offset ";
      const std::string line = LineStarting(text.out, start);
      EXPECT_EQ(line.empty(), test.repeat_of[i] >= 0) << start;
      if (test.zero[i] && test.repeat_of[i] < 0) {
        EXPECT_TRUE(Contains(line, "688")) << line;
      }
    }
    EXPECT_LT(std::count(text.out.begin(), text.out.end(), '\n'), 60) << text.out;
    const std::string folded = LineStarting(text.out, test.folded);
    for (const std::string& offset : test.offsets) {
      EXPECT_TRUE(Contains(folded, offset)) << folded << "\n" << text.out;
    }
    // Only the real disks have tracks and anomalies of their own.
    int anomaly_blocks = 0;
    for (std::size_t at = text.out.find("  anomalies"); at != std::string::npos;
         at = text.out.find("  anomalies", at + 1)) {
      ++anomaly_blocks;
    }
    EXPECT_EQ(anomaly_blocks, test.real);

    // Scripts get every disk the reader counts, in full, marked.
    const Json json = ListJson(image);
    ASSERT_EQ(json["disks"].size(), 64u);
    for (std::size_t i = 0; i < 64; ++i) {
      const Json& disk = json["disks"][i];
      SCOPED_TRACE(i);
      if (test.repeat_of[i] >= 0) {
        EXPECT_EQ(disk["repeat_of"].integer(), test.repeat_of[i]);
        EXPECT_EQ(disk["tracks"].size(),
                  json["disks"][static_cast<std::size_t>(test.repeat_of[i])]["tracks"].size());
      } else {
        EXPECT_FALSE(disk.Has("repeat_of"));
      }
      EXPECT_EQ(disk.Has("zero_header"), test.zero[i]);
      if (test.zero[i]) {
        EXPECT_TRUE(disk["zero_header"].boolean());
      }
    }
  }
}

// The JSON report carries the words of the text report, so that a reader of
// it words nothing itself: the text report made again from them alone, but
// for the line that folds repeated disks, is the text report.
TEST_F(ReportTest, TheJsonCarriesTheTextReportsWords) {
  Disk flagged = SampleDisk();
  flagged.tracks[64][2].unread[1] = 0x10;  // deleted data
  flagged.tracks[64][3].unread[2] = 0xb0;  // data CRC error
  flagged.tracks[6][0].unread[0] = 0x40;   // FM
  flagged.tracks[63].erase(flagged.tracks[63].begin() + 1);
  flagged.tracks[65][1].c = 40;  // an ID of another track
  Bytes several = Build({SampleDisk(), flagged, SampleDisk()});
  several.resize(several.size() + 3 * 688);  // zero headers, then repeats
  Disk other;
  for (int track = 0; track < 6; ++track) other.tracks[track] = Track(track, 16, 1, 256, track);
  // A track whose records end in filler: headers that repeat the one
  // before them, which the text report counts but does not look into.
  std::vector<SectorRecord> filled = Track(4, 3, 3, 1024, 4);
  SectorRecord filler;
  filler.c = 2;
  filler.r = 7;
  filler.n = 3;
  filler.data = Bytes(1024, 0xe5);
  filled.insert(filled.end(), 6, filler);
  Disk filled_disk = TrackFour(filled);
  filled_disk.tracks[5] = filled;
  for (SectorRecord& record : filled_disk.tracks[5]) record.h = 1;
  const struct {
    const char* what;
    Bytes image;
    std::vector<std::string> options;
  } cases[] = {
      {"the sample", SampleImage(), {}},
      {"flagged and missing sectors", Build({flagged}), {}},
      {"several disks, zero headers and repeats", several, {"-d", "1"}},
      {"another layout", Build({other}), {}},
      {"a format with fields of its own", ToNfdR1(Full2hdDisk()).value(), {}},
      {"no format at all", Bytes(100, 0x41), {}},
      {"tracks of filler", Build({filled_disk}), {}},
      {"no disk image", Bytes(5000), {}},
      {"near a raw dump's size", Bytes(1261568 + 100, 0x41), {}},
      {"near a raw dump's size, read as a D88", Bytes(1261568 + 100, 0x41), {"-f", "d88"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    const Json json = ListJson(image, test.options);
    std::string made;
    auto line = [&made](const std::string& text) { made += text + "\n"; };
    const std::string hint = json.Has("format_hint") ? json["format_hint"].string() : "";
    for (const Json& fact : json["facts"].array()) {
      line(fact["label"].string() + ": " + fact["text"].string());
      if (fact["label"].string() == "size" && json.Has("not_image")) {
        line(json["not_image"].string());
      }
      if (fact["label"].string() == "size" && !hint.empty()) line(hint);
    }
    if (!json.Has("not_image")) {
      EXPECT_EQ(json["format_label"].string(), json["facts"][0]["text"].string());
    }
    // The text report with its lines ended as the JSON's words are, in
    // "\n" alone, whatever the console wrote.
    std::string out;
    for (const char c : List(image, test.options).out) {
      if (c != '\r') out += c;
    }
    for (const Json& disk : json["disks"].array()) {
      // The lines of a disk's fields are a real disk's only.
      EXPECT_EQ(disk.Has("facts"), !disk.Has("repeat_of") && !disk.Has("zero_header"));
      if (disk.Has("repeat_of")) {
        // Said of each disk alone, as the text report says it of a run of
        // them that repeat one header.
        const std::string heading = disk["heading"].string();
        const std::string index = std::to_string(disk["index"].integer());
        ASSERT_EQ(heading.rfind("disk " + index + ": ", 0), 0u) << heading;
        const std::string said = heading.substr(heading.find(':'));
        bool folded = false;
        for (std::size_t at = out.find(said); at != std::string::npos;
             at = out.find(said, at + 1)) {
          const std::size_t start = out.rfind('\n', at) + 1;
          const std::string disks = out.substr(start, at - start);
          int first = 0, last = 0;
          if (std::sscanf(disks.c_str(), "disks %d-%d", &first, &last) != 2) {
            first = last = std::atoi(disks.c_str() + 5);
          }
          const auto n = disk["index"].integer();
          folded =
              folded || (first <= n && n <= last && out.compare(at + said.size(), 1, "\n") == 0);
        }
        EXPECT_TRUE(folded) << heading << "\n" << out;
        continue;
      }
      line("\n" + disk["heading"].string());
      if (disk.Has("zero_header")) continue;
      for (const Json& fact : disk["facts"].array()) {
        line("  " + fact["label"].string() + ": " + fact["text"].string());
      }
      for (const Json& run : disk["layout"].array()) {
        const std::string words = run["r"].string().empty()
                                      ? run["sectors"].string()
                                      : run["sectors"].string() + " R " + run["r"].string() +
                                            ", N " + run["n"].string() + ", " +
                                            run["bytes"].string() + ", " + run["flags"].string();
        EXPECT_EQ(run["text"].string(), words);
        line("    " + run["tracks"].string() + ": " + words);
      }
      const auto& anomalies = disk["anomaly_lines"].array();
      line(anomalies.empty() ? "  anomalies: none" : "  anomalies:");
      for (const Json& anomaly : anomalies) line("    " + anomaly.string());
    }
    if (json["anomalies"].size() > 0) line("\nimage anomalies:");
    for (const Json& anomaly : json["anomalies"].array()) line("  " + anomaly["text"].string());
    // A file that is no disk image has no more to it.
    if (!json.Has("not_image")) {
      line("\nitems of disk " + std::to_string(json["selected_disk"].integer()) + ":");
    }
    for (const Json& item : json["items"].array()) {
      const std::string state = item["state"].string();
      const std::string flags = item["flags_text"].string();
      char text[512];
      std::snprintf(text, sizeof text, "  %-6s  %-24s %6s bytes  %s%s%s%s",
                    item["name"].string().c_str(), item["place"].string().c_str(),
                    d88::Grouped(item["length"].integer()).c_str(), state.c_str(),
                    state == "whole" ? "" : (": " + item["reason"].string()).c_str(),
                    flags.empty() ? "" : "; ", flags.c_str());
      line(text);
    }
    if (!json.Has("not_image")) line(json["totals_text"].string());
    if (json.Has("layout_note")) line(json["layout_note"].string());
    if (json.Has("better_disk")) line(json["better_disk"]["text"].string());

    std::string text;
    std::size_t start = 0;
    // The text without its first line, the image's path, and with no line
    // of repeats, which the JSON has disk by disk.
    for (std::size_t end; (end = out.find('\n', start)) != std::string::npos; start = end + 1) {
      const std::string one = out.substr(start, end - start);
      if (start == 0 || Contains(one, "the same header")) continue;
      text += one + "\n";
    }
    // A repeat's line folds with the blank line before it.
    std::string folded;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (text.compare(i, 3, "\n\n\n") == 0) continue;
      folded += text[i];
    }
    EXPECT_EQ(made, folded);
  }
}

TEST_F(ReportTest, HeaderBytesOutsideTheirKnownValuesAreNamedSo) {
  const struct {
    unsigned char byte;
    const char* line;
  } cases[] = {
      {0x00, "  write protect: not protected (0x00)"},
      {0x10, "  write protect: protected (0x10)"},
      {0x01, "  write protect: unknown (0x01)"},
      {0xf8, "  write protect: unknown (0xf8)"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.line);
    Disk disk = SampleDisk();
    disk.unread[10] = test.byte;  // header byte 26
    const RunResult result = List(Write(Build({disk})));
    EXPECT_EQ(LineStarting(result.out, "  write protect:"), test.line) << result.out;
  }
}

TEST_F(ReportTest, AFileThatNoFormatClaimsSaysSo) {
  const std::string image = Write(Bytes(100, 0x41));
  const RunResult guessed = List(image);
  EXPECT_EQ(guessed.status, 2);
  const std::string format = LineStarting(guessed.out, "format: ");
  EXPECT_NE(format, "format: D88");
  EXPECT_TRUE(Contains(format, "none")) << format;
  // Asked for, it is a D88 that holds no disk.
  const RunResult forced = List(image, {"-f", "d88"});
  EXPECT_EQ(LineStarting(forced.out, "format: "), "format: D88");
  EXPECT_EQ(LineStarting(forced.out, "disks: "), "disks: none");
}

TEST_F(ReportTest, RunsOfTracksWithOneKindOfAnomalyFold) {
  // A whole 2HD disk cut short after track 3: every later track starts
  // beyond the end of the file.
  Disk disk;
  for (int track = 0; track < 154; ++track) disk.tracks[track] = Track(track, 2, 3, 1024, track);
  Bytes bytes = Build({disk});
  bytes.resize(static_cast<std::size_t>(GetLe32(bytes, TrackEntry(4))));
  // Tracks 160 and 162 have negative entries: not in a row, so not folded.
  PutLe32(bytes, TrackEntry(160), -5);
  PutLe32(bytes, TrackEntry(162), -7);
  const std::string image = Write(bytes);
  const RunResult text = List(image);
  const std::string run = LineStarting(text.out, "    tracks 4-153: ");
  EXPECT_FALSE(run.empty()) << text.out;
  EXPECT_TRUE(LineStarting(text.out, "    track 5:").empty()) << text.out;
  EXPECT_TRUE(Contains(LineStarting(text.out, "    track 160: "), "-5")) << text.out;
  EXPECT_TRUE(Contains(LineStarting(text.out, "    track 162: "), "-7")) << text.out;
  // Scripts still get one anomaly per track.
  const Json json = ListJson(image);
  int beyond = 0;
  for (const Json& anomaly : json["disks"][0]["anomalies"].array()) {
    if (anomaly["kind"].string() == "track_beyond_file") {
      EXPECT_EQ(anomaly["track"].integer(), 4 + beyond);
      ++beyond;
    }
  }
  EXPECT_EQ(beyond, 150);
}

TEST_F(ReportTest, AMissingItemSaysWhatItsTrackHoldsInstead) {
  // DRIVER's first sector, R 1 of track 2, in other shapes.
  auto track2 = [](std::vector<SectorRecord> records) {
    Disk disk = SampleDisk();
    disk.tracks[2] = std::move(records);
    return disk;
  };
  auto sector = [](int c, int h, int r, int n) {
    SectorRecord record;
    record.c = c;
    record.h = h;
    record.r = r;
    record.n = n;
    record.data = Pattern(r, 128 << n);
    return record;
  };
  struct SameR {
    int c, h, n;
  };
  struct Case {
    const char* what;
    Disk disk;
    std::vector<std::string> facts;  // in the item's line
    std::vector<SameR> same_r;
  };
  std::vector<SectorRecord> nine;
  for (int i = 0; i < 9; ++i) nine.push_back(sector(1, 0, 1, i % 3));
  Disk no_track = SampleDisk();
  no_track.tracks.erase(2);
  std::vector<SectorRecord> count_zero = {sector(1, 0, 1, 3)};
  count_zero[0].sector_count = 0;
  const Case cases[] = {
      {"another size code", track2({sector(1, 0, 1, 1)}), {"N 1", "256", "N 3"}, {{1, 0, 1}}},
      {"another cylinder", track2({sector(5, 0, 1, 3)}), {"C 5", "C 1"}, {{5, 0, 3}}},
      {"another head", track2({sector(1, 1, 1, 3)}), {"H 1", "H 0"}, {{1, 1, 3}}},
      {"two records of that R",
       track2({sector(1, 0, 2, 3), sector(1, 0, 1, 2), sector(9, 0, 1, 3)}),
       {"N 2", "512", "C 9"},
       {{1, 0, 2}, {9, 0, 3}}},
      {"nine records of that R",
       track2(nine),
       {"N 0", "N 2"},
       {{1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 0, 0}, {1, 0, 1}, {1, 0, 2}, {1, 0, 0}, {1, 0, 1}}},
      {"no record of that R", track2({sector(1, 0, 2, 3)}), {"R 1"}, {}},
      {"no record of an R that an item reads",
       track2({sector(1, 0, 9, 3)}),
       {"holds no sector with R 1"},
       {}},
      {"a track not stored", no_track, {"track 2"}, {}},
      {"a track of no record", track2(count_zero), {"track 2"}, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(Build({test.disk}));
    const RunResult text = List(image);
    const std::string line = LineStarting(text.out, "  DRIVER ");
    EXPECT_TRUE(Contains(line, "missing: ")) << line;
    // The whole ID sought, and what differs.
    EXPECT_TRUE(Contains(line, "C 1 H 0 R 1 N 3")) << line;
    for (const std::string& fact : test.facts) EXPECT_TRUE(Contains(line, fact)) << line;

    const Json json = ListJson(image);
    const Json& driver = json["items"][0];
    EXPECT_EQ(driver["n"].integer(), 3);
    EXPECT_EQ(driver["reason"].string(), line.substr(line.find("missing: ") + 9));
    const Json& stop = driver["stopped_at"];
    EXPECT_EQ(stop["cause"].string(), "missing");
    EXPECT_EQ(stop["c"].integer(), 1);
    EXPECT_EQ(stop["h"].integer(), 0);
    EXPECT_EQ(stop["n"].integer(), 3);
    ASSERT_EQ(stop["same_r"].kind(), Json::kArray);
    ASSERT_EQ(stop["same_r"].size(), test.same_r.size());
    for (std::size_t i = 0; i < test.same_r.size(); ++i) {
      EXPECT_EQ(stop["same_r"][i]["c"].integer(), test.same_r[i].c);
      EXPECT_EQ(stop["same_r"][i]["h"].integer(), test.same_r[i].h);
      EXPECT_EQ(stop["same_r"][i]["n"].integer(), test.same_r[i].n);
    }
    // The other items are whole: no word of another layout.
    EXPECT_FALSE(json.Has("layout_note"));
    EXPECT_FALSE(json["items"][1].Has("reason"));
  }
}

TEST_F(ReportTest, ADiskOfAnotherLayoutSaysSo) {
  auto disk_of = [](int n, int sectors) {
    Disk disk;
    for (int track = 0; track < 80; ++track) {
      disk.tracks[track] = Track(track, sectors, n, 128 << n, track);
    }
    return disk;
  };
  Disk mixed = disk_of(1, 16);
  mixed.tracks[0] = Track(0, 26, 0, 128, 0);
  Disk other_tracks;
  other_tracks.tracks[3] = Track(3, 5, 3, 1024, 3);
  const struct {
    const char* what;
    Disk disk;
    std::vector<std::string> facts;  // empty: no such line
  } cases[] = {
      {"256-byte sectors", disk_of(1, 16), {"256", "N 1", "1,024", "N 3"}},
      {"128- and 256-byte sectors", mixed, {"128", "256", "N 0, 1", "N 3"}},
      {"1,024-byte sectors on other tracks", other_tracks, {}},
      {"no sector at all", Disk(), {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(Build({test.disk}));
    const Json json = ListJson(image);
    EXPECT_EQ(json["whole"].integer(), 0);
    EXPECT_EQ(json.Has("layout_note"), !test.facts.empty());
    for (const std::string& fact : test.facts) {
      EXPECT_TRUE(Contains(json["layout_note"].string(), fact)) << json["layout_note"].string();
    }
    if (test.facts.empty()) continue;
    // In the text, the line after the count.
    const RunResult text = List(image);
    const std::size_t note = text.out.find(json["layout_note"].string());
    const std::size_t count = text.out.find("0 of 12 items whole");
    ASSERT_NE(count, std::string::npos) << text.out;
    EXPECT_EQ(text.out.rfind('\n', note), text.out.find('\n', count)) << text.out;
  }
}

constexpr std::size_t kDiskSizeField = 28;
constexpr std::size_t kSampleSize = 37088;
constexpr std::size_t kTrackRecordBytes = 16 + 1024;
constexpr std::size_t kFddTable = 0xdc;
constexpr std::size_t FddEntry(int track, int entry) {
  return kFddTable + (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 12;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t count = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) {
    ++count;
  }
  return count;
}

// True when `text` names track `track`, and not a track whose number
// starts with the same digits.
bool NamesTrack(const std::string& text, int track) {
  const std::string name = "track " + std::to_string(track);
  for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + 1)) {
    const std::size_t end = at + name.size();
    if (end == text.size() || text[end] < '0' || text[end] > '9') return true;
  }
  return false;
}

TEST_F(ReportTest, TheMislabelNoteStartsAfterTrack83) {
  const struct {
    int track;
    bool note;
  } cases[] = {{83, false}, {84, true}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.track);
    Disk disk;
    disk.media_type = 0x00;  // 2D
    disk.tracks[test.track] = Track(test.track, 2, 3, 1024, test.track);
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(Holds(Kinds(json["disks"][0]["anomalies"]), "media_type_note"), test.note);
  }
}

TEST_F(ReportTest, BytesAfterTheLastDiskCountFromTheFurthestEnd) {
  // A second header whose size field of -40,000 leads back before the
  // first disk: the disks reach no further than the sample's end, and the
  // second header's 688 bytes are all that lie beyond it.
  Bytes bytes = Build({SampleDisk(), Disk()});
  const std::size_t second = SampleImage().size();
  PutLe32(bytes, second + 28, -40000);
  const Json json = ListJson(Write("disk.d88", bytes));
  EXPECT_EQ(json["disk_count"].integer(), 2);
  ASSERT_EQ(Kinds(json["anomalies"]), std::vector<std::string>{"bytes_after_last_disk"});
  std::string count = json["anomalies"][0]["text"].string();
  count = count.substr(0, count.find(' '));
  count.erase(std::remove(count.begin(), count.end(), ','), count.end());
  EXPECT_EQ(std::stoll(count), 688);
  EXPECT_LE(std::stoll(count), json["size"].integer());
}

TEST_F(ReportTest, JsonPathsReplaceEveryIllFormedSequence) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows names are UTF-16: a name cannot hold bytes that are not UTF-8";
#else
  const std::string kBad = "\xef\xbf\xbd";
  const struct {
    const char* what;
    std::string bytes;
    std::string json;  // as the report's path gives it
  } cases[] = {
      {"an overlong 3-byte form", "\xe0\x80\x80", kBad + kBad + kBad},
      {"the first 3-byte form", "\xe0\xa0\x80", "\xe0\xa0\x80"},
      {"an overlong 2-byte form", "\xc0\x80", kBad + kBad},
      {"a surrogate", "\xed\xa0\x80", kBad + kBad + kBad},
      {"an overlong 4-byte form", "\xf0\x80\x80\x80", kBad + kBad + kBad + kBad},
      {"past U+10FFFF", "\xf4\x90\x80\x80", kBad + kBad + kBad + kBad},
      {"the last code point", "\xf4\x8f\xbf\xbf", "\xf4\x8f\xbf\xbf"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const fs::path image = images_.path() / ("a" + test.bytes + ".d88");
    WriteFile(image, SampleImage());
    const Json json = ListJson(image.string());
    EXPECT_EQ(json["image"].string(), (images_.path() / ("a" + test.json + ".d88")).string());
  }
#endif
}

TEST_F(ReportTest, ATrackPastTheFileIsOneAnomaly) {
  Bytes bytes = SampleImage();
  PutLe32(bytes, 28, 100000);
  PutLe32(bytes, TrackEntry(70), 90000);
  ASSERT_LT(bytes.size(), 90000u);
  const Json json = ListJson(Write("disk.d88", bytes));
  const Json& anomalies = json["disks"][0]["anomalies"];
  EXPECT_EQ(Kinds(anomalies, 70), std::vector<std::string>{"track_beyond_file"});
  EXPECT_FALSE(Holds(Kinds(anomalies), "walk_past_file"));
}

TEST_F(ReportTest, TheHeaderNotesOfADiskAreOfThatDiskAndHoldAtTheirBounds) {
  Bytes two_samples = Build({SampleDisk(), SampleDisk()});
  PutLe32(two_samples, TrackEntry(5), -1);
  const struct {
    const char* what;
    Bytes image;
    int disk;
    int track;  // or kAll
    std::vector<std::string> kinds;
  } cases[] = {
      {"a track at the disk's size, where the file ends",
       Edited(SampleImage(),
              [](Bytes& b) { PutLe32(b, TrackEntry(5), static_cast<std::int32_t>(kSampleSize)); }),
       0,
       5,
       {"track_beyond_file"}},
      {"a disk of a bare header", Build({Disk(), SampleDisk()}), 0, kAll, {}},
      {"a clean disk after one with a negative track entry", two_samples, 1, kAll, {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Json json = ListJson(Write("disk.d88", test.image));
    const Json& disk = json["disks"][static_cast<std::size_t>(test.disk)];
    EXPECT_EQ(Kinds(disk["anomalies"], test.track), test.kinds);
  }
}

TEST_F(ReportTest, ASizeFieldBelowAnyOffsetLeavesEveryTrackBeyondTheDisk) {
  // Every entry of the sample's table is above a size field of 0 or below:
  // each track is ignored, and says why.
  for (const std::int32_t size : {0, -1}) {
    SCOPED_TRACE(size);
    const Json json = ListJson(Write(
        "disk.d88", Edited(SampleImage(), [&](Bytes& b) { PutLe32(b, kDiskSizeField, size); })));
    const Json& disk = json["disks"][0];
    EXPECT_EQ(disk["tracks"].size(), 0u);
    for (const int track : {2, 6, 63, 67}) {
      SCOPED_TRACE(track);
      EXPECT_EQ(Kinds(disk["anomalies"], track), std::vector<std::string>{"track_beyond_disk"});
    }
  }
}

TEST_F(ReportTest, TheMislabelNoteIsOfSingleDensityMediaWithStoredTracksBeyond83) {
  enum Track90 { kStored, kNegative, kBeyondDisk, kBeyondFile };
  const struct {
    int media;
    Track90 track90;
    const char* name;  // of the media in the note; null: no note
  } cases[] = {
      {0x00, kStored, "2D"},        {0x30, kStored, "1D"},        {0x40, kStored, "1DD"},
      {0x10, kStored, nullptr},     {0x20, kStored, nullptr},     {0x00, kNegative, nullptr},
      {0x00, kBeyondDisk, nullptr}, {0x00, kBeyondFile, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.media) + " " + std::to_string(test.track90));
    Disk disk;
    disk.media_type = static_cast<unsigned char>(test.media);
    disk.tracks[2] = Track(2, 2, 3, 1024, 2);
    disk.tracks[90] = Track(90, 2, 3, 1024, 90);
    Bytes bytes = Build({disk});
    const auto size = static_cast<std::int32_t>(bytes.size());
    switch (test.track90) {
      case kStored:
        break;
      case kNegative:
        PutLe32(bytes, TrackEntry(90), -5);
        break;
      case kBeyondDisk:
        PutLe32(bytes, TrackEntry(90), size + 1);
        break;
      case kBeyondFile:
        PutLe32(bytes, kDiskSizeField, size + 100000);
        PutLe32(bytes, TrackEntry(90), size + 50000);
        break;
    }
    const Json json = ListJson(Write("disk.d88", bytes));
    const std::vector<const Json*> notes = Of(json["disks"][0]["anomalies"], -1);
    const auto note = std::find_if(notes.begin(), notes.end(), [](const Json* anomaly) {
      return (*anomaly)["kind"].string() == "media_type_note";
    });
    ASSERT_EQ(note != notes.end(), test.name != nullptr);
    if (test.name != nullptr) {
      EXPECT_TRUE(Contains((**note)["text"].string(), std::string(" ") + test.name + ","))
          << (**note)["text"].string();
    }
  }
}

TEST_F(ReportTest, ADataSizeIsNominalUpToTheLargestARecordCanState) {
  // A record's data size is 16 bits: N 8's 32,768 bytes is the largest
  // nominal size, and no size can be N 9's. An N above 15 has no nominal
  // size, whatever its low four bits would make it.
  const struct {
    int n;
    int size;
    bool nominal;
  } cases[] = {{7, 16384, true},  {8, 32768, true}, {8, 32767, false},
               {9, 65535, false}, {16, 128, false}, {23, 16384, false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.n) + " " + std::to_string(test.size));
    Disk disk;
    disk.tracks[4] = Track(4, 2, test.n, test.size, 4);
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(Holds(Kinds(json["disks"][0]["anomalies"], 4), "data_size_not_nominal"),
              !test.nominal);
  }
}

TEST_F(ReportTest, ADuplicateIsARecordOfTheWholeIdOfAnEarlierOne) {
  // Track 4's R 1, then R 2 changed to be R 1 again in all or some of C, H
  // and N: a lookup finds a record by its whole ID, so only the first is a
  // duplicate.
  const struct {
    const char* what;
    int c, h, n;
    bool duplicate;
  } cases[] = {
      {"the same ID", 2, 0, 3, true},
      {"another N", 2, 0, 2, false},
      {"another C", 3, 0, 3, false},
      {"another H", 2, 1, 3, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk;
    disk.tracks[4] = Track(4, 2, 3, 1024, 4);
    SectorRecord& second = disk.tracks[4][1];
    second.c = test.c;
    second.h = test.h;
    second.r = 1;
    second.n = test.n;
    second.data.resize(static_cast<std::size_t>(128 << test.n));
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(Holds(Kinds(json["disks"][0]["anomalies"], 4), "duplicate_id"), test.duplicate);
  }
}

// Among many records, those with the ID of an earlier one, however far
// before, and only those: R 1 to 30 three times over, the second time of
// another N.
TEST_F(ReportTest, DuplicatesAreFoundAmongManyRecords) {
  std::vector<SectorRecord> records;
  for (const int n : {1, 0, 1}) {
    for (int r = 1; r <= 30; ++r) {
      SectorRecord record;
      record.c = 2;
      record.r = r;
      record.n = n;
      record.data = Pattern(r, 128 << n);
      records.push_back(record);
    }
  }
  const RunResult result = List(Write(Build({TrackFour(records)})));
  EXPECT_EQ(result.err, "");
  const std::string line =
      "    track 4: 30 records: the sector ID of an earlier record, which is the one cut";
  EXPECT_NE(result.out.find(ConsoleLine(line)), std::string::npos) << result.out;
}

// However a track's IDs lie, its duplicates are the records whose ID an
// earlier record has: counted here with a set of the test's own, over IDs
// at random, IDs all new, IDs that a file makes crowd one place of the
// report's own set (whose hash multiplies an ID by 0x9e3779b1 and takes the
// top bits), the ID of every part 255 that marks a free place there, and
// the ID of every part 0 first.
TEST_F(ReportTest, DuplicatesAreCountedHoweverTheIdsLie) {
  constexpr int kRecords = 3000;
  // The IDs that the hash puts in one place of a set of any size: those
  // whose product with the multiplier shares its top 17 bits.
  std::uint32_t inverse = 0x9e3779b1u;
  for (int i = 0; i < 5; ++i) inverse *= 2 - 0x9e3779b1u * inverse;
  const auto crowded = [&](int i) {
    return inverse * ((std::uint32_t{12345} << 15) + static_cast<std::uint32_t>(i));
  };
  std::uint32_t seed = 1;
  const auto random = [&](int) {
    seed = seed * 1103515245u + 12345u;
    return (seed >> 16) % 2500;  // below kRecords: some IDs come again
  };
  const struct {
    const char* what;
    std::function<std::uint32_t(int)> id;
    bool again;  // some ID comes again
  } cases[] = {
      {"at random", random, true},
      {"all new", [](int i) { return static_cast<std::uint32_t>(i) | 0xee0000u; }, false},
      // The first record's ID is 0: no record before it has that ID.
      {"all new, the first of every part 0", [](int i) { return static_cast<std::uint32_t>(i); },
       false},
      {"crowding one place, some again", [&](int i) { return crowded(i % 7 == 6 ? i - 5 : i); },
       true},
      {"crowding one place, none again", crowded, false},
      {"of every part 255 among others",
       [](int i) { return i % 3 == 0 ? 0xffffffffu : static_cast<std::uint32_t>(i); }, true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<SectorRecord> records;
    std::set<std::uint32_t> seen;
    std::int64_t expected = 0;
    for (int i = 0; i < kRecords; ++i) {
      const std::uint32_t id = test.id(i);
      expected += !seen.insert(id).second;
      SectorRecord record;
      record.c = static_cast<int>(id & 0xff);
      record.h = static_cast<int>(id >> 8 & 0xff);
      record.r = static_cast<int>(id >> 16 & 0xff);
      record.n = static_cast<int>(id >> 24);
      records.push_back(record);
    }
    ASSERT_EQ(expected > 0, test.again);
    const Json json = ListJson(Write("disk.d88", Build({TrackFour(records)})));
    EXPECT_EQ(RecordsOf(json["disks"][0]["anomalies"], 4, "duplicate_id"), expected);
  }
}

// A track of more records than the bytes in memory hold at once is walked
// in several runs, and every check counts the records of them all: each
// case changes some records throughout the track, or the disk's size, and
// one kind of anomaly counts them. Its records come in pairs of one ID, of
// R 1 to 250 over and over.
TEST_F(ReportTest, TheChecksOfALongTrackCountTheRecordsOfEveryRun) {
  constexpr int kRecords = 2000;
  const struct {
    const char* what;
    std::function<void(Disk&)> edit;
    const char* kind;
    std::int64_t records;
  } cases[] = {
      {"IDs again, next to each other and far apart", [](Disk&) {}, "duplicate_id", kRecords - 250},
      {"a first record of another sector count",
       [](Disk& disk) { disk.tracks[4][0].sector_count = kRecords + 1; }, "sector_counts_disagree",
       kRecords - 1},
      {"a data size other than 128 << N on every fifth record",
       [](Disk& disk) {
         for (std::size_t i = 0; i < kRecords; i += 5) disk.tracks[4][i].data.resize(100);
       },
       "data_size_not_nominal", kRecords / 5},
      {"another head on every seventh record",
       [](Disk& disk) {
         for (std::size_t i = 0; i < kRecords; i += 7) disk.tracks[4][i].h = 1;
       },
       "id_not_of_track", (kRecords + 6) / 7},
      // Past the disk header, each record's header and 128 bytes of data.
      {"a disk that ends 600 records before the track does",
       [](Disk& disk) { disk.size = 688 + (kRecords - 600) * (16 + 128); }, "walk_past_disk", 600},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk;
    disk.tracks[4] = Track(4, kRecords, 0, 128, 4);
    for (int i = 0; i < kRecords; ++i) {
      disk.tracks[4][static_cast<std::size_t>(i)].r = i / 2 % 250 + 1;
    }
    test.edit(disk);
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(RecordsOf(json["disks"][0]["anomalies"], 4, test.kind), test.records);
  }
}

// A record that repeats the header of the one before it but for its sector
// count or its data size is no filler: it counts as its own fields say, and
// as a duplicate of the one before.
TEST_F(ReportTest, ARecordThatRepeatsTheOneBeforeButForOneFieldCountsAsItself) {
  const struct {
    const char* what;
    std::uint16_t count;
    std::size_t size;
    const char* line;
  } cases[] = {
      {"another sector count", 9, 1024,
       "    track 4: 1 record: a sector count other than the first record's (3)"},
      {"another data size", 3, 1000, "    track 4: 1 record: a data size other than 128 << N"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<SectorRecord> records = Track(4, 3, 3, 1024, 4);
    for (SectorRecord& record : records) record.sector_count = 3;
    records[1] = records[0];
    records[1].sector_count = test.count;
    records[1].data.resize(test.size);
    const RunResult result = List(Write(Build({TrackFour(records)})));
    EXPECT_EQ(result.err, "");
    for (const char* line :
         {test.line,
          "    track 4: 1 record: the sector ID of an earlier record, which is the one cut"}) {
      EXPECT_NE(result.out.find(ConsoleLine(line)), std::string::npos) << line << "\n"
                                                                       << result.out;
    }
  }
}

TEST_F(ReportTest, AWalkPastTheFileCountsTheRecordsWhoseDataItCuts) {
  // Track 4's three records, the file ending 500 bytes into R 2's data:
  // R 3's header is not in the file, and R 2's data is cut.
  Disk disk;
  disk.tracks[4] = Track(4, 3, 3, 1024, 4);
  const Bytes bytes = Build({disk});
  const std::string image =
      Write("disk.d88", Truncated(bytes, bytes.size() - kTrackRecordBytes - 524));
  EXPECT_EQ(LineStarting(List(image).out, "    track 4: the walk"),
            "    track 4: the walk runs past the end of the file, 1 record of it");
  const Json json = ListJson(image);
  const std::vector<const Json*> anomalies = Of(json["disks"][0]["anomalies"], 4);
  ASSERT_EQ(anomalies.size(), 1u);
  EXPECT_EQ((*anomalies[0])["kind"].string(), "walk_past_file");
  EXPECT_EQ((*anomalies[0])["records"].integer(), 1);
}

TEST_F(ReportTest, ARunOfSectorNumbersIsToldWholeHoweverLong) {
  // R 1 to 200 rising, one run: its words take every record of the track.
  Disk disk;
  disk.tracks[4] = Track(4, 200, 0, 128, 4);
  const std::string image = Write("disk.d88", Build({disk}));
  EXPECT_NE(LineStarting(List(image).out, "    track 4:").find("200 sectors R 1-200,"),
            std::string::npos)
      << List(image).out;
}

TEST_F(ReportTest, ARecordThatRepeatsTheOneBeforeSaysWhatTheFileCutsOfIt) {
  // Two records of one header, the file ending 500 bytes into the second's
  // data: the layout shows it apart from the first, whole one, and apart
  // from a first of the size that the file leaves of it.
  const struct {
    const char* what;
    std::size_t first_size;
    const char* line;
  } cases[] = {
      {"the first of the same size", 1024,
       "    track 2: 2 sectors R 1 x2, N 3, 1,024 bytes, MFM; R 1: 524 of 1,024 bytes in the "
       "file"},
      {"the first of the size left of the second", 524,
       "    track 2: 2 sectors R 1 x2, N 3, 524 to 1,024 bytes, MFM; R 1: 524 of 1,024 bytes in "
       "the file"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk;
    SectorRecord record;
    record.c = 1;
    record.r = 1;
    record.n = 3;
    record.data = Bytes(test.first_size, 7);
    disk.tracks[2] = {record, record};
    disk.tracks[2][1].data.resize(1024, 7);
    const Bytes bytes = Build({disk});
    const std::string image = Write("disk.d88", Truncated(bytes, bytes.size() - 500));
    EXPECT_EQ(LineStarting(List(image).out, "    track 2:"), test.line);
  }
}

TEST_F(ReportTest, ATrackThatSharesOrStartsInsideAnotherNamesIt) {
  const Bytes sample = SampleImage();
  const auto track6 = GetLe32(sample, TrackEntry(6));
  const auto track67 = GetLe32(sample, TrackEntry(67));
  const auto record = static_cast<std::int32_t>(kTrackRecordBytes);
  const struct {
    const char* what;
    Bytes image;
    int track;
    int other;  // the track it names, which names none
  } cases[] = {
      {"where another starts", Edited(sample, [&](Bytes& b) { PutLe32(b, TrackEntry(7), track6); }),
       7, 6},
      {"inside the data of another's last record",
       Edited(sample, [&](Bytes& b) { PutLe32(b, TrackEntry(7), track6 + 4 * record + 116); }), 7,
       6},
      {"where a track of no record starts",
       Edited(sample,
              [&](Bytes& b) {
                PutLe16(b, static_cast<std::size_t>(track6) + 4, 0);
                PutLe32(b, TrackEntry(7), track6);
              }),
       7, 6},
      {"inside a track that the file's end cuts short",
       Edited(sample,
              [&](Bytes& b) {
                b.resize(static_cast<std::size_t>(track67 + 2 * record + 8));
                PutLe32(b, TrackEntry(68), track67 + record);
              }),
       68, 67},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Json json = ListJson(Write("disk.d88", test.image));
    const Json& anomalies = json["disks"][0]["anomalies"];
    int named = 0;
    for (const Json* anomaly : Of(anomalies, test.track)) {
      if ((*anomaly)["kind"].string() != "track_inside_track") continue;
      ++named;
      EXPECT_TRUE(NamesTrack((*anomaly)["text"].string(), test.other))
          << (*anomaly)["text"].string();
    }
    EXPECT_EQ(named, 1);
    EXPECT_FALSE(Holds(Kinds(anomalies, test.other), "track_inside_track"));
  }
}

TEST_F(ReportTest, RepeatedAndZeroHeadersAreToldApart) {
  // 4,096 zero bytes after the sample: disk 1 is a zero header, and disks
  // 2 to 63 repeat it, all at one offset.
  Bytes padded = SampleImage();
  padded.resize(padded.size() + 4096);
  const std::string folded = LineStarting(List(Write("padded.d88", padded)).out, "disks 2-63:");
  EXPECT_EQ(Count(folded, "37,088"), 1u) << folded;

  // A size field of 0: disks 1 to 63 repeat disk 0.
  const Json json =
      ListJson(Write("zero.d88", Edited(SampleImage(), [](Bytes& b) { PutLe32(b, 28, 0); })));
  ASSERT_EQ(json["disks"].size(), 64u);
  for (std::size_t i = 1; i < 64; ++i) {
    SCOPED_TRACE(i);
    ASSERT_TRUE(json["disks"][i].Has("repeat_of"));
    EXPECT_EQ(json["disks"][i]["repeat_of"].integer(), 0);
  }

  // A header is padding only when all its 688 bytes are zero: one after
  // the sample, which makes the file a disk image.
  for (const int nonzero : {-1, 0, 32, 687}) {
    SCOPED_TRACE(nonzero);
    Bytes header = SampleImage();
    header.resize(header.size() + 688);
    if (nonzero >= 0) header[kSampleSize + static_cast<std::size_t>(nonzero)] = 0x01;
    const Json disks = ListJson(Write("header.d88", header))["disks"];
    EXPECT_EQ(disks[1].Has("zero_header"), nonzero < 0);
  }
}

TEST_F(ReportTest, TheDiskLinesSayHowManyAreRealAndWhereTheRepeatsAre) {
  // 63 bare headers then 688 zero bytes: disk 63 is padding.
  Bytes bare = Build(std::vector<Disk>(63));
  bare.resize(bare.size() + 688);
  // 63 bare headers, the last leading back to the first: disk 63 repeats it.
  Bytes back = Build(std::vector<Disk>(63));
  PutLe32(back, 62 * 688 + kDiskSizeField, -62 * 688);
  Bytes padded = SampleImage();
  padded.resize(padded.size() + 4096);
  Bytes round = Build({SampleDisk(), SampleDisk()});
  PutLe32(round, kSampleSize + kDiskSizeField, -static_cast<std::int32_t>(kSampleSize));
  const struct {
    const char* what;
    Bytes image;
    const char* disks;
    const char* repeats;  // the line of the repeats, or null for none
    const char* zero;     // the line of the zero header, or null for none
  } cases[] = {
      {"one disk", SampleImage(), "disks: 1", nullptr, nullptr},
      // A file of zeros is no disk image: its report has no disk.
      {"zero bytes only", Bytes(1000), "", nullptr, nullptr},
      {"63 disks and padding", bare, "disks: 64 counted, 63 real", nullptr,
       "disk 63 at offset 43,344: 688 zero bytes, not a disk header"},
      {"63 disks, the last leading back", back, "disks: 64 counted, 63 real",
       "disk 63: the same header again at offset 0", nullptr},
      {"a disk and padding", padded, "disks: 64 counted, 1 real",
       "disks 2-63: the same header again at offset 37,088",
       "disk 1 at offset 37,088: 688 zero bytes, not a disk header"},
      {"two disks read round and round", round, "disks: 64 counted, 2 real",
       "disks 2-63: the same headers again at offsets 0 and 37,088", nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string text = List(Write("disk.d88", test.image)).out;
    EXPECT_EQ(LineStarting(text, "disks: "), test.disks) << text;
    if (test.repeats == nullptr) {
      EXPECT_FALSE(Contains(text, "the same header")) << text;
    } else {
      const std::string line = test.repeats;
      EXPECT_EQ(LineStarting(text, line.substr(0, line.find(':') + 1)), line) << text;
    }
    if (test.zero == nullptr) {
      EXPECT_FALSE(Contains(text, "zero bytes")) << text;
    } else {
      const std::string line = test.zero;
      EXPECT_EQ(LineStarting(text, line.substr(0, line.find(" at "))), line) << text;
    }
  }
}

TEST_F(ReportTest, RunsOfAnomaliesFoldOnlyWhereTheySayTheSame) {
  const Bytes sample = SampleImage();
  Disk fdd_disk;
  fdd_disk.tracks[10] = Track(10, 2, 3, 1024, 10);
  fdd_disk.tracks[11] = Track(11, 2, 3, 1024, 11);
  const struct {
    const char* what;
    Bytes image;
    std::string start;               // of the line, which must be there
    std::vector<std::string> facts;  // in it
    std::vector<std::string> not_in;
  } cases[] = {
      {"records of two FDD tracks with data inside the header",
       Edited(*ToFdd(fdd_disk),
              [](Bytes& b) {
                PutLe32(b, FddEntry(10, 0) + 8, 0x100);
                PutLe32(b, FddEntry(11, 0) + 8, 0x200);
              }),
       "    tracks 10-11: ",
       {"2 records"},
       {}},
      {"two tracks past the file, which are no records",
       Edited(sample,
              [](Bytes& b) {
                PutLe32(b, kDiskSizeField, 100000);
                PutLe32(b, TrackEntry(70), 90000);
                PutLe32(b, TrackEntry(71), 91000);
              }),
       "    tracks 70-71: ",
       {},
       {"record"}},
      {"two tracks that start inside different tracks",
       Edited(sample,
              [](Bytes& b) {
                PutLe32(b, TrackEntry(7), GetLe32(b, TrackEntry(6)) + 1040);
                PutLe32(b, TrackEntry(8), GetLe32(b, TrackEntry(2)));
              }),
       "    track 8: ",
       {"track 2"},
       {}},
      {"a negative offset, then one beyond the disk",
       Edited(sample,
              [](Bytes& b) {
                PutLe32(b, TrackEntry(160), -5);
                PutLe32(b, TrackEntry(161), 1000000);
              }),
       "    track 161: ",
       {"1,000,000"},
       {}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    // Past the tracks' lines, which start in the same way.
    const RunResult text = List(Write("disk.img", test.image));
    const std::size_t anomalies = text.out.find("  anomalies:");
    ASSERT_NE(anomalies, std::string::npos) << text.out;
    const std::string line = LineStarting(text.out.substr(anomalies), test.start);
    ASSERT_FALSE(line.empty()) << text.out;
    for (const std::string& fact : test.facts) EXPECT_TRUE(Contains(line, fact)) << line;
    for (const std::string& word : test.not_in) EXPECT_FALSE(Contains(line, word)) << line;
  }
}

TEST_F(ReportTest, ATrackInsideSeveralOthersNamesOnlyTheFirst) {
  const auto record = static_cast<std::int32_t>(kTrackRecordBytes);
  const struct {
    const char* what;
    std::int32_t track7, track8;  // past track 6's start
  } cases[] = {
      {"three tracks at one offset", 0, 0},
      {"each inside the ones before", record, 2 * record},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Bytes image = Edited(SampleImage(), [&](Bytes& b) {
      const std::int32_t track6 = GetLe32(b, TrackEntry(6));
      PutLe32(b, TrackEntry(7), track6 + test.track7);
      PutLe32(b, TrackEntry(8), track6 + test.track8);
    });
    const Json json = ListJson(Write("disk.d88", image));
    std::vector<std::string> texts;
    for (const Json* anomaly : Of(json["disks"][0]["anomalies"], 8)) {
      if ((*anomaly)["kind"].string() == "track_inside_track") {
        texts.push_back((*anomaly)["text"].string());
      }
    }
    ASSERT_EQ(texts.size(), 1u);
    EXPECT_TRUE(NamesTrack(texts[0], 6)) << texts[0];
  }
}

TEST_F(ReportTest, TracksInARowThatStartWhereOneOtherDoesFoldIntoOneLine) {
  const Bytes image = Edited(SampleImage(), [](Bytes& b) {
    PutLe32(b, TrackEntry(7), GetLe32(b, TrackEntry(6)));
    PutLe32(b, TrackEntry(8), GetLe32(b, TrackEntry(6)));
  });
  const std::string text = List(Write("disk.d88", image)).out;
  EXPECT_EQ(LineStarting(text, "    tracks 7-8: starts "),
            "    tracks 7-8: starts where track 6 starts")
      << text;
}

TEST_F(ReportTest, AnItemThatIsNotWholeSaysWhereAndWhatItsTrackHolds) {
  // MUS01, on head 1, stops at its missing R 3; MUS03's first sector is short.
  Disk disk = SampleWithout({{63, 3}});
  disk.tracks.at(64).at(2).data.resize(500);
  const Json json = ListJson(Write("disk.d88", Build({disk})));
  const Json& mus01 = json["items"][2];
  EXPECT_EQ(mus01["stopped_at"]["c"].integer(), 31);
  EXPECT_EQ(mus01["stopped_at"]["h"].integer(), 1);
  EXPECT_TRUE(Contains(mus01["reason"].string(), "C 31 H 1 R 3 N 3")) << mus01["reason"].string();
  const Json& mus03 = json["items"][4];
  EXPECT_EQ(mus03["stopped_at"]["cause"].string(), "short");
  EXPECT_FALSE(mus03["stopped_at"].Has("same_r"));

  // DRIVER's R 1 as four records of two other sizes: each difference once.
  auto sector = [](int r, int n) {
    SectorRecord record;
    record.c = 1;
    record.r = r;
    record.n = n;
    record.data = Pattern(r, 128 << n);
    return record;
  };
  Disk sizes = SampleDisk();
  sizes.tracks[2] = {sector(1, 1), sector(1, 2), sector(1, 1), sector(1, 2)};
  const std::string reason =
      ListJson(Write("sizes.d88", Build({sizes})))["items"][0]["reason"].string();
  EXPECT_EQ(Count(reason, "N 1"), 1u) << reason;
  EXPECT_EQ(Count(reason, "N 2"), 1u) << reason;

  // A track whose first record has a sector count of 0 holds no sector, of
  // any R.
  Disk empty = SampleDisk();
  empty.tracks[2].front().sector_count = 0;
  const std::string none =
      ListJson(Write("empty.d88", Build({empty})))["items"][0]["reason"].string();
  ASSERT_TRUE(Contains(none, "not found: ")) << none;
  EXPECT_FALSE(Contains(none.substr(none.find("not found: ")), " R ")) << none;
}

TEST_F(ReportTest, AMissingItemsReasonPairsWhatItsTrackHoldsWithWhatWasSought) {
  // DRIVER's first sector, C 1 H 0 R 1 N 3 of track 2, as other records.
  auto sector = [](int c, int h, int n) {
    SectorRecord record;
    record.c = c;
    record.h = h;
    record.r = 1;
    record.n = n;
    record.data = Pattern(1, 1024);
    return record;
  };
  const struct {
    const char* what;
    std::vector<SectorRecord> records;
    const char* holds;  // what the reason says after "track 2 holds R 1 "
  } cases[] = {
      {"another C", {sector(5, 0, 3)}, "with C 5, not C 1"},
      {"another H", {sector(1, 1, 3)}, "with H 1, not H 0"},
      {"another C and N", {sector(5, 0, 1)}, "with C 5 and N 1 (256 bytes), not C 1 and N 3"},
      {"two records",
       {sector(9, 0, 3), sector(1, 0, 2)},
       "with C 9, not C 1; and with N 2 (512 bytes), not N 3"},
      {"the largest N whose size is shown",
       {sector(1, 0, 48)},
       "with N 48 (36,028,797,018,963,968 bytes), not N 3"},
      {"an N past it", {sector(1, 0, 49)}, "with N 49 (128 << 49 bytes), not N 3"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk = SampleDisk();
    disk.tracks[2] = test.records;
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(json["items"][0]["reason"].string(),
              std::string("sector C 1 H 0 R 1 N 3 of track 2 not found: track 2 holds R 1 ") +
                  test.holds);
  }
}

TEST_F(ReportTest, TheLayoutNoteIsOfTheDiskSelected) {
  Disk other;
  for (int track = 0; track < 4; ++track) other.tracks[track] = Track(track, 16, 1, 256, track);
  const Bytes other_bytes = Build({other});
  // Disk 1 leads back to disk 0, which disk 2 then repeats.
  Bytes round = Build({other, SampleDisk()});
  PutLe32(round, other_bytes.size() + kDiskSizeField,
          -static_cast<std::int32_t>(other_bytes.size()));
  const std::string round_image = Write("round.d88", round);
  const std::string second_image = Write("second.d88", Build({SampleDisk(), other}));
  const struct {
    const char* what;
    std::string image;
    const char* disk;
  } cases[] = {
      {"a second disk of another layout", second_image, "1"},
      {"a repeat of a disk of another layout", round_image, "2"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Json json = ListJson(test.image, {"-d", test.disk});
    ASSERT_TRUE(json.Has("layout_note"));
    EXPECT_TRUE(Contains(json["layout_note"].string(), "N 1")) << json["layout_note"].string();
    const RunResult text = List(test.image, {"-d", test.disk});
    EXPECT_TRUE(Contains(text.out, json["layout_note"].string())) << text.out;
  }
}

// A missing sector's words tell the records of its R on the disk selected,
// though another disk after it holds the same track; and the last sector
// of an item is told as its first is.
TEST_F(ReportTest, AMissingSectorIsToldOfTheDiskSelectedWhicheverSectorOfTheItemItIs) {
  auto with_r5_of = [](int n) {
    Disk disk = SampleDisk();
    SectorRecord& r5 = disk.tracks[2][4];  // R 5
    r5.n = n;
    r5.data.resize(static_cast<std::size_t>(128 << n));
    return disk;
  };
  const std::string image = Write(Build({with_r5_of(1), with_r5_of(2)}));
  const struct {
    const char* disk;
    const char* held;
  } cases[] = {{"0", "track 2 holds R 5 with N 1 (256 bytes), not N 3"},
               {"1", "track 2 holds R 5 with N 2 (512 bytes), not N 3"}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.disk);
    const RunResult text = List(image, {"-d", test.disk});
    const std::string line = LineStarting(text.out, "  DRIVER ");
    EXPECT_TRUE(Contains(line, "sector C 1 H 0 R 5 N 3 of track 2 not found: ")) << line;
    EXPECT_TRUE(Contains(line, test.held)) << line;
  }
}

TEST_F(ReportTest, ImageNotesAreOfTheImageOpen) {
  // Too short for a disk: its bytes are no disk's, but there is no last
  // disk for them to come after.
  for (const std::size_t size : {std::size_t{100}, std::size_t{687}}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(ListJson(Write("short.d88", Bytes(size, 0x41)))["anomalies"].size(), 0u);
  }
  // A pass that lists an image with bytes after its disk leaves nothing
  // for the next.
  Bytes padded = SampleImage();
  padded.resize(padded.size() + 10, 0xe5);
  const std::string padded_image = Write("padded.d88", padded);
  const std::string sample_image = Write("sample.d88", SampleImage());
  InProcessCut pass(work_.path());
  EXPECT_EQ(pass.Run({"-l", "--json", padded_image}), 0);
  EXPECT_EQ(Json::Parse(pass.Console()).value_or(Json())["anomalies"].size(), 1u);
  EXPECT_EQ(pass.Run({"-l", "--json", sample_image}), 0);
  EXPECT_EQ(Json::Parse(pass.Console()).value_or(Json())["anomalies"].size(), 0u);
}

}  // namespace
}  // namespace testing_d88
