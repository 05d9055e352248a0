// Runs the reader and the whole cut pass in-process over the sample image
// cut short at every byte offset, and over structured edits of its headers.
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

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

constexpr int kSectorRecordSize = d88::kSectorHeaderSize + 1024;

// Runs the cut pass in `dir` on `image`, its console going to a scratch file.
class InProcessCut {
 public:
  explicit InProcessCut(const fs::path& dir) : previous_(fs::current_path()) {
    fs::current_path(dir);
    console_ = std::fopen((console_dir_.path() / "console").string().c_str(), "w+b");
  }
  ~InProcessCut() {
    if (console_ != nullptr) std::fclose(console_);
    fs::current_path(previous_);
  }
  int Run(const std::string& image) {
    std::string program = "zorvex";
    std::string path = image;
    char* argv[] = {program.data(), path.data(), nullptr};
    std::rewind(console_);
    return cli::Main(2, argv, console_, console_);
  }
  // What the pass printed since the last Run started.
  std::string Console() {
    std::string text(static_cast<std::size_t>(std::ftell(console_)), '\0');
    std::rewind(console_);
    text.resize(std::fread(text.data(), 1, text.size(), console_));
    return text;
  }

 private:
  fs::path previous_;
  TempDir console_dir_;
  std::FILE* console_;
};

// Tens of thousands of passes write their files faster into memory, where
// the system offers a file system there.
fs::path ScratchBase() {
  std::error_code error;
  if (fs::is_directory("/dev/shm", error)) return "/dev/shm";
  return fs::temp_directory_path();
}

TEST(SweepTest, TruncatedSampleGivesWholeItemsOrSkipsThem) {
  const Bytes full = SampleImage();
  TempDir images(ScratchBase());
  TempDir work(ScratchBase());
  const fs::path image = images.Write("sample.d88", full);
  InProcessCut cut(work.path());
  ASSERT_EQ(cut.Run(image.string()), 0);
  std::string lines;
  std::vector<Bytes> whole;
  for (const ExpectedItem& item : kExpectedItems) {
    lines += std::string("cutting ... ") + item.name + "\n";
    whole.push_back(ReadFile(work.path() / item.name));
  }
  ASSERT_EQ(cut.Console(), lines);

  d88::D88Image reader;
  Bytes ids(64);
  const auto track65 = static_cast<std::size_t>(GetLe32(full, TrackEntry(65)));
  // Cut from the end down, so that one file serves every length.
  for (std::size_t kept = full.size() + 1; kept-- > 0;) {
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
struct Edit {
  std::size_t offset;
  int width;  // 1, 2 or 4 bytes, little-endian
  std::int32_t value;
};

std::vector<Edit> HeaderEdits(const Bytes& image) {
  std::vector<Edit> edits;
  const auto size = GetLe32(image, 28);
  for (std::int32_t value : {0, 1, -1, 687, 688, size - 1, size + 1, INT32_MAX, INT32_MIN}) {
    edits.push_back({28, 4, value});
  }
  for (int track : {1, 2, 6, 63, 64, 65, 66, 67, 163}) {
    const auto offset = GetLe32(image, TrackEntry(track));
    for (std::int32_t value : {0, 1, -1, 688, offset - 16, offset + 1, offset + 1040, size,
                               size + 1, INT32_MAX, INT32_MIN}) {
      edits.push_back({TrackEntry(track), 4, value});
    }
  }
  for (int track : {2, 6, 63, 64, 65, 66, 67}) {
    const auto offset = static_cast<std::size_t>(GetLe32(image, TrackEntry(track)));
    for (std::size_t record = 0; record < 5; ++record) {
      const std::size_t header = offset + record * kSectorRecordSize;
      // Sector counts, also stored big-endian; data sizes short, long and
      // big-endian; size codes and sector numbers out of line.
      for (std::int32_t value : {0, 1, 2, 4, 6, 0x0500, 65535})
        edits.push_back({header + 4, 2, value});
      for (std::int32_t value : {0, 1, 1023, 1025, 1040, 2064, 0x0004, 65535}) {
        edits.push_back({header + 14, 2, value});
      }
      for (std::int32_t value : {0, 2, 4, 255}) edits.push_back({header + 3, 1, value});
      for (std::int32_t value : {0, 1, 5, 6, 255}) edits.push_back({header + 2, 1, value});
    }
  }
  return edits;
}

TEST(SweepTest, EditedHeadersEndCleanly) {
  const Bytes sample = SampleImage();
  TempDir images;
  TempDir work;
  InProcessCut cut(work.path());
  d88::D88Image reader;
  Bytes dest(70000);
  for (const Edit& edit : HeaderEdits(sample)) {
    Bytes bytes = sample;
    if (edit.width == 4) {
      PutLe32(bytes, edit.offset, edit.value);
    } else if (edit.width == 2) {
      PutLe16(bytes, edit.offset, static_cast<std::uint16_t>(edit.value));
    } else {
      bytes.at(edit.offset) = static_cast<unsigned char>(edit.value);
    }
    const fs::path image = images.Write("edited.d88", bytes);
    SCOPED_TRACE(::testing::Message() << "offset " << edit.offset << " = " << edit.value);
    const int status = cut.Run(image.string());
    ASSERT_TRUE(status == 0 || status == 2) << status;
    // Nothing fails, though an item may be read only in part.
    const std::string console = cut.Console();
    ASSERT_EQ(console.find(": read error"), std::string::npos) << console;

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

}  // namespace
}  // namespace testing_d88
