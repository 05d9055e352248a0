// No line of a report grows with what a hostile image holds: lists name a
// few and say how many more there are.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

constexpr std::size_t kLongestLine = 300;

SectorRecord Record(int c, int h, int r, int n, int size) {
  SectorRecord record;
  record.c = c;
  record.h = h;
  record.r = r;
  record.n = n;
  record.data = Pattern(r, size);
  return record;
}

// A track whose every record differs from the one before in R, N, data size
// and every flag.
std::vector<SectorRecord> Motley(int track, int count) {
  std::vector<SectorRecord> records;
  for (int i = 0; i < count; ++i) {
    SectorRecord record = Record(track / 2, track % 2, (i * 7) % 256, i % 256, 1 + i % 200);
    record.unread[0] = static_cast<unsigned char>(i * 3);
    record.unread[1] = static_cast<unsigned char>(i * 5);
    record.unread[2] = static_cast<unsigned char>(i * 11);
    records.push_back(record);
  }
  return records;
}

TEST(LongLinesTest, NoReportLineIsLongerThan300Characters) {
  // Tracks of motley records, where DRIVER's R 1 is held eight times with
  // other IDs, and a disk of no 1,024-byte sector but of every other size.
  Disk motley = SampleDisk();
  motley.tracks[0] = Motley(0, 600);
  motley.tracks[1] = Motley(1, 600);
  std::vector<SectorRecord> driver;
  for (int i = 0; i < 8; ++i) driver.push_back(Record(i * 30, i % 2, 1, 100 + i, 4));
  motley.tracks[2] = driver;
  Disk sizes;
  for (int n = 0; n < 256; ++n) {
    if (n != 3) sizes.tracks[n % 160].push_back(Record(n % 160 / 2, n % 2, 1, n, 4));
  }
  // Runs of 1,000 records of one R, each record of another N and density.
  Disk runs = SampleDisk();
  for (int i = 0; i < 13000; ++i) {
    SectorRecord record = Record(0, 0, 100 + i / 1000, i % 256, 1 + i % 200);
    record.unread[0] = static_cast<unsigned char>(i);
    runs.tracks[0].push_back(record);
  }
  // 32 disks 10,000 bytes apart, the last leading back to the first: the
  // repeats after them name 32 offsets.
  Bytes round;
  for (int i = 0; i < 32; ++i) {
    Disk disk;
    disk.size = i < 31 ? 10000 : -31 * 10000;
    Bytes bytes = Build({disk});
    bytes.resize(10000);
    round.insert(round.end(), bytes.begin(), bytes.end());
  }
  // An NFD whose comment is 256 bytes that are each written as \\xNN.
  Bytes nfd = *ToNfdR0(Full2hdDisk());
  std::fill(nfd.begin() + 0x10, nfd.begin() + 0x110, 0x01);
  // An NFD cut short inside its data: its table holds the sectors past the
  // end, every one cut short.
  Bytes nfd_cut = *ToNfdR0(Full2hdDisk());
  nfd_cut.resize(nfd_cut.size() / 2);
  // An item whose sectors carry every flag.
  Disk flagged = SampleDisk();
  for (SectorRecord& record : flagged.tracks[2]) record.unread = {0x41, 0x52, 0x63};
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"motley tracks", Build({motley})},
      {"long runs of one R", Build({runs})},
      {"every size but the items'", Build({sizes})},
      {"disks read round", round},
      {"a long comment", nfd},
      {"an NFD cut short", nfd_cut},
      {"flags on every sector of an item", Build({flagged})},
  };
  TempDir dir;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = dir.Write("image", test.image).string();
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"-l", image}, std::vector<std::string>{"-o", "out", image}}) {
      const RunResult run = RunTool(dir.path(), args);
      for (const std::string* stream : {&run.out, &run.err}) {
        std::size_t start = 0;
        while (start < stream->size()) {
          std::size_t end = stream->find('\n', start);
          if (end == std::string::npos) end = stream->size();
          // The image's path is the user's.
          std::string line = stream->substr(start, end - start);
          const std::size_t path = line.find(image);
          if (path != std::string::npos) line.erase(path, image.size());
          EXPECT_LE(line.size(), kLongestLine) << line;
          start = end + 1;
        }
      }
    }
  }
}

// A track's flags fill the room its line has, to the character: each flag
// that fits within 230 characters of the line's words is named, and the
// first that does not says how many more there are. (Of one record, a
// flag on every record names no R.)
TEST(LongLinesTest, ATracksFlagsFillTheRoomOfItsLine) {
  TempDir dir;
  // Sector numbers from `first` on, so that the words before the flags
  // take a few characters more or less and the room ends at every place
  // in a flag's words.
  for (int count = 2; count <= 14; ++count) {
    for (int first = 1; first + count <= 250; first += count < 8 ? 97 : 7) {
      // The first record's data size too: "1 to 128 bytes", "10 to 128".
      for (int size : {1, 10, 100, 128}) {
        SCOPED_TRACE(std::to_string(count) + " records from R " + std::to_string(first) +
                     ", the first of " + std::to_string(size) + " bytes");
        Disk disk;
        std::vector<SectorRecord> records;
        for (int i = 0; i < count; ++i) {
          SectorRecord record = Record(2, 0, first + i, 0, i == 0 ? size : 128);
          record.unread[2] = static_cast<unsigned char>(i + 1);  // a status of no name
          records.push_back(record);
        }
        disk.tracks[4] = records;
        const std::string image = dir.Write("image", Build({disk})).string();
        const RunResult run = RunTool(dir.path(), {"--list", image});
        const std::string start = "    track 4: ";
        const std::string whole_line = LineStarting(run.out, start);
        ASSERT_FALSE(whole_line.empty()) << run.out;
        const std::string line = whole_line.substr(start.size());
        const std::string before = "bytes, ";
        const std::size_t flags_at = line.find(before) + before.size();
        std::string expected = "MFM";
        int named = 0;
        for (int i = 0; i < count; ++i) {
          char phrase[32];
          std::snprintf(phrase, sizeof phrase, "status 0x%02x on R %d", i + 1, first + i);
          if (flags_at + expected.size() + 2 + std::strlen(phrase) > 230) break;
          expected += std::string(", ") + phrase;
          ++named;
        }
        if (named < count) {
          const int more = count - named;
          expected += ", and " + std::to_string(more) + (more == 1 ? " more flag" : " more flags");
        }
        EXPECT_EQ(line.substr(flags_at), expected) << line;
      }
    }
  }
}

}  // namespace
}  // namespace testing_d88
