// Odd images and their edges: the raw 2HD guess over the whole track
// table, the kind of every note a format's layout gives, a decoded disk's
// own fields, and how the option forms of the cut end.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/in_process.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// The layouts, written out here rather than taken from the code under test.
constexpr std::size_t kDiskSizeField = 28;
constexpr std::size_t kFdiHeaderSize = 4096;
constexpr std::size_t kNfdHeaderSize = 0x110;
constexpr std::size_t kNfdR0Table = 0x120;
constexpr std::size_t kNfdR1TrackOffsets = 0x120;
constexpr std::size_t kFddTable = 0xdc;

constexpr std::size_t NfdR1TrackOffset(int track) {
  return kNfdR1TrackOffsets + 4 * static_cast<std::size_t>(track);
}
constexpr std::size_t FddEntry(int track, int entry) {
  return kFddTable + (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 12;
}

class OddImagesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    return images_.Write(name, bytes).string();
  }
  RunResult Run(const std::vector<std::string>& args) { return RunTool(work_.path(), args); }
  RunResult List(const std::string& image, std::vector<std::string> options = {}) {
    options.insert(options.begin(), "-l");
    options.push_back(image);
    return Run(options);
  }
  Json ListJson(const std::string& image, std::vector<std::string> options = {}) {
    return testing_d88::ListJson(work_.path(), image, std::move(options));
  }

  TempDir images_;
  TempDir work_;
};

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The last line of `text`, without its line end.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

TEST_F(OddImagesTest, TheRawSizeGuessReadsTheWholeTrackTable) {
  // A raw dump whose first bytes pass for a D88 header up to the last entry
  // of its track table, the only one that is not zero.
  const struct {
    const char* what;
    std::int32_t last_entry;
    const char* format;
  } cases[] = {
      {"the last entry points into the table", 256, "hdm"},
      {"the last entry points past the table", 688, "d88"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    Bytes bytes = *ToHdm(Full2hdDisk());
    std::fill(bytes.begin() + kDiskSizeField, bytes.begin() + 688, 0);
    PutLe32(bytes, kDiskSizeField, 4096);
    PutLe32(bytes, TrackEntry(163), test.last_entry);
    // A record of track 163 after the table.
    const unsigned char record[16] = {81, 1, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
    std::copy(std::begin(record), std::end(record), bytes.begin() + 688);
    EXPECT_EQ(ListJson(Write("disk.img", bytes))["format"].string(), test.format);
  }
}

TEST_F(OddImagesTest, TheRawSizeGuessReadsTheSizeFieldAsSigned) {
  // A raw dump whose track table passes, its first entry at 688: only the
  // size field, read as the signed number a D88 stores, can refuse it.
  const struct {
    std::uint32_t size_field;
    const char* format;
  } cases[] = {
      {4096, "d88"},
      {0xffffffffu, "hdm"},  // -1
      {0x80001000u, "hdm"},  // negative, though its low bits would pass
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.size_field);
    Bytes bytes = *ToHdm(Full2hdDisk());
    std::fill(bytes.begin() + kDiskSizeField, bytes.begin() + 688, 0);
    PutLe32(bytes, kDiskSizeField, static_cast<std::int32_t>(test.size_field));
    PutLe32(bytes, TrackEntry(0), 688);
    // A record of track 0 there.
    const unsigned char record[16] = {0, 0, 1, 3, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x00, 0x04};
    std::copy(std::begin(record), std::end(record), bytes.begin() + 688);
    EXPECT_EQ(ListJson(Write("disk.img", bytes))["format"].string(), test.format);
  }
}

TEST_F(OddImagesTest, EveryNoteOfAFormatsLayoutHasItsKind) {
  const Disk disk = FourTracks();
  const Bytes fdi = *ToFdi(disk);
  const Bytes nfd0 = *ToNfdR0(disk);
  const Bytes nfd1 = *ToNfdR1(disk);
  const Bytes fdd = *ToFdd(disk);
  const Bytes dim = *ToDim(disk);
  auto r1_table = [&](int track) {
    return static_cast<std::size_t>(GetLe32(nfd1, NfdR1TrackOffset(track)));
  };
  // The FDI of the four tracks, its header saying just those.
  const Bytes fdi_whole = Edited(fdi, [](Bytes& b) {
    PutLe32(b, 12, 2 * 2 * 8 * 1024);
    PutLe32(b, 28, 2);
  });
  const struct {
    const char* what;
    const char* forced;  // or null: told by the content
    Bytes image;
    const char* kind;
    int track;  // -1: of the disk
  } cases[] = {
      {"FDI header size past the file", "fdi",
       Edited(fdi, [](Bytes& b) { PutLe32(b, 8, 0x7fffffff); }), "header_size_past_file", -1},
      {"FDI header size inside its fields", "fdi", Edited(fdi, [](Bytes& b) { PutLe32(b, 8, 16); }),
       "header_size_in_header", -1},
      {"FDI data size other than its geometry's", "fdi",
       Edited(fdi, [](Bytes& b) { PutLe32(b, 12, 1000); }), "data_size_disagrees", -1},
      {"FDI first field not 0", "fdi", Edited(fdi, [](Bytes& b) { PutLe32(b, 0, 5); }),
       "first_field_not_zero", -1},
      {"FDI shorter than its geometry", nullptr, fdi, "file_short", -1},
      {"FDI longer than its geometry", nullptr,
       Edited(fdi_whole, [](Bytes& b) { b.resize(b.size() + 7); }), "bytes_after_data", -1},
      {"FDI of three heads", "fdi", Edited(fdi_whole, [](Bytes& b) { PutLe32(b, 24, 3); }),
       "heads_not_read", -1},
      {"FDI of 100 cylinders", "fdi", Edited(fdi_whole, [](Bytes& b) { PutLe32(b, 28, 100); }),
       "tracks_not_read", -1},
      {"NFD revision 0 cut inside its table", nullptr, Truncated(nfd0, kNfdR0Table + 416 * 2 + 20),
       "table_cut_short", -1},
      {"NFD revision 1 cut inside its header", nullptr, Truncated(nfd1, 0x200), "header_cut_short",
       -1},
      {"NFD header size inside its header", nullptr,
       Edited(nfd1, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x100); }), "header_size_in_header",
       -1},
      {"NFD header size past the file", nullptr,
       Edited(nfd1, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x7fffffff); }),
       "header_size_past_file", -1},
      {"NFD table in the sector data", nullptr,
       Edited(nfd1,
              [](Bytes& b) {
                PutLe32(b, NfdR1TrackOffset(3), static_cast<std::int32_t>(b.size() - 16));
              }),
       "table_in_data", 3},
      {"NFD table inside the header", nullptr,
       Edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(3), 0x3b0); }), "table_in_header",
       3},
      {"NFD table shared", nullptr,
       Edited(nfd1,
              [&](Bytes& b) {
                PutLe32(b, NfdR1TrackOffset(3), static_cast<std::int32_t>(r1_table(2)));
              }),
       "table_shared", 3},
      {"NFD table past the file", nullptr,
       Edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(3), 0x7ffffff0); }),
       "table_past_file", 3},
      {"NFD table counting more than its room", nullptr,
       Edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table(2), 9); }), "table_over_room", 2},
      {"NFD sector of N 9", nullptr, Edited(nfd1, [&](Bytes& b) { b[r1_table(2) + 16 + 3] = 9; }),
       "size_code_too_large", 2},
      {"FDD data inside its header", nullptr,
       Edited(fdd, [](Bytes& b) { PutLe32(b, FddEntry(2, 0) + 8, 0x100); }), "data_in_header", 2},
      {"DIM of 2HS media", nullptr, Edited(dim, [](Bytes& b) { b[0] = 0x01; }), "unsupported_media",
       -1},
      {"DIM shorter than its flagged tracks", nullptr, Truncated(dim, dim.size() - 100),
       "file_short", -1},
      {"DIM longer than its flagged tracks", nullptr,
       Edited(dim, [](Bytes& b) { b.resize(b.size() + 100); }), "bytes_after_data", -1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    std::vector<std::string> options;
    if (test.forced != nullptr) options = {"-f", test.forced};
    const Json json = ListJson(Write("disk.img", test.image), options);
    const std::vector<std::string> kinds = Kinds(json["disks"][0]["anomalies"], test.track);
    EXPECT_TRUE(Holds(kinds, test.kind)) << json["disks"][0]["anomalies"].size();
  }
}

TEST_F(OddImagesTest, ADecodedDiskIsTheWholeFileWithItsFormatsOwnFields) {
  // An FDI that ends 500 bytes into track 2's R 3.
  const Bytes fdi = *ToFdi(FourTracks());
  const std::string image =
      Write("disk.fdi", Truncated(fdi, kFdiHeaderSize + 2 * 8192 + 2 * 1024 + 500));
  const RunResult text = List(image);
  EXPECT_TRUE(Contains(LineStarting(text.out, "  fdi media: "), "144")) << text.out;
  EXPECT_EQ(LineStarting(text.out, "  size field:"), "") << text.out;
  const std::vector<std::string> kinds = Kinds(ListJson(image)["disks"][0]["anomalies"]);
  EXPECT_TRUE(Holds(kinds, "data_past_file"));
  EXPECT_FALSE(Holds(kinds, "walk_past_disk"));
}

TEST_F(OddImagesTest, TheSummaryOfTheOptionFormsComesLastAndIsOfItsOwnPass) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  // Standard output into a file is fully buffered: the summary must still
  // follow the lines of the items cut after the last warning.
  const std::string partial = Write("partial.d88", Build({SampleWithout({{2, 5}})}));
  const RunResult merged = RunCommand(
      work_.path(), {"sh", "-c", "exec \"$0\" -o out \"$1\" 2>&1", ToolPath().string(), partial});
  EXPECT_EQ(merged.status, 2);
  EXPECT_EQ(LastLine(merged.out), "zorvex: " + partial + ": 11 of 12 items whole; partial DRIVER");
#endif
  // One process, two passes: the second names only what it left out.
  const std::string first = Write("first.d88", Build({SampleWithout({{2, 5}, {64, 1}})}));
  const std::string second = Write("second.d88", Build({SampleWithout({{63, 3}, {64, 3}})}));
  TempDir dir;
  InProcessCut pass(dir.path());
  EXPECT_EQ(pass.Run({"-o", "one", first}), 2);
  EXPECT_EQ(pass.Run({"-o", "two", second}), 2);
  EXPECT_EQ(LastLine(pass.Console()),
            "zorvex: " + second + ": 10 of 12 items whole; partial MUS01; missing MUS03");
}

}  // namespace
}  // namespace testing_d88
