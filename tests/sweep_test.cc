// Runs the reader and the whole cut pass in-process over the sample image
// cut short at every byte offset, and over structured edits of its headers.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cut/cut.h"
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
    return cut::Run(2, argv, console_, console_);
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
    ASSERT_EQ(cut.Run(image.string()), 0) << kept;
    const std::string console = cut.Console();
    ASSERT_EQ(console.find("zorvex"), std::string::npos) << kept;
    for (std::size_t i = 0; i < std::size(kExpectedItems); ++i) {
      const ExpectedItem& item = kExpectedItems[i];
      const int bytes = item.skip + item.length;  // what the run reads
      const auto first = static_cast<std::size_t>(GetLe32(full, TrackEntry(item.track))) +
                         static_cast<std::size_t>((item.r - 1) * kSectorRecordSize);
      const auto last = static_cast<std::size_t>((bytes - 1) / 1024 * kSectorRecordSize);
      const std::size_t first_step_end =
          first + d88::kSectorHeaderSize + static_cast<std::size_t>(std::min(bytes, 1024));
      const std::size_t run_end =
          first + last + d88::kSectorHeaderSize + static_cast<std::size_t>((bytes - 1) % 1024 + 1);
      const bool cut_now = console.find(std::string(" ") + item.name + "\n") != std::string::npos;
      ASSERT_EQ(cut_now, kept >= first_step_end) << item.name << " kept " << kept;
      const fs::path output = work.path() / item.name;
      if (kept >= run_end) {
        ASSERT_EQ(ReadFile(output), whole[i]) << item.name << " kept " << kept;
      } else if (cut_now) {
        ASSERT_EQ(fs::file_size(output), static_cast<std::uintmax_t>(item.length)) << kept;
      } else {
        ASSERT_FALSE(fs::exists(output)) << item.name << " kept " << kept;
      }
    }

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
    ASSERT_EQ(cut.Run(image.string()), 0);
    ASSERT_EQ(cut.Console().find("zorvex"), std::string::npos);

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
