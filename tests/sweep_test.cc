// Runs the reader and the whole cut pass in-process over the sample image
// cut short at every byte offset, and over structured edits of its headers,
// and runs passes one after another in one process.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "d88/d88_image.h"
#include "tests/expected_items.h"
#include "tests/image_builder.h"
#include "tests/in_process.h"
#include "tests/json_reader.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

constexpr int kSectorRecordSize = d88::kSectorHeaderSize + 1024;

// The warning of an item that `cut` has read only in part, after its name.
std::string WarningText(const ExpectedItem& item, const ItemCut& cut) {
  return std::to_string(cut.read) + " of " + std::to_string(item.length) +
         " bytes read, the rest is zero: sector " + std::to_string(cut.stop_r) + " of track " +
         std::to_string(item.track) + (cut.missing ? " missing" : " short");
}

// What a pass over `disk` prints, worked out from its records, and the exit
// status it ends with.
std::string ExpectedConsole(const Disk& disk, int* status) {
  std::string console;
  *status = 0;
  for (const ExpectedItem& item : kExpectedItems) {
    const ItemCut cut = CutFromRecords(disk, item);
    if (!cut.cut) continue;
    console += std::string("cutting ... ") + item.name + "\n";
    if (cut.read < item.length) {
      console += "zorvex: " + std::string(item.name) + ": " + WarningText(item, cut) + "\n";
      *status = 2;
    }
  }
  return console;
}

// Tens of thousands of passes write their files faster into memory, where
// the system offers a file system there.
fs::path ScratchBase() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

// What a pass printed for one item: its `cutting` line, and the text of a
// warning after it.
struct Printed {
  bool cut = false;
  std::string warning;
};

// Sorts a pass's console into what it printed for each item, in item order,
// a warning right after its item's line; fails on any other line.
::testing::AssertionResult SortConsole(const std::string& console, std::vector<Printed>* printed) {
  printed->assign(std::size(kExpectedItems), Printed{});
  std::size_t next = 0;  // the items before it are past
  std::size_t start = 0;
  while (start < console.size()) {
    const std::size_t end = console.find('\n', start);
    if (end == std::string::npos) return ::testing::AssertionFailure() << "unended " << console;
    const std::string line = console.substr(start, end - start);
    start = end + 1;
    std::size_t i = next;
    while (i < std::size(kExpectedItems) &&
           line != "cutting ... " + std::string(kExpectedItems[i].name))
      ++i;
    if (i < std::size(kExpectedItems)) {
      (*printed)[i].cut = true;
      next = i + 1;
      continue;
    }
    const std::string prefix =
        next > 0 ? "zorvex: " + std::string(kExpectedItems[next - 1].name) + ": " : "";
    if (next > 0 && (*printed)[next - 1].warning.empty() && line.size() > prefix.size() &&
        line.compare(0, prefix.size(), prefix) == 0) {
      (*printed)[next - 1].warning = line.substr(prefix.size());
      continue;
    }
    return ::testing::AssertionFailure() << "unexpected line: " << line;
  }
  return ::testing::AssertionSuccess();
}

// The list mode's state of each item of `image` is what the cut did with
// it, as `printed` holds: missing where it cut nothing, whole where it cut
// without a warning, partial with the warning's byte count; and the report
// exits 0 only when every item is whole.
::testing::AssertionResult ReportAgrees(InProcessCut& run, const std::string& image,
                                        const std::vector<Printed>& printed) {
  const int status = run.Run({"--list", "--json", image});
  // The items and what follows them, read as one object: the whole report
  // is read back elsewhere, and its disks would cost this sweep its time.
  const std::string console = run.Console();
  const std::size_t items_at = console.find("\n \"items\": [");
  if (items_at == std::string::npos) return ::testing::AssertionFailure() << console;
  // Most cuts of the sample leave the items as the length before left them:
  // what was checked then holds.
  static std::string last_checked;
  static std::vector<std::string> last_warnings;
  std::vector<std::string> warnings;
  for (const Printed& item : printed) warnings.push_back((item.cut ? "+" : "-") + item.warning);
  std::string checked = std::to_string(status) + console.substr(items_at);
  if (checked == last_checked && warnings == last_warnings) return ::testing::AssertionSuccess();
  std::string error;
  const std::optional<Json> report = Json::Parse("{" + console.substr(items_at), &error);
  if (!report) return ::testing::AssertionFailure() << "not JSON: " << error;
  const Json& items = (*report)["items"];
  // Cut before its first record is whole, the sample is no disk to the
  // report, and nothing to the cut.
  if (console.find("\n \"not_image\": ") < items_at && items.size() == 0) {
    for (const Printed& item : printed) {
      if (item.cut) return ::testing::AssertionFailure() << "cut, but no disk image";
    }
    if (status != 2) return ::testing::AssertionFailure() << "status " << status;
    return ::testing::AssertionSuccess();
  }
  if (items.size() != std::size(kExpectedItems)) {
    return ::testing::AssertionFailure() << items.size() << " items";
  }
  bool whole = true;
  for (std::size_t i = 0; i < std::size(kExpectedItems); ++i) {
    const Json& item = items[i];
    if (item["name"].string() != kExpectedItems[i].name) {
      return ::testing::AssertionFailure() << "item " << i << " is " << item["name"].string();
    }
    std::string expected = "missing";
    if (printed[i].cut) expected = printed[i].warning.empty() ? "whole" : "partial";
    if (item["state"].string() != expected) {
      return ::testing::AssertionFailure()
             << kExpectedItems[i].name << " " << item["state"].string() << ", not " << expected;
    }
    whole = whole && expected == "whole";
    // "4096 of 4864 bytes read, ..."
    const int from_image = expected == "partial" ? std::stoi(printed[i].warning)
                           : expected == "whole" ? kExpectedItems[i].length
                                                 : 0;
    if (item["bytes_from_image"].integer() != from_image) {
      return ::testing::AssertionFailure()
             << kExpectedItems[i].name << " " << item["bytes_from_image"].integer()
             << " bytes from the image, after the warning '" << printed[i].warning << "'";
    }
  }
  if (status != (whole ? 0 : 2)) return ::testing::AssertionFailure() << "status " << status;
  last_checked = std::move(checked);
  last_warnings = std::move(warnings);
  return ::testing::AssertionSuccess();
}

// The lengths of the sample to cut it at: every one. Under wine, where each
// file operation costs a hundred times more, those at and around the
// boundaries of the disk header and of every record's header and data,
// where what is cut changes, and every 97th between them.
std::vector<bool> SweptLengths(const Bytes& sample) {
#ifndef _WIN32
  return std::vector<bool>(sample.size() + 1, true);
#else
  std::vector<bool> lengths(sample.size() + 1, false);
  auto near = [&](std::size_t at) {
    for (std::size_t k = at < 2 ? 0 : at - 2; k <= at + 2 && k < lengths.size(); ++k) {
      lengths[k] = true;
    }
  };
  near(0);
  near(d88::kDiskHeaderSize);
  near(sample.size());
  for (const auto& [track, records] : SampleDisk().tracks) {
    const auto start = static_cast<std::size_t>(GetLe32(sample, TrackEntry(track)));
    for (std::size_t i = 0; i < records.size(); ++i) {
      const std::size_t header = start + i * kSectorRecordSize;
      near(header);
      near(header + d88::kSectorHeaderSize);
      near(header + kSectorRecordSize);
    }
  }
  for (std::size_t k = 0; k < lengths.size(); k += 97) lengths[k] = true;
  return lengths;
#endif
}

TEST(SweepTest, TruncatedSampleGivesWholeItemsOrSkipsThem) {
  const Bytes full = SampleImage();
  TempDir images(ScratchBase());
  TempDir work(ScratchBase());
  const fs::path image = images.Write("sample.d88", full);
  InProcessCut cut(work.path());
  ASSERT_EQ(cut.Run(image.string()), 0);
  // Every item as the builder laid it out; a truncated image gives a front
  // of it, as far as the image still holds the item's data.
  std::string lines;
  std::vector<Bytes> whole;
  for (const ExpectedItem& item : kExpectedItems) {
    lines += std::string("cutting ... ") + item.name + "\n";
    whole.push_back(ItemBytes(SampleDisk(), item));
    ASSERT_EQ(ReadFile(work.path() / item.name), whole.back()) << item.name;
  }
  ASSERT_EQ(cut.Console(), lines);

  d88::D88Image reader;
  Bytes ids(64);
  std::vector<Printed> printed;
  const auto track65 = static_cast<std::size_t>(GetLe32(full, TrackEntry(65)));
  const std::vector<bool> lengths = SweptLengths(full);
  // Cut from the end down, so that one file serves every length.
  for (std::size_t kept = full.size() + 1; kept-- > 0;) {
    if (!lengths[kept]) continue;
    fs::resize_file(image, kept);
    for (const ExpectedItem& item : kExpectedItems) fs::remove(work.path() / item.name);
    const int status = cut.Run(image.string());
    const std::string console = cut.Console();
    std::string expected_console;
    bool partial = false;
    for (std::size_t i = 0; i < std::size(kExpectedItems); ++i) {
      const ExpectedItem& item = kExpectedItems[i];
      const int bytes = item.skip + item.length;  // what the run reads
      const auto first = static_cast<std::size_t>(GetLe32(full, TrackEntry(item.track))) +
                         static_cast<std::size_t>((item.r - 1) * kSectorRecordSize);
      // Step by step: the bytes of whole steps, then those of the step that
      // ended the run, if the file holds its header.
      int done = 0;
      int from_short = 0;
      int step = 0;
      bool missing = false;
      for (; done < bytes; ++step) {
        const int wanted = std::min(1024, bytes - done);
        const std::size_t data =
            first + static_cast<std::size_t>(step * kSectorRecordSize) + d88::kSectorHeaderSize;
        if (data > kept) {
          missing = true;
          break;
        }
        const int there = static_cast<int>(std::min<std::size_t>(kept - data, 1024));
        if (there < wanted) {
          from_short = there;
          break;
        }
        done += wanted;
      }
      const fs::path output = work.path() / item.name;
      SCOPED_TRACE(::testing::Message() << item.name << " kept " << kept);
      if (done == 0) {
        ASSERT_FALSE(fs::exists(output));
        continue;
      }
      expected_console += std::string("cutting ... ") + item.name + "\n";
      Bytes expected = whole[i];
      const int from_image = std::min(item.length, std::max(0, done + from_short - item.skip));
      std::fill(expected.begin() + from_image, expected.end(), 0);
      ASSERT_EQ(ReadFile(output), expected);
      if (done < bytes) {
        partial = true;
        expected_console += "zorvex: " + std::string(item.name) + ": " +
                            std::to_string(from_image) + " of " + std::to_string(item.length) +
                            " bytes read, the rest is zero: sector " +
                            std::to_string(item.r + step) + " of track " +
                            std::to_string(item.track) + (missing ? " missing\n" : " short\n");
      }
    }
    ASSERT_EQ(console, expected_console) << kept;
    ASSERT_EQ(status, partial ? 2 : 0) << kept;
    ASSERT_TRUE(SortConsole(console, &printed));
    ASSERT_TRUE(ReportAgrees(cut, image.string(), printed)) << kept;

    // The reader lists the records whose headers are whole.
    ASSERT_TRUE(reader.Open(image.string().c_str()));
    const bool disk = reader.SelectDisk(0);
    ASSERT_EQ(disk, kept >= d88::kDiskHeaderSize);
    std::size_t headers = 0;
    for (int r = 0; r < 5; ++r) {
      if (track65 + static_cast<std::size_t>(r * kSectorRecordSize + d88::kSectorHeaderSize) <=
          kept) {
        ++headers;
      }
    }
    ASSERT_EQ(reader.ReadTrackIds(65, ids.data(), 64), static_cast<int>(4 * headers)) << kept;
    ASSERT_FALSE(reader.ReadFailed());
    reader.Open(nullptr);
  }
}

// One structured edit of a header field of the sample image.
enum class Field { kDiskSize, kTrackEntry, kSectorCount, kDataSize, kSizeCode, kSectorNumber };

struct Edit {
  Field field;
  int track;   // whose table entry or record is edited
  int record;  // the record's index in its track
  std::size_t offset;
  int width;  // 1, 2 or 4 bytes, little-endian
  std::int32_t value;
};

std::vector<Edit> HeaderEdits(const Bytes& image) {
  std::vector<Edit> edits;
  const auto size = GetLe32(image, 28);
  for (std::int32_t value : {0, 1, -1, 687, 688, size - 1, size + 1, INT32_MAX, INT32_MIN}) {
    edits.push_back({Field::kDiskSize, 0, 0, 28, 4, value});
  }
  for (int track : {1, 2, 6, 63, 64, 65, 66, 67, 163}) {
    const auto offset = GetLe32(image, TrackEntry(track));
    for (std::int32_t value : {0, 1, -1, 688, offset - 16, offset + 1, offset + 1040, size,
                               size + 1, INT32_MAX, INT32_MIN}) {
      edits.push_back({Field::kTrackEntry, track, 0, TrackEntry(track), 4, value});
    }
  }
  for (int track : {2, 6, 63, 64, 65, 66, 67}) {
    const auto offset = static_cast<std::size_t>(GetLe32(image, TrackEntry(track)));
    for (int record = 0; record < 5; ++record) {
      const std::size_t header = offset + static_cast<std::size_t>(record) * kSectorRecordSize;
      auto add = [&](Field field, std::size_t at, int width, std::int32_t value) {
        edits.push_back({field, track, record, header + at, width, value});
      };
      // Sector counts, also stored big-endian; data sizes short, long and
      // big-endian; size codes and sector numbers out of line.
      for (std::int32_t value : {0, 1, 2, 4, 6, 0x0500, 65535})
        add(Field::kSectorCount, 4, 2, value);
      for (std::int32_t value : {0, 1, 1023, 1025, 1040, 2064, 0x0004, 65535}) {
        add(Field::kDataSize, 14, 2, value);
      }
      for (std::int32_t value : {0, 2, 4, 255}) add(Field::kSizeCode, 3, 1, value);
      for (std::int32_t value : {0, 1, 5, 6, 255}) add(Field::kSectorNumber, 2, 1, value);
    }
  }
  return edits;
}

// Makes the edit in the disk the builder lays out, where it has a field for
// it; false where it has none.
bool EditDisk(Disk& disk, const Edit& edit) {
  if (edit.field == Field::kDiskSize) {
    disk.size = edit.value;
    return true;
  }
  if (edit.field == Field::kTrackEntry) return false;
  SectorRecord& record = disk.tracks.at(edit.track).at(static_cast<std::size_t>(edit.record));
  const auto value16 = static_cast<std::uint16_t>(edit.value);
  switch (edit.field) {
    case Field::kSectorCount:
      record.sector_count = value16;
      break;
    case Field::kDataSize:
      record.data_size = value16;
      break;
    case Field::kSizeCode:
      record.n = edit.value;
      break;
    default:
      record.r = edit.value;
      break;
  }
  return true;
}

// What an edited image must give for an item: exactly `cut`, or, where the
// edit leaves the item's track to be walked through headers that are not
// where the builder put them, anything from no file at all to the whole
// item: a front of the builder's bytes, zero after what the warning says
// was read.
struct Expectation {
  bool exact;
  ItemCut cut;  // if not exact: the item whole
};

Expectation Expect(const Edit& edit, const Disk& edited, const Bytes& sample,
                   const ExpectedItem& item) {
  static const Disk kSample = SampleDisk();
  const ItemCut whole = CutFromRecords(kSample, item);
  const std::int32_t offset = GetLe32(sample, TrackEntry(item.track));
  switch (edit.field) {
    case Field::kDiskSize:
      // A track is there only if its offset is within the disk's size.
      return {true, offset <= edit.value ? whole : ItemCut{}};
    case Field::kTrackEntry:
      if (edit.track != item.track || edit.value == offset) return {true, whole};
      // No track, or one that starts where the image ends.
      if (edit.value <= 0 || edit.value >= GetLe32(sample, 28)) return {true, ItemCut{}};
      return {false, whole};
    case Field::kDataSize:
      return {edit.track != item.track, whole};
    default:
      // Sector IDs and counts move no header: the records say all.
      return {true, CutFromRecords(edited, item)};
  }
}

::testing::AssertionResult ItemAsExpected(const ExpectedItem& item, const Expectation& expect,
                                          const Printed& printed, const fs::path& output) {
  const bool exists = fs::exists(output);
  if (exists != printed.cut) {
    return ::testing::AssertionFailure()
           << "a file " << (exists ? "" : "not ") << "there, its line "
           << (printed.cut ? "" : "not ") << "printed";
  }
  if (expect.exact && exists != expect.cut.cut) {
    return ::testing::AssertionFailure()
           << (exists ? "cut, though the records give nothing to cut" : "not cut");
  }
  if (!exists) return ::testing::AssertionSuccess();
  Bytes expected = expect.cut.bytes;
  if (expect.exact) {
    const std::string warning =
        expect.cut.read < item.length ? WarningText(item, expect.cut) : std::string();
    if (printed.warning != warning) {
      return ::testing::AssertionFailure()
             << "warning '" << printed.warning << "', not '" << warning << "'";
    }
  } else if (!printed.warning.empty()) {
    int read = -1;
    int length = -1;
    int r = -1;
    int track = -1;
    if (std::sscanf(printed.warning.c_str(),
                    "%d of %d bytes read, the rest is zero: sector %d of track %d", &read, &length,
                    &r, &track) != 4 ||
        read < 0 || read >= item.length || length != item.length || track != item.track) {
      return ::testing::AssertionFailure() << "warning '" << printed.warning << "'";
    }
    std::fill(expected.begin() + read, expected.end(), 0);
  }
  const Bytes file = ReadFile(output);
  if (file != expected) {
    const auto differ = std::mismatch(file.begin(), file.end(), expected.begin(), expected.end());
    return ::testing::AssertionFailure() << "file of " << file.size() << " bytes differs from byte "
                                         << (differ.first - file.begin()) << " on";
  }
  return ::testing::AssertionSuccess();
}

TEST(SweepTest, EditedHeadersGiveWhatTheRecordsSay) {
  const Bytes sample = SampleImage();
  TempDir images;
  TempDir work;
  InProcessCut cut(work.path());
  d88::D88Image reader;
  Bytes dest(70000);
  std::vector<Printed> printed;
  for (const Edit& edit : HeaderEdits(sample)) {
    Bytes bytes = sample;
    if (edit.width == 4) {
      PutLe32(bytes, edit.offset, edit.value);
    } else if (edit.width == 2) {
      PutLe16(bytes, edit.offset, static_cast<std::uint16_t>(edit.value));
    } else {
      bytes.at(edit.offset) = static_cast<unsigned char>(edit.value);
    }
    SCOPED_TRACE(::testing::Message() << "offset " << edit.offset << " = " << edit.value);
    // The edit is the one meant: the builder makes the same bytes from the
    // records with that field changed.
    Disk edited = SampleDisk();
    if (EditDisk(edited, edit)) {
      ASSERT_EQ(Build({edited}), bytes);
    }

    const fs::path image = images.Write("edited.d88", bytes);
    for (const ExpectedItem& item : kExpectedItems) fs::remove(work.path() / item.name);
    const int status = cut.Run(image.string());
    ASSERT_TRUE(SortConsole(cut.Console(), &printed));
    bool partial = false;
    for (std::size_t i = 0; i < std::size(kExpectedItems); ++i) {
      const ExpectedItem& item = kExpectedItems[i];
      ASSERT_TRUE(ItemAsExpected(item, Expect(edit, edited, sample, item), printed[i],
                                 work.path() / item.name))
          << item.name;
      partial = partial || !printed[i].warning.empty();
    }
    ASSERT_EQ(status, partial ? 2 : 0);
    ASSERT_TRUE(ReportAgrees(cut, image.string(), printed));

    ASSERT_TRUE(reader.Open(image.string().c_str()));
    reader.SelectDisk(0);
    for (int track = 0; track < d88::kTrackCount; ++track) {
      reader.ReadTrackIds(track, dest.data(), static_cast<int>(dest.size()));
      reader.ReadSectors(track, track >> 1, track & 1, 1, 3, dest.data(), 5 * 1024);
    }
    ASSERT_FALSE(reader.ReadFailed());
    reader.Open(nullptr);
  }
}

TEST(InProcessTest, EachPassStartsAfresh) {
  const Disk sample = SampleDisk();
  Disk lacking = SampleDisk();
  lacking.tracks[2].erase(lacking.tracks[2].begin() + 1);  // DRIVER's R 2
  TempDir images;
  const std::string sample_image = images.Write("sample.d88", Build({sample})).string();
  const std::string lacking_image = images.Write("lacking.d88", Build({lacking})).string();
  struct Case {
    const char* what;
    std::vector<std::string> first;  // the first pass's arguments
    bool blocked;                    // a directory stands where it writes DRIVER
    int first_status;
    const Disk* second;  // the disk of the image the second pass cuts
  } cases[] = {
      {"an output that cannot be written", {sample_image}, true, 1, &sample},
      {"an item read in part", {lacking_image}, false, 2, &sample},
      {"a cut into another directory", {"--output", "out", sample_image}, false, 0, &sample},
      // The first pass leaves MUS10's and DRIVER's bytes in the read buffer
      // where the second pass's DRIVER finds no sector.
      {"a whole cut, then one with a sector missing", {sample_image}, false, 0, &lacking},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    TempDir work;
    InProcessCut cut(work.path());
    if (test.blocked) fs::create_directory(work.path() / "DRIVER");
    ASSERT_EQ(cut.Run(test.first), test.first_status);
    if (test.blocked) fs::remove(work.path() / "DRIVER");

    int status = -1;
    const std::string console = ExpectedConsole(*test.second, &status);
    EXPECT_EQ(cut.Run(test.second == &sample ? sample_image : lacking_image), status);
    EXPECT_EQ(cut.Console(), console);
    for (const ExpectedItem& item : kExpectedItems) {
      EXPECT_EQ(ReadFile(work.path() / item.name), ItemBytes(*test.second, item)) << item.name;
    }
  }
}

}  // namespace
}  // namespace testing_d88
