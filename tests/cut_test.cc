// End-to-end tests: the built executable, run in a fresh directory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_items.h"
#include "tests/image_builder.h"
#include "tests/in_process.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// Builds the expected standard output of a run, one line per name in the order given. Tests
// compare it with the whole of `out`, so a missing, extra or reordered line fails them; an empty
// list gives an empty string.
std::string CuttingLines(const std::vector<std::string>& names) {
  std::string lines;
  for (const std::string& name : names) lines += ConsoleLine("cutting ... " + name);
  return lines;
}

// Keeps the order of the table, which is also the order in which a run is expected to announce its
// items. FilesIn returns sorted names, so a list from here must be sorted before the two are
// compared.
std::vector<std::string> AllNames() {
  std::vector<std::string> names;
  for (const ExpectedItem& item : kExpectedItems) names.push_back(item.name);
  return names;
}

// Gives the bare names of the direct entries, directories and links included, without descending.
// A directory iterator promises no order, so the names are sorted to make comparisons repeatable.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kUsage = ConsoleLine("Usage: zorvex [d88file]");
// Written as byte escapes so that the comparison is byte for byte and does not depend on the
// encoding this source is read in.
const std::string kOpenFailure = ConsoleLine(
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.");

// Each line of `err` names the next of `names`; the reason after it is the
// system's own wording, which differs by platform.
void ExpectWarnings(const std::string& err, const std::vector<std::string>& names) {
  // Offset of the first character not yet matched. It moves past one line per name, so the
  // warnings must come in the order of `names`, one line each.
  std::size_t start = 0;
  for (const std::string& name : names) {
    const std::size_t end = err.find('\n', start);
    // Must stop here rather than go on: with `end` at npos, `end + 1` would wrap to 0 and the next
    // name would be matched against the first line again. ASSERT leaves only this function; the
    // calling test continues.
    ASSERT_NE(end, std::string::npos) << err;
    const std::string prefix = "zorvex: " + name + ": ";
    EXPECT_EQ(err.compare(start, prefix.size(), prefix), 0) << err;
    start = end + 1;
  }
  // Nothing may follow the last expected warning. With no names at all this demands an empty
  // `err`.
  EXPECT_EQ(start, err.size()) << err;
}

// Keeps images and output in separate directories, so that FilesIn(work_.path()) sees what the run
// left there and not the image itself. gtest builds a new fixture for each test, but loops inside
// one test share both directories; cases that need a clean one make their own TempDir.
class CutTest : public ::testing::Test {
 protected:
  // The file name is fixed, so two calls in one test give the same path. A test that needs two
  // images side by side calls images_.Write with names of its own.
  std::string WriteImage(const Bytes& bytes) { return images_.Write("image.d88", bytes).string(); }
  RunResult Cut(const std::string& image) { return RunTool(work_.path(), {image}); }
  Bytes Output(const std::string& name) { return ReadFile(work_.path() / name); }

  // Every item of `disk` named in `names` is in the work directory, whole.
  void ExpectItems(const Disk& disk, const std::vector<std::string>& names) {
    for (const ExpectedItem& item : kExpectedItems) {
      // An item not listed is passed over without looking for its file, so tests with skipped or
      // failed items check those separately.
      if (std::find(names.begin(), names.end(), item.name) == names.end()) continue;
      SCOPED_TRACE(item.name);
      EXPECT_EQ(Output(item.name), ItemBytes(disk, item));
    }
  }

  TempDir images_;
  TempDir work_;
};

TEST_F(CutTest, SampleImageYieldsEveryItemByteForByte) {
  const Disk disk = SampleDisk();
  const RunResult result = Cut(WriteImage(Build({disk})));
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.out, CuttingLines(AllNames()));
  EXPECT_EQ(result.err, "");
  // The table need not be in alphabetical order, while FilesIn is. Comparing the full lists also
  // proves that the run left no extra file behind.
  std::vector<std::string> sorted = AllNames();
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(FilesIn(work_.path()), sorted);
  ExpectItems(disk, AllNames());

  // These two items share track 65 and meet inside its first sector: MUS05 has 1675 bytes, which
  // leaves the first 373 of the 2048 to MUS04. Joined, they must equal the two sectors read as one
  // piece, so a gap or overlap at the seam shows even if both table entries agreed with it.
  const Bytes mus04 = Output("MUS04");
  Bytes joined = Output("MUS05");
  joined.insert(joined.begin(), mus04.begin(), mus04.end());
  EXPECT_EQ(joined, ItemBytes(disk, {"", 65, 1, 0, 2048}));
}

TEST_F(CutTest, WrongArgumentCountPrintsUsage) {
  const std::string image = WriteImage(SampleImage());
  // Every count from 0 to 3 except the valid 1. The image is a good one, so only the count can
  // cause the refusal. The first element spells out its type so that the braces after it can
  // convert to it.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{}, {image, image}, {image, image, image}}) {
    SCOPED_TRACE(args.size());
    const RunResult result = RunTool(work_.path(), args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kUsage);
    EXPECT_TRUE(FilesIn(work_.path()).empty());
  }
}

TEST_F(CutTest, ImageThatCannotBeOpenedIsReported) {
  // The second path exists but is a directory; it must get the same report as a file that is not
  // there.
  for (const fs::path& path : {images_.path() / "missing.d88", images_.path()}) {
    SCOPED_TRACE(path.string());
    const RunResult result = Cut(path.string());
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, kOpenFailure);
    EXPECT_TRUE(FilesIn(work_.path()).empty());
  }
}

TEST_F(CutTest, ImageWithNothingToCutIsQuiet) {
  Disk other_tracks;
  // A well-formed track, but one that holds none of the items.
  other_tracks.tracks[3] = Track(3, 5, 3, 1024, 3);
  Bytes sample = SampleImage();
  // Finding nothing is not an error: each of these files opens, and the run ends with status 0 and
  // no output. The second case is one byte short of the 688 bytes of a D88 disk header.
  struct Case {
    const char* what;
    Bytes bytes;
  } cases[] = {
      {"empty file", {}},
      {"shorter than a disk header", Bytes(sample.begin(), sample.begin() + 687)},
      {"no sectors of the items", Build({other_tracks})},
      {"sectors of 512 bytes", Build({[] {
         Disk disk = SampleDisk();
         for (auto& [track, records] : disk.tracks) {
           // Changes only the size code in the sector's ID, to the one for 512 bytes (128 << 2);
           // the data keeps its length. An item must therefore not be found by C, H and R alone.
           for (SectorRecord& record : records) record.n = 2;
         }
         return disk;
       }()})},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const RunResult result = Cut(WriteImage(test.bytes));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "");
    EXPECT_TRUE(FilesIn(work_.path()).empty());
  }
}

TEST_F(CutTest, CutItemsReplaceFilesAndSkippedItemsLeaveThemAlone) {
  Disk disk = SampleDisk();
  disk.tracks[64].erase(disk.tracks[64].begin() + 2);  // MUS03 starts at R 3
  const Bytes old = {'o', 'l', 'd', '\n'};
  // Longer than the 4864 bytes of the new DRIVER, so old bytes would remain at the end if the file
  // were overwritten without being truncated.
  work_.Write("DRIVER", Bytes(10000, 'x'));
  work_.Write("MUS03", old);
  const RunResult result = Cut(WriteImage(Build({disk})));
  // An item whose first sector is missing is skipped: no line, no warning and still status 0. That
  // differs from an item that breaks off later, which gives status 2.
  EXPECT_EQ(result.status, 0);
  std::vector<std::string> cut = AllNames();
  cut.erase(std::find(cut.begin(), cut.end(), "MUS03"));
  EXPECT_EQ(result.out, CuttingLines(cut));
  EXPECT_EQ(result.err, "");
  ExpectItems(disk, cut);
  // The old file survives only if the output is not opened for writing before the item's first
  // sector has been found.
  EXPECT_EQ(Output("MUS03"), old);
}

TEST_F(CutTest, PartlyReadItemIsZeroFilledAndSaysSo) {
  struct Case {
    const char* what;
    int track;
    int r;          // of the sector that is cut short or taken away
    int data_size;  // -1: the record is gone
    const char* item;
    // Counts whole 1024-byte sectors before the gap plus what a short one gave: 4 * 1024 = 4096
    // for DRIVER without sector 5, and 4096 + 500 = 4596 with 500 bytes of it. MUS05 starts 373
    // bytes into sector 1, so losing sector 2 leaves 1024 - 373 = 651.
    int from_image;  // bytes of the item's file that come from the image
    const char* warning;
  } cases[] = {
      {"no sector 5", 2, 5, -1, "DRIVER", 4096,
       "DRIVER: 4096 of 4864 bytes read, the rest is zero: sector 5 of track 2 missing"},
      {"sector 5 of 500 bytes", 2, 5, 500, "DRIVER", 4596,
       "DRIVER: 4596 of 4864 bytes read, the rest is zero: sector 5 of track 2 short"},
      {"sector 5 with no data", 2, 5, 0, "DRIVER", 4096,
       "DRIVER: 4096 of 4864 bytes read, the rest is zero: sector 5 of track 2 short"},
      // The bytes of earlier items are still in the read buffer: none of
      // them may show through.
      {"MUS01 without its R 3", 63, 3, -1, "MUS01", 2048,
       "MUS01: 2048 of 3072 bytes read, the rest is zero: sector 3 of track 63 missing"},
      {"MUS05 without its R 2, after a skip", 65, 2, -1, "MUS05", 651,
       "MUS05: 651 of 1675 bytes read, the rest is zero: sector 2 of track 65 missing"},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    Disk disk = SampleDisk();
    auto& records = disk.tracks[test.track];
    // Records are stored in R order from 1, so sector 5 is at index 4. Erasing the record
    // invalidates this iterator, while resizing its data does not; it may be used further down
    // only when data_size is not negative.
    const auto record = records.begin() + (test.r - 1);
    if (test.data_size < 0) {
      records.erase(record);
    } else {
      record->data.resize(static_cast<std::size_t>(test.data_size));
    }
    const std::string image = WriteImage(Build({disk}));
    for (const bool with_output : {false, true}) {
      TempDir work;
      std::vector<std::string> args = {image};
      std::string file = test.item;
      if (with_output) {
        // With an output directory the warning names the file as "out/DRIVER", while the summary
        // line still uses the bare item name.
        args = {"--output", "out", image};
        file = "out/" + file;
      }
      const RunResult result = RunTool(work.path(), args);
      EXPECT_EQ(result.status, 2);
      // A partial item is still announced and written; only the status and the warning tell it
      // from a whole one.
      EXPECT_EQ(result.out, CuttingLines(AllNames()));
      // The option forms end with what they left out.
      EXPECT_EQ(result.err,
                ConsoleLine("zorvex: " + std::string(with_output ? "out/" : "") + test.warning) +
                    (with_output ? ConsoleLine("zorvex: " + image +
                                               ": 11 of 12 items whole; partial " + test.item)
                                 : ""));
      // `test.item` is a plain char pointer, so one side is made a std::string to compare text
      // rather than addresses. Each case must name an item of the table, since the result is
      // dereferenced next.
      const ExpectedItem* item = std::find_if(
          std::begin(kExpectedItems), std::end(kExpectedItems),
          [&](const ExpectedItem& expected) { return test.item == std::string(expected.name); });
      // Starts from the undamaged disk and zeroes everything from `from_image` on. The file must
      // keep its full length, with no data from other items in the zeroed part.
      Bytes expected = ItemBytes(SampleDisk(), *item);
      std::fill(expected.begin() + test.from_image, expected.end(), 0);
      if (test.data_size > 0) {
        // A short sector's bytes did come from the image.
        const Bytes& data = record->data;
        // 4096 is where sector 5 begins within DRIVER. A short-sector case for another item or
        // sector would need its own offset here.
        EXPECT_TRUE(std::equal(data.begin(), data.end(), expected.begin() + 4096));
      }
      EXPECT_EQ(ReadFile(work.path() / file), expected);
    }
  }
}

TEST_F(CutTest, OptionFormsEndWithWhatTheyLeftOut) {
  struct Case {
    const char* what;
    Disk disk;
    std::vector<std::string> unwritable;  // items whose file is a directory in the way
    std::string summary;                  // after the image's name; empty: no line
    // For the option forms: 1 if any item could not be written, else 2 if any is partial or
    // missing, else 0. In the case with all three kinds, 12 - 1 partial - 1 missing - 2 not
    // written leaves 8 whole, and the status is 1.
    int status;
  } cases[] = {
      {"every item whole", SampleDisk(), {}, "", 0},
      {"partial", SampleWithout({{2, 5}}), {}, "11 of 12 items whole; partial DRIVER", 2},
      {"missing",
       SampleWithout({{64, 1}, {64, 3}}),
       {},
       "10 of 12 items whole; missing MUS02, MUS03",
       2},
      {"not written", SampleDisk(), {"MUS10"}, "11 of 12 items whole; not written MUS10", 1},
      {"partial and missing",
       SampleWithout({{63, 3}, {66, 1}}),
       {},
       "10 of 12 items whole; partial MUS01; missing MUS07",
       2},
      {"partial, missing and not written",
       SampleWithout({{2, 5}, {6, 4}}),
       {"MUS04", "MUS09"},
       "8 of 12 items whole; partial DRIVER; missing MUS00; not written MUS04, MUS09",
       1},
      {"a partial item that cannot be written is not written",
       SampleWithout({{2, 5}}),
       {"DRIVER"},
       "11 of 12 items whole; not written DRIVER",
       1},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = WriteImage(Build({test.disk}));
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"-o", "out"}, {"-d", "0"}, {"-f", "d88"}}) {
      SCOPED_TRACE(options[0]);
      TempDir work;
      const fs::path dir = options[0] == "-o" ? work.path() / "out" : work.path();
      // A directory of the item's name makes opening the output file fail. For "-o" this also
      // creates "out" before the run.
      for (const std::string& name : test.unwritable) fs::create_directories(dir / name);
      std::vector<std::string> args = options;
      args.push_back(image);
      const RunResult result = RunTool(work.path(), args);
      EXPECT_EQ(result.status, test.status);
      // The summary is the last line, after every warning.
      const std::string last =
          test.summary.empty() ? "" : ConsoleLine("zorvex: " + image + ": " + test.summary);
      EXPECT_GE(result.err.size(), last.size());
      // The min keeps the start from wrapping below zero when `err` is shorter than the expected
      // line; substr would then throw instead of letting the failure above be reported.
      EXPECT_EQ(result.err.substr(result.err.size() - std::min(result.err.size(), last.size())),
                last)
          << result.err;
      if (test.summary.empty()) {
        // The comparison above is trivially true for an empty `last`, so silence has to be checked
        // on its own.
        EXPECT_EQ(result.err, "");
      }
    }
    // The plain form keeps its statuses: only an incomplete file or a
    // failure shows.
    TempDir work;
    for (const std::string& name : test.unwritable) fs::create_directories(work.path() / name);
    const RunResult plain = RunTool(work.path(), {image});
    EXPECT_EQ(plain.err.find("items whole"), std::string::npos) << plain.err;
    // A merely missing item does not count in the plain form: the "missing" case gives 2 with
    // options but 0 here. An unwritable item gives 1 even when others are partial.
    EXPECT_EQ(plain.status, !test.unwritable.empty()                            ? 1
                            : test.summary.find("partial") != std::string::npos ? 2
                                                                                : 0);
  }
}

// The last line of `text`, without its line end.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // With no line end left, rfind gives npos, and npos + 1 wraps to 0, so a single line is returned
  // whole.
  return text.substr(text.rfind('\n') + 1);
}

TEST_F(CutTest, TheSummaryOfTheOptionFormsComesLastAndIsOfItsOwnPass) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  // Standard output into a file is fully buffered: the summary must still
  // follow the lines of the items cut after the last warning.
  const std::string partial =
      images_.Write("partial.d88", Build({SampleWithout({{2, 5}})})).string();
  // The tool and image paths go in as $0 and $1, so they need no quoting inside the script. exec
  // replaces the shell, which makes the status the tool's own.
  const RunResult merged = RunCommand(
      work_.path(), {"sh", "-c", "exec \"$0\" -o out \"$1\" 2>&1", ToolPath().string(), partial});
  EXPECT_EQ(merged.status, 2);
  EXPECT_EQ(LastLine(merged.out), "zorvex: " + partial + ": 11 of 12 items whole; partial DRIVER");
#endif
  // One process, two passes: the second names only what it left out.
  const std::string first =
      images_.Write("first.d88", Build({SampleWithout({{2, 5}, {64, 1}})})).string();
  const std::string second =
      images_.Write("second.d88", Build({SampleWithout({{63, 3}, {64, 3}})})).string();
  TempDir dir;
  // Both passes run in this process, so lists not reset between them would carry DRIVER and MUS02
  // from the first summary into the second.
  InProcessCut pass(dir.path());
  EXPECT_EQ(pass.Run({"-o", "one", first}), 2);
  EXPECT_EQ(pass.Run({"-o", "two", second}), 2);
  EXPECT_EQ(LastLine(pass.Console()),
            "zorvex: " + second + ": 10 of 12 items whole; partial MUS01; missing MUS03");
}

TEST_F(CutTest, OutputThatCannotBeWrittenIsReportedAndTheRestGoOn) {
  fs::create_directory(work_.path() / "DRIVER");
  fs::create_directory(work_.path() / "MUS05");
  const Disk disk = SampleDisk();
  const RunResult result = Cut(WriteImage(Build({disk})));
  EXPECT_EQ(result.status, 1);
  // The two blocked items are announced as well: the line does not depend on whether the file
  // could be written.
  EXPECT_EQ(result.out, CuttingLines(AllNames()));
  ExpectWarnings(result.err, {"DRIVER", "MUS05"});
  std::vector<std::string> written = AllNames();
  written.erase(std::find(written.begin(), written.end(), "DRIVER"));
  written.erase(std::find(written.begin(), written.end(), "MUS05"));
  ExpectItems(disk, written);
}

TEST_F(CutTest, FullDiskIsReportedAndTheIncompleteFileRemoved) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  // MUS03 fits the stdio buffer, so only closing the file meets the full
  // disk. DRIVER, the largest item, is larger than the buffer the C library
  // gives /dev/full (a block of 4,096 bytes with glibc), so the write itself
  // fails, and closing then has nothing left to write.
  fs::create_symlink("/dev/full", work_.path() / "DRIVER");
  // Opening the item's name for writing follows the link, and /dev/full refuses all data with "no
  // space left".
  fs::create_symlink("/dev/full", work_.path() / "MUS03");
  const Disk disk = SampleDisk();
  const RunResult result = Cut(WriteImage(Build({disk})));
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, CuttingLines(AllNames()));
  ExpectWarnings(result.err, {"DRIVER", "MUS03"});
  // symlink_status asks about the link itself rather than the device behind it, so this checks
  // that the name is gone from the work directory.
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_.path() / "DRIVER")));
  EXPECT_FALSE(fs::exists(fs::symlink_status(work_.path() / "MUS03")));
  std::vector<std::string> written = AllNames();
  written.erase(std::find(written.begin(), written.end(), "DRIVER"));
  written.erase(std::find(written.begin(), written.end(), "MUS03"));
  ExpectItems(disk, written);
#endif
}

TEST_F(CutTest, WarningsKeepTheirPlaceWhenBothStreamsGoToOnePlace) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  // Standard output into a file is fully buffered, as into a pipe, while
  // standard error is not: each warning must still come right after the
  // line of its own item.
  Disk disk = SampleDisk();
  disk.tracks[2].erase(disk.tracks[2].begin() + 4);    // DRIVER's R 5
  disk.tracks[63].erase(disk.tracks[63].begin() + 2);  // MUS01's R 3
  fs::create_directory(work_.path() / "MUS05");
  const std::string image = WriteImage(Build({disk}));
  const RunResult result =
      RunCommand(work_.path(), {"sh", "-c", "exec \"$0\" \"$1\" 2>&1", ToolPath().string(), image});
  // The file that could not be written (MUS05) outweighs the two partial items, which alone would
  // give 2.
  EXPECT_EQ(result.status, 1);
  std::string expected;
  for (const std::string& name : AllNames()) {
    expected += ConsoleLine("cutting ... " + name);
    if (name == "DRIVER") {
      expected += ConsoleLine(
          "zorvex: DRIVER: 4096 of 4864 bytes read, the rest is zero: sector 5 of track 2 "
          "missing");
    } else if (name == "MUS01") {
      expected += ConsoleLine(
          "zorvex: MUS01: 2048 of 3072 bytes read, the rest is zero: sector 3 of track 63 "
          "missing");
    } else if (name == "MUS05") {
      // Opening a directory for writing fails with EISDIR on POSIX systems, and the warning
      // carries the system's text for it.
      expected += ConsoleLine(std::string("zorvex: MUS05: ") + std::strerror(EISDIR));
    }
  }
  EXPECT_EQ(result.out, expected);
  EXPECT_EQ(result.err, "");
#endif
}

TEST_F(CutTest, StandardOutputThatCannotBeWrittenFailsTheRun) {
#ifdef _WIN32
  GTEST_SKIP() << "needs /dev/full";
#else
  if (!fs::exists("/dev/full")) GTEST_SKIP() << "no /dev/full";
  const Disk disk = SampleDisk();
  const std::string image = WriteImage(Build({disk}));
  // Only standard output goes to the full device; standard error is still captured. The shell ends
  // with the status of its last command, which is the tool's.
  const RunResult result = RunCommand(
      work_.path(), {"sh", "-c", "\"$0\" \"$1\" >/dev/full", ToolPath().string(), image});
  EXPECT_EQ(result.status, 1);
  ExpectWarnings(result.err, {"standard output"});
  // Losing the list must not cost the files: every item is still written whole.
  ExpectItems(disk, AllNames());
#endif
}

TEST_F(CutTest, PipeIsNotAnImage) {
#ifdef _WIN32
  GTEST_SKIP() << "needs a POSIX shell";
#else
  const std::string image = WriteImage(SampleImage());
  // A pipe cannot be positioned, so it is refused with the same words as a file that does not
  // open. The status of a pipeline is that of its last command, here the tool and not cat.
  const RunResult result = RunCommand(
      work_.path(), {"sh", "-c", "cat \"$1\" | \"$0\" /dev/stdin", ToolPath().string(), image});
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.out, "");
  EXPECT_EQ(result.err, kOpenFailure);
#endif
}

TEST_F(CutTest, ImageThatFailsPartWayIsReportedAfterTheList) {
#ifndef __linux__
  GTEST_SKIP() << "needs Linux seccomp filters";
#else
  // The seek to MUS00's track fails.
  const Disk disk = SampleDiskWithFarTracks();
  const Bytes bytes = Build({disk});
  const std::string image = WriteImage(bytes);
  // The plain command line says it in its fixed words, the option forms
  // with the system's reason.
  for (const bool plain : {true, false}) {
    SCOPED_TRACE(plain ? "zorvex IMAGE" : "zorvex -- IMAGE");
    TempDir work;
    std::vector<std::string> args = {image};
    // "--" alone is enough to make this an option form, with the system's reason and the closing
    // summary, though it sets no option.
    if (!plain) args.insert(args.begin(), "--");
    // The failing position is read from the image's own track table, so it follows the layout.
    // Track offsets count from the start of their disk, and this disk starts at byte 0 of the
    // file, so the entry is also the file position.
    const RunResult result =
        RunToolWithFailingSeek(work.path(), GetLe32(bytes, TrackEntry(6)), args);
    // Status 77 means that the filter could not be installed, so nothing was tested.
    if (result.status == 77) GTEST_SKIP() << "seccomp filters are not allowed here";
    EXPECT_EQ(result.status, 1);
    // A read error ends the run instead of moving on to the next item: nothing after DRIVER is
    // announced, and the summary counts the other eleven as missing.
    EXPECT_EQ(result.out, CuttingLines({"DRIVER"}));
    EXPECT_EQ(result.err,
              "zorvex: " + image + ": " + (plain ? "read error" : "Input/output error") + "\n" +
                  (plain ? ""
                         : "zorvex: " + image +
                               ": 1 of 12 items whole; missing MUS00, MUS01, MUS02, MUS03, MUS04, "
                               "MUS05, MUS06, MUS07, MUS08, MUS09, MUS10\n"));
    // The item cut before the failure stays in place, whole, and no empty or partial file is left
    // for MUS00.
    EXPECT_EQ(ReadFile(work.path() / "DRIVER"), ItemBytes(disk, kExpectedItems[0]));
    EXPECT_EQ(FilesIn(work.path()), std::vector<std::string>{"DRIVER"});
  }
#endif
}

}  // namespace
}  // namespace testing_d88
