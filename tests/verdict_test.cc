// What the report and the cut say a disk holds of the items, and where they
// are when the disk taken holds fewer than another.
#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

// A 2D disk: 80 tracks of 16 sectors of 256 bytes, none of them the items'.
Disk TwoDDisk() {
  Disk disk;
  disk.name = "2D";
  for (int track = 0; track < 80; ++track) disk.tracks[track] = Track(track, 16, 1, 256, track);
  return disk;
}

// The sample with DRIVER and MUS00 cut short by their second sectors.
Disk SampleWithTwoPartial() { return SampleWithout({{2, 2}, {6, 5}}); }

// The sample with no item whole: each run stopped by a missing sector, the
// items of one sector missing.
Disk SampleWithNoneWhole() {
  // Each pair is a track and an R that the disk lacks. 65/1 and 66/5 are also among the first
  // sectors taken out in ACutThatWritesNothingMakesNoFolder, so their items have nothing left; 2/2
  // and 6/5 leave the first sectors of DRIVER and MUS00 in place, which makes those two partial
  // instead of missing.
  return SampleWithout({{2, 2},
                        {6, 5},
                        {63, 2},
                        {64, 2},
                        {64, 4},
                        {65, 1},
                        {65, 4},
                        {66, 2},
                        {66, 4},
                        {66, 5},
                        {67, 2}});
}

// `disk` as a D88 a byte short of a raw 2HD dump's size.
Bytes NearRawSize(const Disk& disk) {
  // A raw dump is 154 tracks of 8 sectors of 1024 bytes, 1261568 in all, so the size here is one
  // less. The padding goes after the last track, and the size field at offset 28 has to grow with
  // it, or the padding would lie outside the disk and be taken for the start of another.
  Bytes bytes = Build({disk});
  bytes.resize(1261567, 0xe5);
  PutLe32(bytes, 28, 1261567);
  return bytes;
}

// Images and the tool's working directory are kept apart, so nothing the tool leaves in its
// directory can mix with its input. Tests that cut files run the tool in a TempDir of their own.
class VerdictTest : public ::testing::Test {
 protected:
  // The name is the same for each image, so a returned path stands for whatever was written last.
  // A loop has to finish with one case's image before it writes the next.
  std::string Write(const Bytes& bytes) { return images_.Write("image.d88", bytes).string(); }
  RunResult Run(std::vector<std::string> args) { return RunTool(work_.path(), args); }
  Json ListJson(const std::string& image, std::vector<std::string> options = {}) {
    // The namespace has to be spelled out: inside the class the plain name finds this member,
    // which hides the free function.
    return testing_d88::ListJson(work_.path(), image, std::move(options));
  }

  TempDir images_;
  TempDir work_;
};

TEST_F(VerdictTest, EveryRealDiskHasItsVerdict) {
  const Bytes image = Build({TwoDDisk(), SampleDisk(), SampleWithTwoPartial()});
  const Json json = ListJson(Write(image));
  ASSERT_EQ(json["disks"].size(), 3u);
  // Each row adds up to the 12 items. The last disk has 10 whole and 2 partial, as DRIVER and
  // MUS00 lose their second sectors but keep their first.
  const struct { int whole, partial, missing; } expected[] = {{0, 0, 12}, {12, 0, 0}, {10, 2, 0}};
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    const Json& verdict = json["disks"][i]["verdict"];
    EXPECT_EQ(verdict["whole"].integer(), expected[i].whole);
    EXPECT_EQ(verdict["partial"].integer(), expected[i].partial);
    EXPECT_EQ(verdict["missing"].integer(), expected[i].missing);
    // Searching backwards from position 0 can match at the very start or not at all, so this tests
    // a prefix. The space after 12 ends the number.
    EXPECT_EQ(verdict["text"].string().rfind(std::to_string(expected[i].whole) + " of 12 ", 0), 0u)
        << verdict["text"].string();
  }
  // The verdict of the disk reported is the report's own count.
  const Json second = ListJson(Write(image), {"-d", "2"});
  // Option -d counts from 0, so 2 is the sample with two partial items: the top-level counts must
  // be the 10 and 2 that its verdict gives.
  EXPECT_EQ(second["whole"].integer(), second["disks"][2]["verdict"]["whole"].integer());
  EXPECT_EQ(second["partial"].integer(), second["disks"][2]["verdict"]["partial"].integer());
}

TEST_F(VerdictTest, RepeatsAndZeroHeadersHaveNoVerdict) {
  // A size field of 0 makes every disk after it start where it does: a
  // repeat of it.
  const Bytes sample = SampleImage();
  Bytes repeated = Build({SampleDisk(), TwoDDisk()});
  // The second disk starts where the first one's bytes end, so its size field is 28 bytes past
  // that. The disk itself stays readable and keeps its verdict; what the zero spoils is the step
  // to the next disk.
  PutLe32(repeated, sample.size() + 28, 0);
  Bytes zero = sample;
  // These 688 bytes are the length of a D88 header, all zero. Its size field is zero as well, so
  // the entries from index 2 on are repeats here too.
  zero.resize(sample.size() + 688, 0);
  const struct {
    const char* what;
    Bytes image;
    bool second_real;
  } cases[] = {{"a disk repeated", repeated, true}, {"a zero header", zero, false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Json json = ListJson(Write(test.image));
    // With fewer than three entries the loop over the repeats below would check nothing and still
    // pass.
    ASSERT_GE(json["disks"].size(), 3u);
    EXPECT_EQ(json["disks"][0]["verdict"]["whole"].integer(), 12);
    EXPECT_EQ(json["disks"][1].Has("verdict"), test.second_real);
    for (std::size_t i = 2; i < json["disks"].size(); ++i) {
      ASSERT_TRUE(json["disks"][i].Has("repeat_of")) << i;
      EXPECT_FALSE(json["disks"][i].Has("verdict")) << i;
    }
  }
}

// The cases fix three rules: a disk with an equal count is not better, the lowest index wins among
// equals, and the disk with the most whole items is named even if a nearer one also beats the disk
// taken. From disk 1 of the partial image, disk 0 has 10 whole items, yet disk 2 with 12 is named.
TEST_F(VerdictTest, TheReportNamesTheDiskThatHoldsMoreWholeItems) {
  const Bytes two_d_then_2hd = Build({TwoDDisk(), SampleDisk()});
  const Bytes partial_then_whole = Build({SampleWithTwoPartial(), TwoDDisk(), SampleDisk()});
  const struct {
    const char* what;
    Bytes image;
    const char* disk;  // as -d takes it
    int better;        // -1: no other disk holds more
    int whole;
  } cases[] = {
      {"a 2D disk, then a 2HD one", two_d_then_2hd, "0", 1, 12},
      {"the 2HD disk of them", two_d_then_2hd, "1", -1, 0},
      {"partial items, then a 2D disk, then all whole", partial_then_whole, "0", 2, 12},
      {"the 2D disk of them", partial_then_whole, "1", 2, 12},
      {"one disk", SampleImage(), "0", -1, 0},
      {"the first of two whole disks", Build({SampleDisk(), SampleDisk()}), "0", -1, 0},
      {"a 2D disk, then two whole ones", Build({TwoDDisk(), SampleDisk(), SampleDisk()}), "0", 1,
       12},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    const Json json = ListJson(image, {"-d", test.disk});
    const RunResult text = Run({"-l", "-d", test.disk, image});
    const std::string option = "-d " + std::to_string(test.better);
    // Without a better disk the whole text report must be free of "-d ", not just its last line.
    // The case's count of whole items is unused then.
    if (test.better < 0) {
      EXPECT_FALSE(json.Has("better_disk"));
      EXPECT_EQ(text.out.find("-d "), std::string::npos) << text.out;
      continue;
    }
    const Json& better = json["better_disk"];
    EXPECT_EQ(better["index"].integer(), test.better);
    EXPECT_EQ(better["whole"].integer(), test.whole);
    EXPECT_NE(better["text"].string().find(option), std::string::npos) << better["text"].string();
    // The text report's last line, after its count.
    const std::string last = text.out.substr(text.out.rfind('\n', text.out.size() - 2) + 1);
    // The search for the line break starts two characters from the end to step over the final one.
    // In "a\nb\n" it starts at index 2, finds the break at 1 and leaves "b\n". The line end stays
    // on, so ConsoleLine has to add the platform's own.
    EXPECT_EQ(last, ConsoleLine(better["text"].string()));
    // The leading line break ties the number to the start of a line, so that 2 cannot match inside
    // 12. A count that is not found gives npos, the largest value, which fails the comparison
    // below as well.
    const std::string count = "\n" + std::to_string(json["whole"].integer()) + " of 12 items whole";
    EXPECT_LT(text.out.find(count), text.out.size() - last.size()) << text.out;
  }
}

TEST_F(VerdictTest, TheCutSaysWhyNoneIsWholeAndWhereTheItemsAre) {
  const Bytes two_d_then_2hd = Build({TwoDDisk(), SampleDisk()});
  const struct {
    const char* what;
    Bytes image;
    const char* disk;
    bool layout;  // the line of the disk's layout follows the summary
    int better;   // the disk named after it, or -1
  } cases[] = {
      {"a 2D disk, then a 2HD one", two_d_then_2hd, "0", true, 1},
      {"none whole, then a whole disk", Build({SampleWithNoneWhole(), SampleDisk()}), "0", false,
       1},
      {"two partial, then a whole disk", Build({SampleWithTwoPartial(), SampleDisk()}), "0", false,
       1},
      {"a 2D disk alone", Build({TwoDDisk()}), "0", true, -1},
      {"a 2D disk after a whole one", Build({SampleDisk(), TwoDDisk()}), "1", true, 0},
      {"none whole alone", Build({SampleWithNoneWhole()}), "0", false, -1},
      {"two partial, near a raw dump's size", NearRawSize(SampleWithTwoPartial()), "0", false, -1},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    TempDir out;
    const RunResult cut = RunTool(out.path(), {"-d", test.disk, image});
    // Status 2 covers disks with no whole item and the partial ones alike: 10 of 12 is still not a
    // full cut.
    EXPECT_EQ(cut.status, 2);
    // The summary, then the lines after it, and nothing more.
    const std::vector<std::string> err = ConsoleLines(cut.err);
    const std::string prefix = "zorvex: " + image + ": ";
    // The size of the list stands for "not found" and is tested after the loop.
    std::size_t summary = err.size();
    for (std::size_t i = 0; i < err.size(); ++i) {
      // "W of 12 items whole; ..."
      if (err[i].rfind(prefix, 0) == 0 && err[i].size() > prefix.size() &&
          std::isdigit(static_cast<unsigned char>(err[i][prefix.size()])) != 0) {
        // There is no break, so the last line that has a digit right after the prefix counts as
        // the summary. The cast is needed because isdigit is undefined for a negative char.
        summary = i;
      }
    }
    ASSERT_LT(summary, err.size()) << cut.err;
    std::vector<std::string> after(err.begin() + static_cast<std::ptrdiff_t>(summary) + 1,
                                   err.end());
    // The same words as the report's, after its count.
    const Json json = ListJson(image, {"-d", test.disk});
    // The order matters, since the lists are compared whole: the layout line comes before the
    // better disk's. When neither applies the list stays empty, and any line after the summary
    // fails the test.
    std::vector<std::string> expected;
    if (test.layout) {
      ASSERT_TRUE(json.Has("layout_note"));
      expected.push_back(prefix + json["layout_note"].string());
    } else {
      EXPECT_FALSE(json.Has("layout_note"));
    }
    if (test.better >= 0) {
      EXPECT_EQ(json["better_disk"]["index"].integer(), test.better);
      const std::string line = json["better_disk"]["text"].string();
      EXPECT_NE(line.find("-d " + std::to_string(test.better)), std::string::npos) << line;
      expected.push_back(prefix + line);
    } else {
      EXPECT_FALSE(json.Has("better_disk"));
    }
    EXPECT_EQ(after, expected) << cut.err;
    const RunResult listed = Run({"-l", "-d", test.disk, image});
    std::vector<std::string> tail = ConsoleLines(listed.out);
    // Keeps as many lines from the end of the report as are expected. With none expected all are
    // erased, and two empty lists are compared.
    tail.erase(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(expected.size()));
    // The report prints these lines without the program and image name that the cut puts before
    // them on stderr.
    for (std::string& line : expected) line = line.substr(prefix.size());
    EXPECT_EQ(tail, expected) << listed.out;
  }
  // The plain command line says none of it.
  TempDir out;
  // This is the image that gave status 2 with -d 0. With no -d the cut succeeds, although the 2D
  // disk comes first.
  const RunResult plain = RunTool(out.path(), {Write(two_d_then_2hd)});
  EXPECT_EQ(plain.status, 0);
  EXPECT_EQ(plain.err, "");
}

// In the two written cases nearly all items lose their first sector. The partial one takes 2/2 and
// leaves 2/1, so DRIVER still has a beginning; the whole one leaves 66/5 in place, which is enough
// for one item. Both still end with status 2, so the status does not tell whether files were
// written.
TEST_F(VerdictTest, ACutThatWritesNothingMakesNoFolder) {
  const struct {
    const char* what;
    Bytes image;
    bool written;
  } cases[] = {
      {"a 2D disk", Build({TwoDDisk()}), false},
      {"no disk at all but a blank one", Build({Disk()}), false},
      {"one item partial, the rest missing",
       Build({SampleWithout({{2, 2},
                             {6, 4},
                             {63, 1},
                             {64, 1},
                             {64, 3},
                             {65, 1},
                             {65, 3},
                             {66, 1},
                             {66, 3},
                             {66, 5},
                             {67, 1}})}),
       true},
      {"one item whole, the rest missing",
       Build({SampleWithout({{2, 1},
                             {6, 4},
                             {63, 1},
                             {64, 1},
                             {64, 3},
                             {65, 1},
                             {65, 3},
                             {66, 1},
                             {66, 3},
                             {67, 1}})}),
       true},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    TempDir out;
    // Two levels that do not exist yet, so the test also catches a parent folder made before it
    // was known that there was something to write.
    const std::filesystem::path folder = out.path() / "a" / "b";
    const RunResult cut = RunTool(out.path(), {"-o", folder.string(), image});
    EXPECT_EQ(cut.status, 2);
    EXPECT_EQ(std::filesystem::exists(folder), test.written);
    if (test.written) {
      EXPECT_FALSE(std::filesystem::is_empty(folder));
    }
    EXPECT_EQ(std::filesystem::exists(out.path() / "a"), test.written);
  }
}

TEST_F(VerdictTest, D77IsReadAsD88) {
  const std::string image = Write(Build({TwoDDisk(), SampleDisk()}));
  TempDir out;
  // Without -o the files land in the directory the tool runs in, where they are read back below.
  const RunResult cut = RunTool(out.path(), {"-f", "d77", "-d", "1", image});
  EXPECT_EQ(cut.status, 0) << cut.err;
  for (const ExpectedItem& item : kExpectedItems) {
    EXPECT_EQ(ReadFile(out.path() / item.name), ItemBytes(SampleDisk(), item)) << item.name;
  }
  const Json json = ListJson(image, {"-f", "d77"});
  // The name d77 is accepted as input only; the report gives the format as d88.
  EXPECT_EQ(json["format"].string(), "d88");
  EXPECT_EQ(json["disk_count"].integer(), 2);
  const RunResult help = Run({"--help"});
  EXPECT_NE(help.out.find("d77"), std::string::npos);
}

TEST_F(VerdictTest, ARecordThatTheFileCutsShortSaysHowMuchOfItIsThere) {
  // The sample cut 96 bytes into the data of track 2's R 5, its last
  // record, and a raw dump cut 96 bytes into its last sector, read as one.
  Bytes d88 = SampleImage();
  // The header takes 688 bytes and each record 16 plus 1024 of data: four whole records, the
  // fifth's header and 96 bytes of its data make 4960. The size field still gives the full length,
  // so the disk claims more than the file holds.
  d88.resize(688 + 4 * (16 + 1024) + 16 + 96);
  Bytes raw = *ToHdm(Full2hdDisk());
  // From 1261568 bytes this leaves 1260640, which ends 96 bytes into R 8 of track 153.
  raw.resize(raw.size() - 1024 + 96);
  Bytes byte_short = SampleImage();
  byte_short.pop_back();
  const struct {
    const char* what;
    Bytes image;
    int track;
    int r;
    int records;
    const char* format;
    int in_file;
  } cases[] = {
      {"a D88", d88, 2, 5, 5, "d88", 96},
      {"a raw dump", raw, 153, 8, 8, "hdm", 96},
      {"a D88 a byte short", byte_short, 67, 5, 5, "d88", 1023},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write(test.image);
    const Json json = ListJson(image, {"-f", test.format});
    // This will point into json, which therefore has to stay alive and unchanged until the sectors
    // have been checked.
    const Json* track = nullptr;
    for (const Json& t : json["disks"][0]["tracks"].array()) {
      if (t["track"].integer() == test.track) track = &t;
    }
    ASSERT_NE(track, nullptr);
    const Json& sectors = (*track)["sectors"];
    // The record cut short is still listed and counted, and its data_size below stays 1024. The
    // shortfall shows in data_in_file alone, which the whole records must not have.
    ASSERT_EQ(sectors.size(), static_cast<std::size_t>(test.records));
    for (std::size_t i = 0; i < sectors.size(); ++i) {
      SCOPED_TRACE(i);
      EXPECT_EQ(sectors[i]["data_size"].integer(), 1024);
      const bool last = sectors[i]["r"].integer() == test.r;
      EXPECT_EQ(sectors[i].Has("data_in_file"), last);
      if (last) {
        EXPECT_EQ(sectors[i]["data_in_file"].integer(), test.in_file);
      }
    }
    const RunResult text = Run({"-l", "-f", test.format, image});
    // The colon keeps track 2 from matching track 20. If no line matches, the result is empty and
    // the search below fails.
    const std::string line =
        LineStarting(text.out, "    track " + std::to_string(test.track) + ":");
    // The report groups thousands with a comma, which std::to_string does not do, so 1023 is
    // spelled out.
    const std::string said = "R " + std::to_string(test.r) + ": " +
                             (test.in_file == 96 ? "96" : "1,023") + " of 1,024 bytes in the file";
    EXPECT_NE(line.find(said), std::string::npos) << line;
  }
}

TEST_F(VerdictTest, AFillSectorIsNeverCutShort) {
  // An FDD keeps a sector of one byte repeated as that byte alone: the file
  // holds none of its data, yet all of it is there.
  Disk disk = Full2hdDisk();
  // The data keeps its 1024 bytes and only becomes uniform, so the disk's layout is unchanged.
  for (SectorRecord& record : disk.tracks[153]) record.data.assign(1024, 0xe5);
  const std::string image = Write(*ToFdd(disk));
  const RunResult text = Run({"-l", image});
  EXPECT_EQ(text.out.find("bytes in the file"), std::string::npos) << text.out;
  EXPECT_EQ(ListJson(image)["format"].string(), "fdd");
  // Searching the raw JSON text covers all tracks and sectors at once.
  EXPECT_EQ(Run({"-l", "--json", image}).out.find("data_in_file"), std::string::npos);
}

TEST_F(VerdictTest, AVerdictCountsWhatTheItemsCount) {
  // Fill sectors where DRIVER is, and the sample cut inside MUS10's data.
  Disk fill = Full2hdDisk();
  for (SectorRecord& record : fill.tracks[2]) record.data.assign(1024, 0xe5);
  Bytes cut = SampleImage();
  // The last record takes 1040 of the 1500 bytes, header included. The other 460 come off the data
  // of the record before it, which keeps 564 of its 1024.
  cut.resize(cut.size() - 1500);
  const struct {
    const char* what;
    Bytes image;
    int whole;
  } cases[] = {
      {"an FDD of fill sectors", *ToFdd(fill), 12},
      {"a D88 cut short", cut, 11},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const Json json = ListJson(Write(test.image));
    const Json& verdict = json["disks"][0]["verdict"];
    // The expected number is checked once, then the verdict is held to the report's own counts, so
    // the two cannot drift apart on fill sectors or short files.
    EXPECT_EQ(json["whole"].integer(), test.whole);
    EXPECT_EQ(verdict["whole"].integer(), json["whole"].integer());
    EXPECT_EQ(verdict["partial"].integer(), json["partial"].integer());
    EXPECT_EQ(verdict["missing"].integer(), json["missing"].integer());
  }
}

}  // namespace
}  // namespace testing_d88
