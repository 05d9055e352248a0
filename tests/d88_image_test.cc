#include "d88/d88_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace testing_d88 {
namespace {

using d88::D88Image;

// A disk with one track of sector records.
Disk OneTrack(int track, std::vector<SectorRecord> records) {
  Disk disk;
  disk.tracks[track] = std::move(records);
  return disk;
}

SectorRecord Record(int c, int h, int r, int n, Bytes data) {
  SectorRecord record;
  record.c = c;
  record.h = h;
  record.r = r;
  record.n = n;
  record.data = std::move(data);
  return record;
}

class ReaderTest : public ::testing::Test {
 protected:
  // Writes `bytes` as an image file, opens it and selects disk 0.
  void Load(const Bytes& bytes) {
    path_ = dir_.Write("image.d88", bytes).string();
    ASSERT_TRUE(image_.Open(path_.c_str()));
    image_.SelectDisk(0);
  }
  void Load(const std::vector<Disk>& disks) { Load(Build(disks)); }

  int Sector(int track, int c, int h, int r, int n, Bytes& dest) {
    return image_.ReadSector(track, c, h, r, n, dest.data(), static_cast<int>(dest.size()));
  }

  TempDir dir_;
  std::string path_;
  D88Image image_;
};

TEST(LittleEndianTest, AssemblesFieldsLowByteFirst) {
  const unsigned char bytes[] = {0x34, 0x12, 0xff, 0x7f, 0x00, 0x00, 0x00, 0x80, 0xff, 0xff};
  EXPECT_EQ(d88::ReadU16Le(bytes), 0x1234);
  EXPECT_EQ(d88::ReadU16Le(bytes + 8), 0xffff);
  EXPECT_EQ(d88::ReadI32Le(bytes), 0x7fff1234);
  EXPECT_EQ(d88::ReadI32Le(bytes + 4), INT32_MIN);
  EXPECT_EQ(d88::ReadI32Le(bytes + 6), -32768);
}

TEST_F(ReaderTest, WithoutAnImageEverythingFails) {
  Bytes dest(16);
  EXPECT_FALSE(image_.SelectDisk(0));
  EXPECT_EQ(image_.DiskCount(), 0);
  EXPECT_EQ(image_.MediaType(), -1);
  EXPECT_STREQ(image_.DiskName(), "");
  EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);
  EXPECT_EQ(image_.ReadSectors(2, 1, 0, 1, 3, dest.data(), 16), 0);
  EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 16), 0);
  EXPECT_FALSE(image_.Open((dir_.path() / "missing.d88").string().c_str()));
  EXPECT_FALSE(image_.SelectDisk(0));
  EXPECT_FALSE(image_.ReadFailed());
}

// Disks named "D0", "D1", ... so that a selection shows where its disk began.
std::vector<Disk> NamedDisks(int count) {
  std::vector<Disk> disks(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) disks[static_cast<std::size_t>(i)].name = "D" + std::to_string(i);
  return disks;
}

TEST_F(ReaderTest, OpenRecordsTheDisksItCanReadWhole) {
  Bytes three = Build(NamedDisks(3));
  Bytes cut_in_last_header = three;
  cut_in_last_header.resize(three.size() - 1);
  Bytes size_zero = Build(NamedDisks(2));
  PutLe32(size_zero, 28, 0);
  Bytes back_to_start = Build(NamedDisks(2));
  PutLe32(back_to_start, 688 + 28, -688);
  Bytes before_start = Build(NamedDisks(2));
  PutLe32(before_start, 688 + 28, -689);
  Bytes past_int32 = Build(NamedDisks(2));
  PutLe32(past_int32, 688 + 28, INT32_MAX);

  struct Case {
    const char* what;
    Bytes bytes;
    int disk_count;
    std::vector<std::string> names;  // of the disks, in index order
  } cases[] = {
      {"empty file", {}, 0, {}},
      {"shorter than a disk header", Bytes(687, 0x41), 0, {}},
      {"three disks", three, 3, {"D0", "D1", "D2"}},
      {"last header cut short", cut_in_last_header, 2, {"D0", "D1"}},
      {"more than 64 disks", Build(NamedDisks(70)), 64, {"D0", "D1"}},
      {"size 0: every disk at offset 0", size_zero, 64, {"D0", "D0", "D0"}},
      {"negative size back to the start", back_to_start, 64, {"D0", "D1", "D0", "D1"}},
      {"next start negative", before_start, 2, {"D0", "D1"}},
      {"next start past the int32 range", past_int32, 2, {"D0", "D1"}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Load(test.bytes);
    EXPECT_EQ(image_.DiskCount(), test.disk_count);
    for (std::size_t i = 0; i < test.names.size(); ++i) {
      ASSERT_TRUE(image_.SelectDisk(static_cast<int>(i)));
      EXPECT_EQ(image_.DiskName(), test.names[i]);
    }
    EXPECT_FALSE(image_.SelectDisk(test.disk_count));
  }
}

TEST_F(ReaderTest, SelectDiskLoadsNameAndMediaType) {
  std::vector<Disk> disks(5);
  disks[0].name = "0123456789ABCDEF";  // all 16 bytes, no terminator
  disks[0].media_type = 0x20;
  disks[1].name = std::string("AB\0CD", 5);
  disks[1].media_type = 0xff;
  disks[2].name = "";
  disks[3].name = "short";
  disks[4].name = "FEDCBA9876543210";
  disks[4].unread[0] = 'X';  // the byte after the name field is no part of it
  Load(disks);
  struct Case {
    int index;
    const char* name;
    int media_type;
  } cases[] = {{0, "0123456789ABCDEF", 0x20},
               {1, "AB", 0xff},
               {2, "", 0},
               {3, "short", 0},
               {4, "FEDCBA9876543210", 0}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.index);
    ASSERT_TRUE(image_.SelectDisk(test.index));
    EXPECT_STREQ(image_.DiskName(), test.name);
    EXPECT_EQ(image_.MediaType(), test.media_type);
  }
}

// An HFE's header states no media type: it is that of the disk's fullest
// track, 2HD past 6,250 bytes of data, whichever of its 164 tracks that
// is, whether asked first, after walks and lookups that stopped part of
// the way or went over every track, or again once the disk is selected
// again.
TEST_F(ReaderTest, AnHfesMediaTypeIsThatOfItsFullestTrackWheneverItIsAsked) {
  // Every track holds one sector of 1,024 bytes but `full`, which holds
  // eight: 8,192 bytes.
  const auto hfe = [](int full) {
    Disk disk;
    disk.media_type = 0x20;
    for (int track = 0; track < d88::kTrackCount; ++track) {
      disk.tracks[track] = Track(track, track == full ? 8 : 1, 3, 1024, track);
    }
    return *ToHfe(disk);
  };
  const struct {
    const char* what;
    int full;
    int media_type;
  } disks[] = {
      {"the first track the fullest", 0, 0x20},
      {"the last track the fullest", d88::kTrackCount - 1, 0x20},
      {"a track halfway the fullest", 77, 0x20},
      {"no track fuller than a double-density one", -1, 0x10},
  };
  Bytes dest(1024);
  for (const auto& disk : disks) {
    SCOPED_TRACE(disk.what);
    const Bytes bytes = hfe(disk.full);
    {
      SCOPED_TRACE("asked first, and again");
      Load(bytes);
      EXPECT_EQ(image_.MediaType(), disk.media_type);
      EXPECT_EQ(image_.MediaType(), disk.media_type);
    }
    {
      SCOPED_TRACE("asked after lookups that stopped part of the way");
      Load(bytes);
      const int track = std::max(disk.full, 1);
      ASSERT_EQ(Sector(track, track / 2, track % 2, 1, 3, dest), 1024);
      ASSERT_EQ(Sector(0, 0, 0, 1, 3, dest), 1024);
      EXPECT_EQ(image_.MediaType(), disk.media_type);
    }
    {
      SCOPED_TRACE("asked after every track was walked");
      Load(bytes);
      int records = 0;
      for (int track = 0; track < d88::kTrackCount; ++track) {
        image_.WalkTrack(track, [&](const d88::RecordView&) {
          ++records;
          return false;
        });
      }
      ASSERT_EQ(records, d88::kTrackCount + (disk.full >= 0 ? 7 : 0));
      EXPECT_EQ(image_.MediaType(), disk.media_type);
    }
    {
      SCOPED_TRACE("asked again once the disk is selected again");
      Load(bytes);
      ASSERT_EQ(image_.MediaType(), disk.media_type);
      ASSERT_TRUE(image_.SelectDisk(0));
      EXPECT_EQ(image_.MediaType(), disk.media_type);
      ASSERT_FALSE(image_.SelectDisk(1));
      EXPECT_EQ(image_.MediaType(), -1);
      ASSERT_TRUE(image_.SelectDisk(0));
      EXPECT_EQ(image_.MediaType(), disk.media_type);
    }
  }
}

TEST_F(ReaderTest, FailedSelectDiskClearsTheSelectionAndLeavesTheObjectUsable) {
  std::vector<Disk> disks = {OneTrack(2, Track(2, 1, 3, 1024, 7))};
  disks[0].name = "DISK";
  disks[0].media_type = 0x10;
  Load(disks);
  Bytes dest(1024);
  ASSERT_EQ(Sector(2, 1, 0, 1, 3, dest), 1024);
  for (int index : {-1, 1, 64}) {
    SCOPED_TRACE(index);
    EXPECT_FALSE(image_.SelectDisk(index));
    EXPECT_EQ(image_.MediaType(), -1);
    EXPECT_STREQ(image_.DiskName(), "");
    EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);
    EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 16), 0);
  }
  ASSERT_TRUE(image_.SelectDisk(0));
  EXPECT_STREQ(image_.DiskName(), "DISK");
  EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 1024);
}

TEST_F(ReaderTest, SelectDiskFailsWhenTheHeaderIsNoLongerThere) {
  // Disk 1 begins beyond any modest read window, so selecting it reads the
  // file again, which has been cut short since Open.
  std::vector<Disk> disks = {OneTrack(4, Track(4, 4, 6, 65535, 4)),
                             OneTrack(2, Track(2, 1, 3, 1024, 2))};
  disks[1].name = "SECOND";
  Load(disks);
  ASSERT_EQ(image_.DiskCount(), 2);
  std::filesystem::resize_file(path_, 100000);
  EXPECT_FALSE(image_.SelectDisk(1));
  EXPECT_STREQ(image_.DiskName(), "");
  EXPECT_EQ(image_.MediaType(), -1);
  EXPECT_FALSE(image_.ReadFailed());
  ASSERT_TRUE(image_.SelectDisk(0));
  Bytes dest(1024);
  EXPECT_EQ(Sector(4, 2, 0, 1, 6, dest), 1024);
}

// Each track's offset, then whether it is readable, in an order unlike the
// file's.
std::string Told(D88Image& image) {
  std::string said;
  for (const int track : {7, 2, 0, 100, 101, 3, 1}) {
    const std::int64_t offset = image.TrackOffset(track);
    const bool readable = image.TrackReadable(track);
    said += std::to_string(track) + ": at " + std::to_string(offset) +
            (readable ? " readable" : " absent") + "; ";
  }
  return said;
}

// A TD0 is read through as walks ask, but what the reader says of each of
// its tracks is what it says once the file is read whole, whichever is
// asked first and whatever was walked before.
TEST_F(ReaderTest, Td0TracksAreToldAsOfTheWholeFileWhateverWasReadSoFar) {
  Disk disk;
  for (const int track : {0, 1, 3, 7, 100}) disk.tracks[track] = Track(track, 2, 3, 1024, track);
  // Track 7 again in a track record after the others.
  Disk again;
  again.tracks[7] = Track(7, 1, 2, 512, 70);
  Bytes bytes = *ToTd0(disk, {Td0Compression::kNone, false, nullptr, true});
  bytes.pop_back();
  const Bytes more = *ToTd0(again, {Td0Compression::kNone, false, nullptr, true});
  bytes.insert(bytes.end(), more.begin() + 12, more.end());
  const std::string path = dir_.Write("image.td0", bytes).string();
  const auto told = [&](const std::vector<int>& walked) {
    D88Image image;
    EXPECT_TRUE(image.Open(path.c_str()));
    EXPECT_TRUE(image.SelectDisk(0));
    Bytes dest(1024);
    for (const int track : walked)
      image.ReadSector(track, track / 2, track % 2, 1, 3, dest.data(), 1024);
    return Told(image);
  };
  D88Image whole;
  ASSERT_TRUE(whole.Open(path.c_str()));
  ASSERT_TRUE(whole.SelectDisk(0));
  whole.MediaType();
  const std::string wanted = Told(whole);
  EXPECT_EQ(told({}), wanted);
  EXPECT_EQ(told({0}), wanted);
  EXPECT_EQ(told({3, 1}), wanted);
}

TEST_F(ReaderTest, TrackOffsetMustBePositiveAndWithinTheDiskSize) {
  Disk disk = OneTrack(2, Track(2, 1, 3, 1024, 7));
  // A name that passes for a record header of the sector sought, with a
  // data size that the disk holds: a track at offset 0 would find it.
  disk.name = std::string("\x01\x00\x01\x03\x01\x00", 6) + std::string(8, '\0') +
              std::string("\x00\x04", 2);
  const Bytes base = Build({disk});
  const std::int32_t offset = GetLe32(base, TrackEntry(2));
  struct Case {
    const char* what;
    std::int32_t disk_size;
    std::int32_t track_offset;
    bool readable;
  } cases[] = {
      {"offset equal to the disk size", offset, offset, true},
      {"offset beyond the disk size", offset - 1, offset, false},
      {"offset 0", static_cast<std::int32_t>(base.size()), 0, false},
      {"negative offset", static_cast<std::int32_t>(base.size()), INT32_MIN + offset, false},
      // Taken as unsigned, these sizes would let every positive offset in.
      {"disk size -1", -1, offset, false},
      {"disk size INT32_MIN", INT32_MIN, offset, false},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Bytes bytes = base;
    PutLe32(bytes, 28, test.disk_size);
    PutLe32(bytes, TrackEntry(2), test.track_offset);
    Load(bytes);
    Bytes dest(1024);
    EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), test.readable ? 1024 : 0);
    EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 4), test.readable ? 4 : 0);
  }
}

TEST_F(ReaderTest, ReadSectorFindsTheFirstRecordWhoseWholeIdMatches) {
  std::vector<SectorRecord> records = {
      Record(9, 9, 3, 1, Pattern(1, 256)),  // C and H need not fit the track index
      Record(9, 9, 3, 2, Pattern(2, 512)),
      Record(9, 9, 7, 2, Pattern(3, 100)),  // shorter than its size code says
      Record(9, 9, 3, 2, Pattern(4, 512)),  // a duplicate: never reached
      Record(9, 8, 3, 2, Pattern(5, 512)),
  };
  Load({OneTrack(5, records)});
  const Bytes second = records[1].data;
  struct Case {
    int c, h, r, n, max_bytes;
    Bytes expected;
  } cases[] = {
      {9, 9, 3, 1, 256, Pattern(1, 256)},
      {9, 9, 3, 2, 512, Pattern(2, 512)},
      {9, 9, 3, 2, 10, Bytes(second.begin(), second.begin() + 10)},
      {9, 9, 7, 2, 1024, Pattern(3, 100)},
      {9, 8, 3, 2, 512, Pattern(5, 512)},
      {9, 9, 3, 2, 0, {}},
      {2, 1, 3, 2, 512, {}},  // the track index's own C and H are not looked for
      {9, 9, 3, 3, 512, {}},
      {9, 9, 4, 2, 512, {}},
      {9, 9, 3, 2, -1, {}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(::testing::Message() << test.c << "," << test.h << "," << test.r << "," << test.n
                                      << " max " << test.max_bytes);
    Bytes dest(1024, 0xee);
    const int got =
        image_.ReadSector(5, test.c, test.h, test.r, test.n, dest.data(), test.max_bytes);
    ASSERT_EQ(got, static_cast<int>(test.expected.size()));
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + got), test.expected);
    EXPECT_EQ(dest[static_cast<std::size_t>(got)], 0xee);
  }
}

TEST_F(ReaderTest, ReadSectorWalksNoFurtherThanTheSectorCounts) {
  struct Case {
    const char* what;
    std::vector<std::uint16_t> counts;  // sector count field of each record
    int wanted_r;                       // records are R = 1, 2, 3, ...
    bool found;
  } cases[] = {
      {"last record of the count", {3, 3, 3}, 3, true},
      {"record past the count", {2, 2, 2}, 3, false},
      {"count 0 ends the track at once", {0, 3, 3}, 1, false},
      {"count 0 further on", {3, 0, 3}, 3, false},
      {"counts disagree: the walk ends at the smaller", {5, 1, 5}, 3, false},
      {"a count of 1 ends the walk after the first record", {1, 5, 5}, 3, false},
      {"a larger count read later extends the walk", {2, 5, 5}, 3, true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<SectorRecord> records = Track(4, static_cast<int>(test.counts.size()), 1, 256, 1);
    for (std::size_t i = 0; i < records.size(); ++i) records[i].sector_count = test.counts[i];
    Load({OneTrack(4, records)});
    Bytes dest(256);
    EXPECT_EQ(Sector(4, 2, 0, test.wanted_r, 1, dest), test.found ? 256 : 0);
  }
}

TEST_F(ReaderTest, ImageEndingInsideATrackYieldsOnlyTheBytesThatCame) {
  Bytes full = Build({OneTrack(2, Track(2, 2, 3, 1024, 7))});
  const Bytes second = Pattern(702, 1024);
  struct Case {
    const char* what;
    std::size_t cut;  // bytes dropped from the end
    int expected;
  } cases[] = {
      {"whole", 0, 1024},
      {"data cut short", 24, 1000},
      {"data empty", 1024, 0},
      {"header cut short", 1030, 0},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Load(Bytes(full.begin(), full.end() - static_cast<std::ptrdiff_t>(test.cut)));
    Bytes dest(1024, 0xee);
    ASSERT_EQ(Sector(2, 1, 0, 2, 3, dest), test.expected);
    EXPECT_TRUE(std::equal(dest.begin(), dest.begin() + test.expected, second.begin()));
    EXPECT_TRUE(std::all_of(dest.begin() + test.expected, dest.end(),
                            [](unsigned char b) { return b == 0xee; }));
    EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 8), test.cut > 1024 ? 4 : 8);
    EXPECT_FALSE(image_.ReadFailed());
  }
}

TEST_F(ReaderTest, ReadSectorsReadsARunOfSteps) {
  Disk disk;
  disk.tracks[2] = Track(2, 5, 3, 1024, 2);
  disk.tracks[3] = Track(3, 5, 3, 1024, 3);
  Load({disk});
  image_.SetSectorRange(1, 5);
  Bytes expected;
  for (int r = 1; r <= 5; ++r) {
    const Bytes data = Pattern(200 + r, 1024);
    expected.insert(expected.end(), data.begin(), data.end());
  }
  expected.resize(4864);
  Bytes dest(8192);
  ASSERT_EQ(image_.ReadSectors(2, 1, 0, 1, 3, dest.data(), 4864), 4864);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 4864), expected);

  // Past R 5 the run goes on at R 1 of head 1 on the same cylinder.
  ASSERT_EQ(image_.ReadSectors(2, 1, 0, 5, 3, dest.data(), 2048), 2048);
  EXPECT_EQ(Bytes(dest.begin() + 1024, dest.begin() + 2048), Pattern(301, 1024));

  struct Case {
    const char* what;
    int track, c, h, r, n, length, expected;
  } cases[] = {
      {"length 0", 2, 1, 0, 1, 3, 0, 0},
      {"negative length", 2, 1, 0, 1, 3, -1, 0},
      {"first sector missing", 2, 1, 0, 6, 3, 1024, 0},
      {"ends where the next track has no such cylinder", 3, 1, 1, 5, 3, 2048, 1024},
      {"a size code of another size finds nothing", 2, 1, 0, 1, 2, 512, 0},
      {"negative size code", 2, 1, 0, 1, -1, 512, 0},
      {"size code too large for an int step", 2, 1, 0, 1, 24, 512, 0},
      {"short last step", 2, 1, 0, 1, 3, 1500, 1500},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    EXPECT_EQ(
        image_.ReadSectors(test.track, test.c, test.h, test.r, test.n, dest.data(), test.length),
        test.expected);
  }
}

TEST_F(ReaderTest, ReadSectorsStepsTracksInTrackIndexOrder) {
  // With the default range 1..16, R 16 on head 1 of cylinder 5 is followed by
  // R 1 on head 0 of cylinder 6, one track index further.
  Disk disk;
  disk.tracks[11] = Track(11, 16, 1, 256, 11);
  disk.tracks[12] = Track(12, 16, 1, 256, 12);
  Load({disk});
  Bytes dest(512);
  ASSERT_EQ(image_.ReadSectors(11, 5, 1, 16, 1, dest.data(), 512), 512);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 256), Pattern(1116, 256));
  EXPECT_EQ(Bytes(dest.begin() + 256, dest.end()), Pattern(1201, 256));

  // Only equality with the last sector number steps the track: a run that
  // starts above it counts upward on its own track.
  image_.SetSectorRange(1, 5);
  ASSERT_EQ(image_.ReadSectors(11, 5, 1, 7, 1, dest.data(), 512), 512);
  EXPECT_EQ(Bytes(dest.begin() + 256, dest.end()), Pattern(1108, 256));

  // The next track begins at the range's first sector, whatever it is.
  image_.SetSectorRange(2, 5);
  ASSERT_EQ(image_.ReadSectors(11, 5, 1, 5, 1, dest.data(), 512), 512);
  EXPECT_EQ(Bytes(dest.begin(), dest.begin() + 256), Pattern(1105, 256));
  EXPECT_EQ(Bytes(dest.begin() + 256, dest.end()), Pattern(1202, 256));
}

TEST_F(ReaderTest, ShortSectorEndsTheRunWithItsBytesLeftInDest) {
  std::vector<SectorRecord> records = Track(2, 3, 3, 1024, 2);
  records[1].data.resize(500);
  records[2].data.resize(2000);  // larger than its step: the step is all it gives
  Load({OneTrack(2, records)});
  Bytes dest(3072, 0xee);
  EXPECT_EQ(image_.ReadSectors(2, 1, 0, 1, 3, dest.data(), 3072), 1024);
  EXPECT_EQ(Bytes(dest.begin() + 1024, dest.begin() + 1524), Bytes(records[1].data));
  EXPECT_EQ(dest[1524], 0xee);

  records[1].data = Pattern(202, 1024);
  Load({OneTrack(2, records)});
  Bytes big(4096, 0xee);
  EXPECT_EQ(image_.ReadSectors(2, 1, 0, 2, 3, big.data(), 2048), 2048);
  EXPECT_EQ(Bytes(big.begin() + 1024, big.begin() + 2048),
            Bytes(records[2].data.begin(), records[2].data.begin() + 1024));
  EXPECT_EQ(big[2048], 0xee);
}

TEST_F(ReaderTest, ReadTrackIdsListsTheRecordsInStoredOrder) {
  std::vector<SectorRecord> records = {Record(1, 2, 9, 3, Pattern(1, 10)),
                                       Record(4, 5, 1, 0, Pattern(2, 0)),
                                       Record(7, 8, 5, 1, Pattern(3, 300))};
  std::vector<SectorRecord> zero_count = records;
  zero_count[1].sector_count = 0;
  std::vector<SectorRecord> smaller_count = records;
  smaller_count[1].sector_count = 1;
  struct Case {
    const char* what;
    std::vector<SectorRecord> records;
    int capacity;
    Bytes expected;
  } cases[] = {
      {"all", records, 64, {1, 2, 9, 3, 4, 5, 1, 0, 7, 8, 5, 1}},
      {"as many as fit", records, 11, {1, 2, 9, 3, 4, 5, 1, 0}},
      {"capacity 0", records, 0, {}},
      {"negative capacity", records, -4, {}},
      {"a count of 0 ends the track, unstored", zero_count, 64, {1, 2, 9, 3}},
      {"a smaller count ends the walk", smaller_count, 64, {1, 2, 9, 3, 4, 5, 1, 0}},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Load({OneTrack(7, test.records)});
    Bytes dest(64, 0xee);
    const int got = image_.ReadTrackIds(7, dest.data(), test.capacity);
    ASSERT_EQ(got, static_cast<int>(test.expected.size()));
    EXPECT_EQ(Bytes(dest.begin(), dest.begin() + got), test.expected);
    EXPECT_EQ(dest[static_cast<std::size_t>(got)], 0xee);
  }
  Bytes dest(64);
  EXPECT_EQ(image_.ReadTrackIds(6, dest.data(), 64), 0);
  EXPECT_EQ(image_.ReadTrackIds(-1, dest.data(), 64), 0);
  EXPECT_EQ(image_.ReadTrackIds(164, dest.data(), 64), 0);
}

TEST_F(ReaderTest, TrackIndexPastTheTableIsAbsent) {
  // The header bytes from 16 on make a sector record, with the ID that a run
  // leaving track 163 asks for next, and the media type and write-protect
  // bytes are 16: an index past the table that picked up either as a track
  // offset would find that record.
  Disk disk = OneTrack(163, Track(163, 1, 3, 1024, 163));
  disk.media_type = 0x10;
  disk.unread = {82, 0, 1, 3, 1, 0, 0, 0, 0, 0, 0x10};  // C H R N, sector count 1
  Load({disk});
  Bytes dest(1024);
  ASSERT_EQ(image_.ReadTrackIds(163, dest.data(), 64), 4);  // the table's last entry
  for (int track : {d88::kTrackCount, d88::kTrackCount + 1, INT_MAX, -1, INT_MIN}) {
    SCOPED_TRACE(track);
    int visited = 0;
    EXPECT_EQ(image_.WalkTrack(track,
                               [&](const d88::RecordView&) {
                                 ++visited;
                                 return false;
                               }),
              d88::WalkEnd::kAbsent);
    EXPECT_EQ(visited, 0);
    EXPECT_EQ(image_.ReadTrackIds(track, dest.data(), 64), 0);
  }
  // A run does not step past the last track either.
  image_.SetSectorRange(1, 1);
  d88::RunOutcome run;
  EXPECT_EQ(image_.ReadSectors(163, 81, 1, 1, 3, dest.data(), 2048, &run), 1024);
  EXPECT_EQ(run.track, d88::kTrackCount);
  EXPECT_TRUE(run.missing);
}

TEST_F(ReaderTest, RecordFarPastTheReadWindowIsFound) {
  // The read window is 64 KiB, and selecting the disk leaves it over the
  // image's first bytes. Track 2 begins more than half a window past it, too
  // far to read through, so a walk of track 2 fills the window afresh from
  // the track's first byte. The second record's header ends exactly at that
  // window's end, and its 65,535 bytes of data put the third record's header
  // beyond the reach of any refill that went on from where the window ends.
  constexpr int kWindowSize = 64 * 1024;
  Disk disk;
  disk.tracks[1] = {Record(0, 1, 1, 6, Pattern(1, 65535)), Record(0, 1, 2, 6, Pattern(2, 65535))};
  disk.tracks[2] = {Record(1, 0, 1, 6, Pattern(2, kWindowSize - 2 * d88::kSectorHeaderSize)),
                    Record(1, 0, 2, 6, Pattern(3, 65535)), Record(1, 0, 3, 3, Pattern(4, 1024))};
  const Bytes bytes = Build({disk});
  ASSERT_GT(GetLe32(bytes, TrackEntry(2)), kWindowSize + kWindowSize / 2);
  Load(bytes);
  Bytes dest(1024);
  ASSERT_EQ(Sector(2, 1, 0, 3, 3, dest), 1024);
  EXPECT_EQ(dest, Pattern(4, 1024));
  EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 64), 12);
  EXPECT_FALSE(image_.ReadFailed());
}

TEST_F(ReaderTest, LongTracksReadTheSameAcrossTheReadWindow) {
  // Records of every size up to the largest, so that headers and data
  // straddle any window boundary and data outgrows any modest window.
  std::vector<SectorRecord> records;
  const int sizes[] = {1, 15, 16, 17, 1000, 4095, 4096, 4097, 32767, 32768, 32769, 65535, 0, 3};
  for (int size : sizes) {
    const int r = static_cast<int>(records.size()) + 1;
    records.push_back(Record(1, 1, r, 2, Pattern(r, size)));
  }
  Disk disk;
  disk.tracks[3] = records;
  disk.tracks[9] = Track(9, 3, 2, 512, 9);
  Load({disk});
  Bytes dest(65535);
  for (int pass = 0; pass < 2; ++pass) {
    for (int i = static_cast<int>(records.size()); i >= 1; --i) {
      SCOPED_TRACE(i);
      const int got = Sector(3, 1, 1, i, 2, dest);
      ASSERT_EQ(got, static_cast<int>(records[static_cast<std::size_t>(i - 1)].data.size()));
      EXPECT_EQ(Bytes(dest.begin(), dest.begin() + got),
                records[static_cast<std::size_t>(i - 1)].data);
      ASSERT_EQ(Sector(9, 4, 1, 3, 2, dest), 512);  // a far track between lookups
    }
  }
}

// A lookup that comes back to a track after one on another track goes on
// from where the track's last walk stopped, and ends where the track's
// sector count ends it: the records after it, here with the track's C and
// H, belong to the next track.
TEST_F(ReaderTest, ALookupBackOnATrackEndsWhereTheTrackEnds) {
  Disk disk;
  disk.tracks[2] = Track(2, 4, 1, 256, 2);
  disk.tracks[3] = {Record(1, 0, 5, 1, Pattern(35, 256)), Record(1, 0, 6, 1, Pattern(36, 256))};
  Load({disk});
  Bytes dest(256);
  EXPECT_EQ(Sector(2, 1, 0, 2, 1, dest), 256);
  EXPECT_EQ(Sector(3, 1, 0, 6, 1, dest), 256);
  EXPECT_EQ(Sector(2, 1, 0, 5, 1, dest), 0);
  EXPECT_EQ(Sector(2, 1, 0, 4, 1, dest), 256);
  EXPECT_EQ(dest, Pattern(2 * 100 + 4, 256));
  EXPECT_EQ(Sector(3, 1, 0, 5, 1, dest), 256);
  EXPECT_EQ(dest, Pattern(35, 256));
}

TEST_F(ReaderTest, OpenWhileOpenStartsAfresh) {
  std::vector<Disk> first = {OneTrack(2, Track(2, 1, 3, 1024, 1))};
  first[0].name = "FIRST";
  first[0].media_type = 0x20;
  Load(first);
  ASSERT_STREQ(image_.DiskName(), "FIRST");

  // The second image has the same layout, so reads through a selection left
  // over from the first would succeed.
  const auto second = dir_.Write("second.d88", Build({OneTrack(2, Track(2, 1, 3, 1024, 2))}));
  ASSERT_TRUE(image_.Open(second.string().c_str()));
  EXPECT_EQ(image_.DiskCount(), 1);
  EXPECT_STREQ(image_.DiskName(), "");
  EXPECT_EQ(image_.MediaType(), -1);
  Bytes dest(1024);
  EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);
  ASSERT_TRUE(image_.SelectDisk(0));
  ASSERT_EQ(Sector(2, 1, 0, 1, 3, dest), 1024);
  EXPECT_EQ(dest, Pattern(201, 1024));

  // A failed Open leaves no image, and nothing of the earlier one.
  EXPECT_FALSE(image_.Open((dir_.path() / "missing.d88").string().c_str()));
  EXPECT_EQ(image_.DiskCount(), 0);
  EXPECT_FALSE(image_.SelectDisk(0));
  EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);
}

TEST_F(ReaderTest, OpenWithNoPathCloses) {
  std::vector<Disk> disks = {OneTrack(2, Track(2, 1, 3, 1024, 1))};
  disks[0].media_type = 0x20;
  disks[0].name = "KEPT";
  Load(disks);
  ASSERT_EQ(image_.MediaType(), 0x20);
  EXPECT_TRUE(image_.Open(nullptr));
  EXPECT_EQ(image_.DiskCount(), 0);
  EXPECT_EQ(image_.MediaType(), -1);
  // Closing changes the stream, the disk count and the media type; the
  // disk's name stays as it was.
  EXPECT_STREQ(image_.DiskName(), "KEPT");
  Bytes dest(1024);
  EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);
  EXPECT_FALSE(image_.SelectDisk(0));
  EXPECT_TRUE(image_.Open(nullptr));
  // The file can go once it is closed, on every platform.
  EXPECT_TRUE(std::filesystem::remove(path_));
}

TEST_F(ReaderTest, ADirectoryIsNotAnImage) {
  // Linux opens a directory and fails every read; Windows refuses to open it.
  EXPECT_FALSE(image_.Open(dir_.path().string().c_str()));
  EXPECT_EQ(image_.DiskCount(), 0);
  EXPECT_FALSE(image_.SelectDisk(0));
}

TEST_F(ReaderTest, APipeIsNotAnImage) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/fd";
#else
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const Bytes bytes = Build({OneTrack(2, Track(2, 1, 3, 1024, 1))});
  ASSERT_EQ(write(ends[1], bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
  const std::string path = "/dev/fd/" + std::to_string(ends[0]);
  EXPECT_FALSE(image_.Open(path.c_str()));
  EXPECT_EQ(image_.DiskCount(), 0);
  close(ends[0]);
  close(ends[1]);

  // A named pipe that nothing writes to is refused at once: opening it
  // would wait for a writer forever.
  const std::string fifo = (dir_.path() / "fifo.d88").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(image_.Open(fifo.c_str()));
  EXPECT_EQ(image_.Error(), ESPIPE);
#endif
}

#ifndef _WIN32

// Opens the image and finds the descriptor its stream got: the lowest free
// one, checked against the file's inode. -1 if that guess fails.
int OpenAndFindDescriptor(D88Image& image, const std::string& path) {
  const int probe = open("/dev/null", O_RDONLY);
  close(probe);
  if (!image.Open(path.c_str())) return -1;
  struct stat by_path, by_fd;
  if (stat(path.c_str(), &by_path) != 0 || fstat(probe, &by_fd) != 0) return -1;
  return by_path.st_ino == by_fd.st_ino && by_path.st_dev == by_fd.st_dev ? probe : -1;
}

#endif

TEST_F(ReaderTest, AFailingStreamSetsTheFlagAndReadsFindNothing) {
#ifdef _WIN32
  GTEST_SKIP() << "needs POSIX descriptors";
#else
  // The far track lies beyond any modest read window, so reading it must
  // position and read the stream again.
  Disk disk;
  disk.tracks[2] = Track(2, 1, 3, 1024, 2);
  disk.tracks[4] = Track(4, 4, 6, 65535, 4);
  disk.tracks[6] = Track(6, 1, 3, 1024, 6);
  path_ = dir_.Write("image.d88", Build({disk})).string();
  struct Case {
    const char* what;
    bool seek_fails;  // else the read fails
  } cases[] = {{"seek fails", true}, {"read fails", false}};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const int fd = OpenAndFindDescriptor(image_, path_);
    if (fd < 0) GTEST_SKIP() << "cannot tell the image stream's descriptor";
    ASSERT_TRUE(image_.SelectDisk(0));
    Bytes dest(1024);
    ASSERT_EQ(Sector(2, 1, 0, 1, 3, dest), 1024);
    if (test.seek_fails) {
      close(fd);  // every later call on it fails with EBADF
    } else {
      const int directory = open(dir_.path().c_str(), O_RDONLY);
      ASSERT_EQ(dup2(directory, fd), fd);  // seeks work, reads fail with EISDIR
      close(directory);
    }
    EXPECT_EQ(Sector(6, 3, 0, 1, 3, dest), 0);
    EXPECT_TRUE(image_.ReadFailed());
    EXPECT_EQ(Sector(2, 1, 0, 1, 3, dest), 0);  // even from bytes still at hand
    EXPECT_EQ(image_.ReadSectors(2, 1, 0, 1, 3, dest.data(), 1024), 0);
    EXPECT_EQ(image_.ReadTrackIds(2, dest.data(), 16), 0);
    int visits = 0;
    EXPECT_EQ(image_.WalkTrack(2,
                               [&](const d88::RecordView&) {
                                 ++visits;
                                 return false;
                               }),
              d88::WalkEnd::kAbsent);
    EXPECT_EQ(visits, 0);

    ASSERT_TRUE(image_.Open(path_.c_str()));
    EXPECT_FALSE(image_.ReadFailed());
    ASSERT_TRUE(image_.SelectDisk(0));
    EXPECT_EQ(Sector(6, 3, 0, 1, 3, dest), 1024);
    image_.Open(nullptr);
  }
#endif
}

// The model that a format fills: a record's data that the disk holds is
// found where the format kept it, and holds no more bytes than were kept
// from there on; a record that states its track's sector count keeps it,
// and one that states none gets its track's.
TEST(DiskModelTest, RecordsKeepWhatTheFormatGaveThem) {
  d88::DecodedDisk disk;
  const unsigned char bytes[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  ASSERT_EQ(disk.Hold(bytes, 4), 0);
  ASSERT_EQ(disk.Hold(bytes + 4, 6), 4);
  d88::DecodedSector sector;
  sector.c = 1;
  sector.r = 1;
  sector.data_size = 4;
  sector.held = 0;
  ASSERT_TRUE(disk.Add(3, sector));
  sector.r = 2;
  sector.data_size = 128;  // more than the 6 held from 4 on
  sector.held = 4;
  sector.sector_count = 9;
  ASSERT_TRUE(disk.Add(3, sector));
  disk.Finish();
  const d88::TrackRecords& track = disk.track(3);
  ASSERT_EQ(track.count(), 2);
  EXPECT_EQ(track.View(0).held(), 0);
  EXPECT_EQ(track.View(0).data_offset(), -1);
  EXPECT_EQ(track.View(0).data_size(), 4);
  EXPECT_EQ(track.View(0).sector_count(), 2);
  EXPECT_EQ(track.View(1).held(), 4);
  EXPECT_EQ(track.View(1).data_size(), 6);
  EXPECT_EQ(track.View(1).sector_count(), 9);
  EXPECT_EQ(disk.held(track.View(1).held())[5], 10);
}

// A track decoded again holds its data where its first decode did: bytes
// held already from the place given are given again, and others, or those
// past the held bytes' end, are held anew.
TEST(DiskModelTest, BytesHeldAgainAreFoundWhereTheyWere) {
  d88::DecodedDisk disk;
  const unsigned char first[] = {1, 2, 3, 4, 5, 6};
  const unsigned char other[] = {1, 2, 3, 9};
  ASSERT_EQ(disk.Hold(first, 6), 0);
  EXPECT_EQ(disk.Hold(first, 6, 0), 0);
  EXPECT_EQ(disk.Hold(first + 2, 3, 2), 2);
  EXPECT_EQ(disk.held_size(), 6);
  EXPECT_EQ(disk.Hold(other, 4, 0), 6);       // other bytes there
  EXPECT_EQ(disk.Hold(other + 2, 2, 8), 8);   // up to the held bytes' end
  EXPECT_EQ(disk.Hold(other + 2, 2, 9), 10);  // running past it
  EXPECT_EQ(disk.Hold(first, 2, 20), 12);     // starting past it
  EXPECT_EQ(disk.held_size(), 14);
  EXPECT_EQ(disk.held(6)[3], 9);
  EXPECT_EQ(disk.held(12)[1], 2);
}

// A track that a format reads as walks go counts its records in 16 bits:
// it takes 65,535 of them and no more, whatever the other tracks hold,
// while a disk read whole keeps at most kMaxSectors in all, and says so
// once.
TEST(DiskModelTest, ATrackTakes65535RecordsAndADiskReadWholeItsBound) {
  d88::DecodedSector sector;
  d88::DecodedDisk walked;
  int taken = 0;
  for (int i = 0; i < 65536; ++i) taken += walked.AddWalked(5, sector) ? 1 : 0;
  EXPECT_EQ(taken, 65535);
  EXPECT_EQ(walked.track(5).read(), 65535);
  EXPECT_TRUE(walked.AddWalked(6, sector));
  EXPECT_FALSE(walked.AddWalked(-1, sector));
  EXPECT_FALSE(walked.AddWalked(d88::kTrackCount, sector));
  EXPECT_TRUE(walked.notes().empty());

  d88::DecodedDisk whole;
  taken = 0;
  for (int i = 0; i < d88::DecodedDisk::kMaxSectors + 2; ++i) {
    taken += whole.Add(i % d88::kTrackCount, sector) ? 1 : 0;
  }
  EXPECT_EQ(taken, d88::DecodedDisk::kMaxSectors);
  ASSERT_EQ(whole.notes().size(), 1u);
  EXPECT_STREQ(whole.notes()[0].kind, "too_many_records");
}

}  // namespace
}  // namespace testing_d88
