// Edges of the reader, the decoders, the report and the command line that
// a fault moved by one place, or a condition dropped, would cross unseen:
// the PDA's byte, a DIM longer than its tracks, a file that ends where a
// header or a sector ends, the 2D mislabel's last track, the bytes after a
// disk that ends before it starts, overlong UTF-8, a track past the file,
// a lone "-" and "--" beside --help; NFD tables at the edges of their room,
// and the formats that the reader fuzzer forces.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "d88/image_format.h"
#include "fuzz/reader_ops.h"
#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// The layouts, written out here rather than taken from the code under test.
constexpr std::size_t kFdiHeaderSize = 4096;
constexpr std::size_t k2hdTrackBytes = 8 * 1024;
constexpr std::size_t kDimHeaderSize = 256;
constexpr std::size_t kNfdR1TrackOffsets = 0x120;

class SlippedFaultsTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    return images_.Write(name, bytes).string();
  }
  RunResult Run(const std::vector<std::string>& args) { return RunTool(work_.path(), args); }
  Json ListJson(const std::string& image, std::vector<std::string> options = {}) {
    return testing_d88::ListJson(work_.path(), image, std::move(options));
  }

  TempDir images_;
  TempDir work_;
};

// The kinds of a list of anomalies, of `track` only if it is not -2.
std::vector<std::string> Kinds(const Json& anomalies, int track = -2) {
  std::vector<std::string> kinds;
  for (const Json& anomaly : anomalies.array()) {
    const int at = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
    if (track == -2 || at == track) kinds.push_back(anomaly["kind"].string());
  }
  return kinds;
}

bool Holds(const std::vector<std::string>& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

TEST_F(SlippedFaultsTest, NfdRevision1TakesThePdaFromItsOwnByte) {
  // The sample's tracks hold 5,120 bytes each, few enough for a 2DD disk:
  // only the PDA of 0x90 makes the disk 2HD. The retry count before it is 0.
  const Bytes bytes = *ToNfdR1(SampleDisk());
  const auto entry = static_cast<std::size_t>(GetLe32(bytes, kNfdR1TrackOffsets + 4 * 2)) + 16;
  ASSERT_EQ(bytes.at(entry + 10), 0);
  ASSERT_EQ(bytes.at(entry + 11), 0x90);
  const Json json = ListJson(Write("disk.nfd", bytes));
  EXPECT_EQ(json["format"].string(), "nfd-r1");
  const Json& disk = json["disks"][0];
  EXPECT_EQ(disk["nfd_pda"].integer(), 0x90);
  EXPECT_EQ(disk["media_type"].integer(), 0x20);
}

TEST_F(SlippedFaultsTest, DimLongerThanEveryTrackStillReadsOnlyItsFlaggedTracks) {
  // Tracks 0 and 1 flagged not stored, and 16,896 bytes after the data: two
  // tracks and a half sector more, so that the data is longer than every
  // track of the layout, though not as long.
  Disk disk = Full2hdDisk();
  disk.tracks.erase(0);
  disk.tracks.erase(1);
  Bytes bytes = *ToDim(disk);
  bytes.resize(bytes.size() + 16896, 0xe5);
  ASSERT_GT(bytes.size() - kDimHeaderSize, 154 * k2hdTrackBytes);
  const std::string path = Write("disk.dim", bytes);

  d88::D88Image image;
  ASSERT_TRUE(image.Open(path.c_str()));
  EXPECT_STREQ(image.Format(), "dim");
  ASSERT_TRUE(image.SelectDisk(0));
  EXPECT_FALSE(image.TrackReadable(0));
  EXPECT_FALSE(image.TrackReadable(1));
  Bytes got(1024);
  for (const auto& [track, records] : disk.tracks) {
    for (const SectorRecord& record : records) {
      const int read =
          image.ReadSector(track, record.c, record.h, record.r, record.n, got.data(), 1024);
      ASSERT_EQ(Bytes(got.begin(), got.begin() + read), record.data)
          << "track " << track << " R " << record.r;
    }
  }
  std::vector<std::string> kinds;
  for (const d88::Note& note : image.DiskNotes()) kinds.push_back(note.kind);
  EXPECT_EQ(kinds, std::vector<std::string>{"bytes_after_data"});
  image.Open(nullptr);

  const RunResult cut = Run({path});
  EXPECT_EQ(cut.status, 0);
  EXPECT_EQ(ReadFile(work_.path() / "MUS00"), ItemBytes(disk, kExpectedItems[1]));
}

TEST_F(SlippedFaultsTest, FdiThatEndsWithItsHeaderIsAnFdi) {
  Bytes bytes = *ToFdi(Full2hdDisk());
  bytes.resize(kFdiHeaderSize);
  const Json json = ListJson(Write("disk.fdi", bytes));
  EXPECT_EQ(json["format"].string(), "fdi");
  EXPECT_EQ(json["disk_count"].integer(), 1);
  EXPECT_EQ(json["disks"][0]["tracks"].size(), 0u);
  EXPECT_EQ(json["anomalies"].size(), 0u);
  // Its one note: the file is the header alone, short of every track.
  const Json& anomalies = json["disks"][0]["anomalies"];
  ASSERT_EQ(anomalies.size(), 1u);
  EXPECT_EQ(anomalies[0]["kind"].string(), "file_short");
  EXPECT_EQ(anomalies[0]["records"].integer(), 0);
  // The header's 4,096 bytes and 154 tracks of 8 KiB.
  EXPECT_EQ(anomalies[0]["text"].string(),
            "the file holds 4,096 bytes, not 1,265,664: the sectors past its end are absent or "
            "short");
}

TEST_F(SlippedFaultsTest, RawSectorThatWouldStartAtTheFilesEndIsMissing) {
  const Bytes fdi = *ToFdi(Full2hdDisk());
  const std::size_t track2 = kFdiHeaderSize + 2 * k2hdTrackBytes;

  // The file ends right after track 2's R 3: DRIVER stops at R 4, which is
  // not there at all.
  const std::string after_r3 = Write("r3.fdi", Bytes(fdi.begin(), fdi.begin() + track2 + 3072));
  const Json json = ListJson(after_r3);
  const Json& driver = json["items"][0];
  EXPECT_EQ(driver["state"].string(), "partial");
  EXPECT_EQ(driver["bytes_from_image"].integer(), 3072);
  EXPECT_EQ(driver["stopped_at"]["r"].integer(), 4);
  EXPECT_EQ(driver["stopped_at"]["cause"].string(), "missing");
  EXPECT_EQ(json["disks"][0]["tracks"][2]["sectors"].size(), 3u);
  const RunResult cut = Run({after_r3});
  EXPECT_EQ(cut.status, 2);
  const std::string warning = ConsoleLine("sector 4 of track 2 missing");
  ASSERT_GE(cut.err.size(), warning.size()) << cut.err;
  EXPECT_EQ(cut.err.substr(cut.err.size() - warning.size()), warning) << cut.err;

  // The file ends where track 3 would start: tracks 0 to 2 and no more.
  const Json boundary =
      ListJson(Write("t3.fdi", Bytes(fdi.begin(), fdi.begin() + track2 + k2hdTrackBytes)));
  const Json& tracks = boundary["disks"][0]["tracks"];
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[2]["track"].integer(), 2);
  EXPECT_EQ(tracks[2]["sectors"].size(), 8u);
}

TEST_F(SlippedFaultsTest, TheMislabelNoteStartsAfterTrack83) {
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

TEST_F(SlippedFaultsTest, BytesAfterTheLastDiskCountFromTheFurthestEnd) {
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

TEST_F(SlippedFaultsTest, JsonPathsReplaceEveryIllFormedSequence) {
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

TEST_F(SlippedFaultsTest, ATrackPastTheFileIsOneAnomaly) {
  Bytes bytes = SampleImage();
  PutLe32(bytes, 28, 100000);
  PutLe32(bytes, TrackEntry(70), 90000);
  ASSERT_LT(bytes.size(), 90000u);
  const Json json = ListJson(Write("disk.d88", bytes));
  const Json& anomalies = json["disks"][0]["anomalies"];
  EXPECT_EQ(Kinds(anomalies, 70), std::vector<std::string>{"track_beyond_file"});
  EXPECT_FALSE(Holds(Kinds(anomalies), "walk_past_file"));
}

std::string UsageError(const std::string& what) {
  return ConsoleLine("Usage: zorvex [d88file]") +
         ConsoleLine("zorvex: " + what + " (see zorvex --help)");
}

TEST_F(SlippedFaultsTest, ALoneDashIsAnImage) {
  WriteFile(work_.path() / "-", SampleImage());
  WriteFile(work_.path() / "plain.d88", SampleImage());
  const RunResult listed = Run({"-l", "-"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.rfind(ConsoleLine("image: -"), 0), 0u) << listed.out;
  const RunResult two = Run({"-l", "-", "plain.d88"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err, UsageError("more than one image given"));
}

TEST_F(SlippedFaultsTest, NothingGoesBesideHelpOrVersionNotEvenADoubleDash) {
  const struct {
    std::vector<std::string> args;
    const char* alone;
  } cases[] = {
      {{"--help", "--"}, "--help"},
      {{"-h", "--"}, "--help"},
      {{"--", "--help"}, nullptr},  // an image named --help
      {{"--version", "--"}, "--version"},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.args[0] + " " + test.args[1]);
    const RunResult result = Run(test.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (test.alone != nullptr) {
      EXPECT_EQ(result.err, UsageError(std::string(test.alone) + " goes alone"));
    } else {
      EXPECT_EQ(result.err.rfind("zorvex: --help: ", 0), 0u) << result.err;
    }
  }
}

TEST_F(SlippedFaultsTest, NfdRevision1TablesAtTheEdgesOfTheHeaderAndTheData) {
  const Bytes nfd = *ToNfdR1(SampleDisk());
  const auto table2 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 2));

  // The sector data said to start right at track 2's table, the first: the
  // table still has its room up to track 6's, and is read whole.
  Bytes at_data = nfd;
  PutLe32(at_data, 0x110, static_cast<std::int32_t>(table2));
  const Json data = ListJson(Write("data.nfd", at_data));
  const Json& track2 = data["disks"][0]["tracks"][0];
  EXPECT_EQ(track2["track"].integer(), 2);
  EXPECT_EQ(track2["sectors"].size(), 5u);
  EXPECT_FALSE(Holds(Kinds(data["disks"][0]["anomalies"]), "table_over_room"));

  // The file ends right after track 2's offset, the last it holds whole:
  // track 2's table lies past the file, and the report says so.
  const Json cut =
      ListJson(Write("cut.nfd", Bytes(nfd.begin(), nfd.begin() + kNfdR1TrackOffsets + 4 * 3)));
  EXPECT_EQ(Kinds(cut["disks"][0]["anomalies"], 2), std::vector<std::string>{"table_past_file"});
}

TEST_F(SlippedFaultsTest, NfdRevision1ExtraRecordsTakeTheirReReadsAndNoEntryPastTheirRoom) {
  const Disk disk = SampleDisk();
  const Bytes nfd = *ToNfdR1(disk, {false, true, false, 0x90});
  const auto table2 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 2));
  const auto table6 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 6));
  const std::size_t extra2 = table2 + 16 + 16 * 5;  // track 2's extra record
  ASSERT_EQ(GetLe32(nfd, extra2 + 10), 100);
  auto expect_items = [&](const std::string& path) {
    ASSERT_EQ(Run({path}).status, 0);
    for (const ExpectedItem& item : kExpectedItems) {
      EXPECT_EQ(ReadFile(work_.path() / item.name), ItemBytes(disk, item)) << item.name;
    }
  };

  {
    SCOPED_TRACE("an extra record read twice");
    Bytes bytes = nfd;
    bytes[extra2 + 9] = 1;
    const auto after = static_cast<std::ptrdiff_t>(GetLe32(bytes, 0x110) + 5 * 1024 + 100);
    bytes.insert(bytes.begin() + after, 100, 0xdd);
    expect_items(Write("retried.nfd", bytes));
  }
  {
    // Track 2's table counts one extra record more than fit before track
    // 6's, whose head is then no entry to read, though it holds a length
    // where an entry would; a track past the sample's shares track 6's.
    SCOPED_TRACE("more extra records than fit");
    Bytes bytes = nfd;
    PutLe16(bytes, table2 + 2, 2);
    bytes[table6 + 10] = 0x40;
    PutLe32(bytes, kNfdR1TrackOffsets + 4 * 100, static_cast<std::int32_t>(table6));
    const std::string path = Write("crowded.nfd", bytes);
    expect_items(path);
    const Json json = ListJson(path);
    std::string text;
    for (const Json& anomaly : json["disks"][0]["anomalies"].array()) {
      if (anomaly["kind"].string() == "table_over_room") text = anomaly["text"].string();
    }
    EXPECT_NE(text.find("6 fit before the table of track 6:"), std::string::npos) << text;
  }
}

TEST_F(SlippedFaultsTest, TheHelpsFormatEntryNamesEveryFormatWrappedAsTheRest) {
  const RunResult help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < help.out.size();) {
    std::size_t end = help.out.find('\n', at);
    if (end == std::string::npos) end = help.out.size();
    std::string line = help.out.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 79u) << line;
    lines.push_back(line);
    at = end + 1;
  }
  const std::string head = "  -f, --format FORMAT ";
  const std::string indent(head.size(), ' ');
  auto entry = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(head, 0) == 0; });
  ASSERT_NE(entry, lines.end()) << help.out;
  // The entry's words, from its first line and the lines indented under it.
  std::string words = entry->substr(head.size());
  for (auto next = entry + 1; next != lines.end() && next->rfind(indent, 0) == 0; ++next) {
    const std::string rest = next->substr(indent.size());
    EXPECT_NE(rest.front(), ' ') << *next;
    // A line is wrapped only where its next word would not have fitted.
    EXPECT_GT((next - 1)->size() + 1 + rest.substr(0, rest.find(' ')).size(), 79u) << *next;
    words += " " + rest;
  }
  EXPECT_EQ(words,
            "read the image as FORMAT: d88 (or d77), nfd, fdd, dim, fdi or hdm; by default its "
            "content tells");
}

TEST(ReaderFuzzerTest, ItsChoicesForceEveryFormatOnce) {
  EXPECT_EQ(fuzz::FormatOfChoice(0), nullptr);
  std::vector<std::string> forced;
  for (int choice = 1; choice < fuzz::kFormatCount; ++choice) {
    forced.push_back(fuzz::FormatOfChoice(choice));
  }
  EXPECT_EQ(forced, (std::vector<std::string>{"d88", "nfd", "fdd", "dim", "fdi", "hdm"}));
}

}  // namespace
}  // namespace testing_d88
