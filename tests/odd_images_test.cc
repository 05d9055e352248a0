// Odd images and their edges: the raw 2HD guess over the whole track
// table, the kind of every note a format's layout gives, the D88 header's
// notes at their bounds, tracks that share or start inside another, disks
// that repeat or are zero headers, folded runs of anomalies, what a missing
// item's track holds, the layout note of the disk selected, and how the
// option forms of the cut end.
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
constexpr std::size_t kSampleSize = 37088;
constexpr std::size_t kTrackRecordBytes = 16 + 1024;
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

// The anomalies of a list of them that are of `track` (-1: of no track), or
// all of them for kAll.
constexpr int kAll = -2;
std::vector<const Json*> Of(const Json& anomalies, int track) {
  std::vector<const Json*> found;
  for (const Json& anomaly : anomalies.array()) {
    const int at = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
    if (track == kAll || at == track) found.push_back(&anomaly);
  }
  return found;
}

std::vector<std::string> Kinds(const Json& anomalies, int track = kAll) {
  std::vector<std::string> kinds;
  for (const Json* anomaly : Of(anomalies, track)) kinds.push_back((*anomaly)["kind"].string());
  return kinds;
}

bool Holds(const std::vector<std::string>& kinds, const std::string& kind) {
  return std::find(kinds.begin(), kinds.end(), kind) != kinds.end();
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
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

// The last line of `text`, without its line end.
std::string LastLine(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  return text.substr(text.rfind('\n') + 1);
}

// Tracks 0 to 3 of a 2HD disk.
Disk FourTracks() {
  Disk disk;
  disk.media_type = 0x20;
  for (int track = 0; track < 4; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  return disk;
}

Bytes Edited(Bytes bytes, const std::function<void(Bytes&)>& edit) {
  edit(bytes);
  return bytes;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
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

TEST_F(OddImagesTest, TheHeaderNotesOfADiskAreOfThatDiskAndHoldAtTheirBounds) {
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

TEST_F(OddImagesTest, ASizeFieldBelowAnyOffsetLeavesEveryTrackBeyondTheDisk) {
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

TEST_F(OddImagesTest, TheMislabelNoteIsOfSingleDensityMediaWithStoredTracksBeyond83) {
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

TEST_F(OddImagesTest, ADataSizeIsNominalUpToTheLargestARecordCanState) {
  // A record's data size is 16 bits: N 8's 32,768 bytes is the largest
  // nominal size, and no size can be N 9's.
  const struct {
    int n;
    int size;
    bool nominal;
  } cases[] = {{7, 16384, true}, {8, 32768, true}, {8, 32767, false}, {9, 65535, false}};
  for (const auto& test : cases) {
    SCOPED_TRACE(std::to_string(test.n) + " " + std::to_string(test.size));
    Disk disk;
    disk.tracks[4] = Track(4, 2, test.n, test.size, 4);
    const Json json = ListJson(Write("disk.d88", Build({disk})));
    EXPECT_EQ(Holds(Kinds(json["disks"][0]["anomalies"], 4), "data_size_not_nominal"),
              !test.nominal);
  }
}

TEST_F(OddImagesTest, ADuplicateIsARecordOfTheWholeIdOfAnEarlierOne) {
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

TEST_F(OddImagesTest, AWalkPastTheFileCountsTheRecordsWhoseDataItCuts) {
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

TEST_F(OddImagesTest, ATrackThatSharesOrStartsInsideAnotherNamesIt) {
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

TEST_F(OddImagesTest, RepeatedAndZeroHeadersAreToldApart) {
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

TEST_F(OddImagesTest, TheDiskLinesSayHowManyAreRealAndWhereTheRepeatsAre) {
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

TEST_F(OddImagesTest, RunsOfAnomaliesFoldOnlyWhereTheySayTheSame) {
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

TEST_F(OddImagesTest, ATrackInsideSeveralOthersNamesOnlyTheFirst) {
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

TEST_F(OddImagesTest, TracksInARowThatStartWhereOneOtherDoesFoldIntoOneLine) {
  const Bytes image = Edited(SampleImage(), [](Bytes& b) {
    PutLe32(b, TrackEntry(7), GetLe32(b, TrackEntry(6)));
    PutLe32(b, TrackEntry(8), GetLe32(b, TrackEntry(6)));
  });
  const std::string text = List(Write("disk.d88", image)).out;
  EXPECT_EQ(LineStarting(text, "    tracks 7-8: starts "),
            "    tracks 7-8: starts where track 6 starts")
      << text;
}

TEST_F(OddImagesTest, AnItemThatIsNotWholeSaysWhereAndWhatItsTrackHolds) {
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

TEST_F(OddImagesTest, AMissingItemsReasonPairsWhatItsTrackHoldsWithWhatWasSought) {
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

TEST_F(OddImagesTest, TheLayoutNoteIsOfTheDiskSelected) {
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

TEST_F(OddImagesTest, ImageNotesAreOfTheImageOpen) {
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
