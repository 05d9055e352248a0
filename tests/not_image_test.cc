// A file that is no disk image, and one whose size comes close to a raw
// dump's: what the report says of them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

constexpr std::size_t k2hdSize = 1261568;

Bytes Text() {
  const std::string text =
      "# notes\n\nThese are some notes about the disks, in plain text, with no\n"
      "header and no sector in them: just words, for a reader of the report.\n";
  Bytes bytes;
  while (bytes.size() < 26185) bytes.insert(bytes.end(), text.begin(), text.end());
  bytes.resize(26185);
  return bytes;
}

// 5,000 letters, but for a size field past the end and a first track at
// 688: a walk of it finds records, none of them like a track's.
Bytes Letters() {
  Bytes bytes(5000, 'A');
  PutLe32(bytes, 28, 1 << 30);
  std::fill(bytes.begin() + 32, bytes.begin() + 688, 0);
  PutLe32(bytes, TrackEntry(0), 688);
  return bytes;
}

// Letters() whose first track's one record is of that track but for its
// head, or for its data size: a near miss, no record of the track.
Bytes NearMiss(int head, int data_size) {
  Bytes bytes = Letters();
  const unsigned char id[] = {0, static_cast<unsigned char>(head), 1, 0};
  std::copy(std::begin(id), std::end(id), bytes.begin() + 688);
  PutLe16(bytes, 688 + 4, 1);
  PutLe16(bytes, 688 + 14, static_cast<std::uint16_t>(data_size));
  return bytes;
}

// 5,000 letters under a header of a media type that no disk has, whose
// first bytes would pass for a record of track 0, and whose one track lies
// beyond the disk's size on bytes that make no record: a track beyond the
// disk is looked at where its entry points, and nowhere else.
Bytes HeaderLikeARecord() {
  Bytes bytes(5000, 'A');
  std::fill(bytes.begin(), bytes.begin() + 688, 0);
  bytes[2] = 1;  // R 1 of C 0, H 0, N 0, in a name that is empty
  PutLe16(bytes, 4, 1);
  PutLe16(bytes, 14, 128);
  bytes[27] = 0x55;
  PutLe32(bytes, 28, 1000);
  PutLe32(bytes, TrackEntry(0), 2000);
  return bytes;
}

Bytes RawResized(std::size_t size) {
  Bytes bytes = *ToHdm(Full2hdDisk());
  bytes.resize(size, 0xe5);
  return bytes;
}

// 2,020,173,344: a number as the report writes it.
std::string Grouped(std::int64_t value) {
  std::string digits = std::to_string(value < 0 ? -value : value);
  for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
  return value < 0 ? "-" + digits : digits;
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

class NotImageTest : public ::testing::Test {
 protected:
  RunResult Run(std::vector<std::string> args) { return RunTool(work_.path(), args); }
  Json ListJson(const std::string& image, std::vector<std::string> options = {}) {
    return testing_d88::ListJson(work_.path(), image, std::move(options));
  }

  TempDir images_;
  TempDir work_;
};

TEST_F(NotImageTest, AFileThatIsNoDiskImageGetsAShortVerdict) {
  // Bytes 28..31 of the text, as a size field, pass the file's end.
  const Bytes text = Text();
  const std::int64_t text_size_field = GetLe32(text, 28);
  ASSERT_GT(text_size_field, 26185);
  const struct {
    const char* what;
    Bytes image;
    std::vector<std::string> facts;  // in the verdict
    bool hint;                       // near a raw dump's size
  } cases[] = {
      {"a text file", text, {Grouped(text_size_field), "26,185"}, false},
      {"a file of zeros", Bytes(5000), {" 0 bytes", "688"}, false},
      {"a raw dump a byte short", RawResized(k2hdSize - 1), {}, true},
      {"a raw dump a byte long", RawResized(k2hdSize + 1), {}, true},
      {"a size past its end, a track of bytes that make no record", Letters(), {"5,000"}, false},
      {"a track whose record is of another head", NearMiss(1, 128), {"5,000"}, false},
      {"a track whose record's data size is not its N's", NearMiss(0, 200), {"5,000"}, false},
      {"a track beyond the disk's size", HeaderLikeARecord(), {"0x55"}, false},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = images_.Write("file.img", test.image).string();
    const RunResult listed = Run({"-l", image});
    EXPECT_EQ(listed.status, 2);
    EXPECT_EQ(listed.err, "");
    const std::vector<std::string> lines = ConsoleLines(listed.out);
    EXPECT_LE(lines.size(), 15u) << listed.out;
    for (const std::string& line : lines) {
      for (const char* start : {"format", "disk", "track", "  ", "items", "anomal"}) {
        EXPECT_NE(line.rfind(start, 0), 0u) << line;
      }
      for (const char* name : {"DRIVER", "MUS0"}) EXPECT_FALSE(Contains(line, name)) << line;
    }

    const Json json = ListJson(image);
    EXPECT_EQ(json["format"].kind(), Json::kNull);
    EXPECT_EQ(json["size"].integer(), static_cast<std::int64_t>(test.image.size()));
    ASSERT_EQ(json["not_image"].kind(), Json::kString);
    const std::string verdict = json["not_image"].string();
    for (const std::string& fact : test.facts) EXPECT_TRUE(Contains(verdict, fact)) << verdict;
    // The text says the same.
    EXPECT_NE(std::find(lines.begin(), lines.end(), verdict), lines.end()) << listed.out;
    EXPECT_EQ(json["whole"].integer(), 0);
    EXPECT_EQ(json["disks"].size(), 0u);

    EXPECT_EQ(json.Has("format_hint"), test.hint);
    if (test.hint) {
      const std::string hint = json["format_hint"].string();
      EXPECT_TRUE(Contains(hint, "-f hdm")) << hint;
      EXPECT_TRUE(Contains(hint, "1 byte ")) << hint;
      EXPECT_NE(std::find(lines.begin(), lines.end(), hint), lines.end()) << listed.out;
      // And the option it names reads it as the raw dump.
      const Json raw = ListJson(image, {"-f", "hdm"});
      EXPECT_EQ(raw["format"].string(), "hdm");
      EXPECT_FALSE(raw.Has("format_hint"));
    }

    // Forced as D88, it is read as one.
    const Json forced = ListJson(image, {"-f", "d88"});
    EXPECT_EQ(forced["format"].string(), "d88");
    EXPECT_FALSE(forced.Has("not_image"));

    // The option forms' summary is followed by the same lines.
    const RunResult cut = Run({"-o", "out", image});
    EXPECT_EQ(cut.status, 2);
    std::vector<std::string> expected = {verdict};
    if (test.hint) expected.push_back(json["format_hint"].string());
    std::vector<std::string> err = ConsoleLines(cut.err);
    ASSERT_GT(err.size(), expected.size()) << cut.err;
    err.erase(err.begin(), err.end() - static_cast<std::ptrdiff_t>(expected.size()) - 1);
    EXPECT_EQ(err[0].find(" of 12 items whole"), ("zorvex: " + image + ": 0").size()) << cut.err;
    for (std::size_t i = 0; i < expected.size(); ++i) {
      EXPECT_EQ(err[i + 1], "zorvex: " + image + ": " + expected[i]);
    }
    EXPECT_TRUE(fs::is_empty(work_.path()));

    // The plain command line cuts nothing, in silence, as it always did.
    const RunResult plain = Run({image});
    EXPECT_EQ(plain.status, 0);
    EXPECT_EQ(plain.out, "");
    EXPECT_EQ(plain.err, "");
    EXPECT_TRUE(fs::is_empty(work_.path()));
  }
}

TEST_F(NotImageTest, AnImageWithAFlawIsStillAnImage) {
  Bytes blank = Build({Disk()});
  Bytes no_size = SampleImage();
  PutLe32(no_size, 28, 0);
  Bytes odd_media = SampleImage();
  odd_media[27] = 0x77;
  Bytes cut_short = SampleImage();
  cut_short.resize(688 + 16);
  // Cut short, and its one track's first record of another cylinder.
  Disk odd_first;
  odd_first.tracks[2] = Track(2, 5, 3, 1024, 2);
  odd_first.tracks[2][0].c = 9;
  Bytes odd_first_cut = Build({odd_first});
  odd_first_cut.resize(odd_first_cut.size() - 100);
  Disk blank_1dd;
  blank_1dd.media_type = 0x40;
  Disk protected_2d;
  protected_2d.unread[10] = 0x10;
  const struct {
    const char* what;
    Bytes image;
  } cases[] = {
      {"a blank D88: a sound header, no track stored", blank},
      {"a size field of 0 before the sample's tracks", no_size},
      {"an unknown media type", odd_media},
      {"a D88 cut short after its first record's header", cut_short},
      {"a blank 1DD disk", Build({blank_1dd})},
      {"cut short, its first record of another track", odd_first_cut},
      {"a blank disk, protected", Build({protected_2d})},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = images_.Write("file.d88", test.image).string();
    const Json json = ListJson(image);
    EXPECT_EQ(json["format"].string(), "d88");
    EXPECT_FALSE(json.Has("not_image"));
    EXPECT_GE(json["disks"].size(), 1u);
  }
  const Json blank_json = ListJson(images_.Write("blank.d88", blank).string());
  EXPECT_EQ(blank_json["disks"][0]["tracks"].size(), 0u);
}

TEST_F(NotImageTest, ASizeWithinASectorOfARawDumpsGetsTheHint) {
  // A sound D88 padded to a size near the raw dump's.
  auto d88_of = [](std::size_t size) {
    Bytes bytes = SampleImage();
    bytes.resize(size, 0xe5);
    PutLe32(bytes, 28, static_cast<std::int32_t>(size));
    return bytes;
  };
  const struct {
    std::size_t size;
    const char* facts;  // null: no hint
  } cases[] = {
      {k2hdSize - 1025, nullptr},
      {k2hdSize - 1024, "1,024 bytes short"},
      {k2hdSize - 1, "1 byte short"},
      {k2hdSize + 1, "1 byte longer"},
      {k2hdSize + 1024, "1,024 bytes longer"},
      {k2hdSize + 1025, nullptr},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.size);
    const std::string image = images_.Write("near.d88", d88_of(test.size)).string();
    const Json json = ListJson(image);
    EXPECT_EQ(json["format"].string(), "d88");
    EXPECT_EQ(json.Has("format_hint"), test.facts != nullptr);
    const RunResult text = Run({"-l", image});
    if (test.facts == nullptr) {
      EXPECT_FALSE(Contains(text.out, "-f hdm")) << text.out;
      continue;
    }
    const std::string hint = json["format_hint"].string();
    EXPECT_TRUE(Contains(hint, test.facts)) << hint;
    EXPECT_TRUE(Contains(hint, "1,261,568")) << hint;
    EXPECT_TRUE(Contains(hint, "-f hdm")) << hint;
    // In the text, after the size.
    EXPECT_TRUE(Contains(text.out, "bytes\n" + hint + "\n") ||
                Contains(text.out, "bytes\r\n" + hint + "\r\n"))
        << text.out;
    // A format named, the guess is not made.
    EXPECT_FALSE(ListJson(image, {"-f", "d88"}).Has("format_hint"));
  }
}

}  // namespace
}  // namespace testing_d88
