// A file of exactly a raw 2HD dump's size: a D88 that a copy cut short there,
// or a D88 of that size, or a raw dump whose boot sector passes for part of
// a D88 header. The guess reads each as what it is.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

constexpr std::size_t k2hdSize = 1261568;

// A sector header of track `track` with R 1, size code `n` and data size
// `data_size`.
void PutRecord(Bytes& bytes, std::size_t at, int track, int n, int data_size) {
  std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(at),
            bytes.begin() + static_cast<std::ptrdiff_t>(at) + 16, 0);
  bytes[at] = static_cast<unsigned char>(track / 2);
  bytes[at + 1] = static_cast<unsigned char>(track % 2);
  bytes[at + 2] = 1;
  bytes[at + 3] = static_cast<unsigned char>(n);
  bytes[at + 4] = 8;
  PutLe16(bytes, at + 14, static_cast<std::uint16_t>(data_size));
}

// A D88 of the whole 2HD disk, cut short at the raw dump's size: its size
// field lies past the end, its first track at 688.
Bytes D88CutShort() {
  Bytes bytes = Build({Full2hdDisk()});
  bytes.resize(k2hdSize);
  return bytes;
}

// A raw dump whose first 688 bytes are zero but for the size field and the
// first track table entry, `track`'s, on a record at `entry`.
Bytes RawWith(std::int32_t size_field, int track, std::int32_t entry) {
  Bytes bytes = *ToHdm(Full2hdDisk());
  std::fill(bytes.begin(), bytes.begin() + 688, 0);
  PutLe32(bytes, 28, size_field);
  PutLe32(bytes, TrackEntry(track), entry);
  return bytes;
}

// The same with a record at the entry: of `record_track`, with N `n` and
// `data_size` bytes.
Bytes RawWithRecord(std::int32_t size_field, int track, std::int32_t entry, int record_track, int n,
                    int data_size) {
  Bytes bytes = RawWith(size_field, track, entry);
  PutRecord(bytes, static_cast<std::size_t>(entry), record_track, n, data_size);
  return bytes;
}

// A raw dump with an FM-Towns boot sector: "IPL4", and bytes 28..31 that
// give 720,896, its first entry 260.
Bytes TownsBootSector() {
  Bytes bytes = *ToHdm(Full2hdDisk());
  const char ipl[] = "IPL4";
  std::copy(ipl, ipl + 4, bytes.begin());
  PutLe32(bytes, 28, 720896);
  std::fill(bytes.begin() + 32, bytes.begin() + 688, 0);
  PutLe32(bytes, TrackEntry(0), 260);
  return bytes;
}

// A D88 of exactly the raw size whose track 0 is absent: the sample's
// tracks from track 1 on, padded to the end, its size field the file's.
Bytes D88WithoutTrack0() {
  Disk disk = SampleDisk();
  disk.tracks[1] = Track(1, 8, 3, 1024, 1);
  Bytes bytes = Build({disk});
  bytes.resize(k2hdSize, 0xe5);
  PutLe32(bytes, 28, static_cast<std::int32_t>(k2hdSize));
  return bytes;
}

TEST(RawSizeGuessTest, AFileOfTheRawSizeIsReadAsWhatItIs) {
  const std::int32_t size = static_cast<std::int32_t>(k2hdSize);
  const struct {
    const char* what;
    std::function<Bytes()> image;
    const char* format;
  } cases[] = {
      {"a D88 cut short, its size field past the end", D88CutShort, "d88"},
      {"an FM-Towns boot sector", TownsBootSector, "hdm"},
      {"a size field of 0", [=] { return RawWithRecord(0, 0, 688, 0, 3, 1024); }, "hdm"},
      {"a negative size field", [=] { return RawWithRecord(-1, 0, 688, 0, 3, 1024); }, "hdm"},
      // Read as the signed number a D88 stores, though its low bits pass.
      {"a size field of 0x80001000",
       [=] { return RawWithRecord(static_cast<std::int32_t>(0x80001000u), 0, 688, 0, 3, 1024); },
       "hdm"},
      {"a size field of 4,096 and a first track there",
       [=] { return RawWithRecord(4096, 0, 688, 0, 3, 1024); }, "d88"},
      // The whole track table is read, to its last entry.
      {"the only entry the last, pointing into the table", [=] { return RawWith(4096, 163, 256); },
       "hdm"},
      {"the only entry the last, on a record of its track",
       [=] { return RawWithRecord(4096, 163, 688, 163, 3, 1024); }, "d88"},
      {"a size field of 687", [=] { return RawWithRecord(687, 0, 688, 0, 3, 1024); }, "hdm"},
      {"a size field of 688 and no track", [=] { return RawWith(688, 0, 0); }, "d88"},
      {"a size field past the end", [=] { return RawWithRecord(size * 2, 0, 688, 0, 3, 1024); },
       "d88"},
      {"the first entry on zeros", [=] { return RawWith(size, 0, 688); }, "hdm"},
      {"the first entry on a record of another track",
       [=] { return RawWithRecord(size, 0, 688, 1, 3, 1024); }, "hdm"},
      {"the first entry on a record of another cylinder",
       [=] { return RawWithRecord(size, 0, 688, 2, 3, 1024); }, "hdm"},
      {"the first entry on N 3 with 256 bytes",
       [=] { return RawWithRecord(size, 0, 688, 0, 3, 256); }, "hdm"},
      {"the first entry on N 7 with 16,384 bytes",
       [=] { return RawWithRecord(size, 0, 688, 0, 7, 16384); }, "d88"},
      {"the first entry on N 8 with 32,768 bytes",
       [=] { return RawWithRecord(size, 0, 688, 0, 8, 32768); }, "hdm"},
      {"the first entry at 672, on a record",
       [=] { return RawWithRecord(size, 0, 672, 0, 3, 1024); }, "d88"},
      {"the first entry at 671, on a record",
       [=] { return RawWithRecord(size, 0, 671, 0, 3, 1024); }, "hdm"},
      {"the first entry at the size field",
       [=] { return RawWithRecord(4096, 0, 4096, 0, 3, 1024); }, "hdm"},
      {"the first entry just before the size field",
       [=] { return RawWithRecord(4097, 0, 4096, 0, 3, 1024); }, "d88"},
      {"the first entry past the file's end", [=] { return RawWith(size * 2, 0, size); }, "hdm"},
      {"the first entry on a header the file cuts short",
       [=] { return RawWith(size * 2, 0, size - 8); }, "hdm"},
      {"a D88 of the raw size, its track 0 absent", D88WithoutTrack0, "d88"},
  };
  TempDir dir;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Bytes bytes = test.image();
    ASSERT_EQ(bytes.size(), k2hdSize);
    const std::string image = dir.Write("disk.img", bytes).string();
    const RunResult listed = RunTool(dir.path(), {"-l", "--json", image});
    const std::optional<Json> json = Json::Parse(listed.out);
    ASSERT_TRUE(json.has_value()) << listed.out;
    EXPECT_EQ((*json)["format"].string(), test.format);
    // Of exactly the raw size, it needs no word of it.
    EXPECT_FALSE(json->Has("format_hint"));
    // Forced, either reading stands; D77 is the D88 layout.
    const struct {
      const char* forced;
      const char* format;
    } forced[] = {{"d88", "d88"}, {"d77", "d88"}, {"hdm", "hdm"}};
    for (const auto& as : forced) {
      const RunResult run = RunTool(dir.path(), {"-l", "--json", "-f", as.forced, image});
      EXPECT_EQ(run.err, "");
      EXPECT_EQ(Json::Parse(run.out).value_or(Json())["format"].string(), as.format) << as.forced;
    }
  }
}

TEST(RawSizeGuessTest, TheCutOfADiskCutShortTakesItsItemsFromTheD88) {
  // The plain command line guesses as the report does.
  TempDir dir;
  const std::string image = dir.Write("disk.d88", D88CutShort()).string();
  TempDir out;
  const RunResult cut = RunTool(out.path(), {image});
  EXPECT_EQ(cut.status, 0) << cut.err;
  for (const ExpectedItem& item : kExpectedItems) {
    SCOPED_TRACE(item.name);
    EXPECT_EQ(ReadFile(out.path() / item.name), ItemBytes(Full2hdDisk(), item));
  }
}

}  // namespace
}  // namespace testing_d88
