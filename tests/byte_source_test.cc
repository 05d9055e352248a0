// The image's bytes from a file or from memory: the same bytes at every
// offset, and the same reading of every image, whichever holds them.
#include "formats/byte_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"

namespace testing_d88 {
namespace {

using d88::ByteSource;
using d88::D88Image;

constexpr int kWindow = ByteSource::kWindowSize;

// Reads at offsets around the window's edges and the file's end, in sizes
// that fit in a window, straddle one or span several, as the walks and the
// decoders read: from a file, every read is what memory gives.
TEST(ByteSourceTest, AFileGivesWhatMemoryGivesAtEveryOffset) {
  TempDir dir;
  // Three full windows and 1000 bytes more, so the file does not end on a window's edge.
  const Bytes bytes = Pattern(7, 3 * kWindow + 1000);
  const std::string path = dir.Write("bytes.bin", bytes).string();
  ByteSource file;
  ASSERT_TRUE(file.OpenFile(path.c_str()));
  ByteSource memory;
  memory.OpenMemory(bytes.data(), static_cast<std::int64_t>(bytes.size()));
  EXPECT_EQ(file.Size(), memory.Size());

  const std::int64_t size = static_cast<std::int64_t>(bytes.size());
  // One file source serves every pair below, so each read starts from whatever state the one
  // before it left. The second kWindow - 16 and the 3 come after reads at and outside the end,
  // which makes the source go back to the front.
  const std::int64_t offsets[] = {0,          1,           kWindow - 16,    kWindow - 1,
                                  kWindow,    kWindow + 5, kWindow / 2 * 3, 2 * kWindow + 7,
                                  size - 300, size - 16,   size - 1,        size,
                                  size + 1,   -1,          kWindow - 16,    3};
  const int counts[] = {16, 1, 300, kWindow, kWindow + 17, 2 * kWindow + 3};
  for (const std::int64_t offset : offsets) {
    for (const int count : counts) {
      SCOPED_TRACE(std::to_string(offset) + " + " + std::to_string(count));
      std::int64_t expected = 0;
      // A read that runs over the end is short rather than refused: 300 bytes asked at size - 16
      // give 16. Offsets of -1, size and size + 1 give 0.
      if (offset >= 0 && offset < size) expected = std::min<std::int64_t>(count, size - offset);
      // Both buffers start with the same filler and are compared whole, so the part behind a short
      // read has to match too, not just the bytes that were read.
      Bytes from_file(static_cast<std::size_t>(count), 0xee);
      Bytes from_memory(static_cast<std::size_t>(count), 0xee);
      ASSERT_EQ(file.Read(offset, from_file.data(), count), expected);
      ASSERT_EQ(memory.Read(offset, from_memory.data(), count), expected);
      ASSERT_EQ(from_file, from_memory);
      if (expected > 0) {
        // Agreement between the two sources is not enough, as both could be wrong alike; this ties
        // them to the bytes that were written.
        ASSERT_TRUE(
            std::equal(from_file.begin(), from_file.begin() + expected, bytes.begin() + offset));
      }
      // A peek has all the bytes or none.
      const bool whole = expected == count;
      // A peek into the file is asked for at most one window. For the two larger counts the capped
      // call is still made, and so can disturb later reads, but its result is not compared,
      // because `whole` speaks of the full count.
      const unsigned char* peeked = file.Peek(offset, count < kWindow ? count : kWindow);
      if (count <= kWindow) {
        ASSERT_EQ(peeked != nullptr, whole);
        if (whole) {
          ASSERT_TRUE(std::equal(peeked, peeked + count, bytes.begin() + offset));
        }
      }
      // Memory has no such cap: 2 * kWindow + 3 bytes at offset 0 must come back as one pointer,
      // since the data is over three windows long. No count is 0, so an offset outside the data
      // always expects null.
      const unsigned char* in_memory = memory.Peek(offset, count);
      ASSERT_EQ(in_memory != nullptr, whole);
      if (whole) {
        ASSERT_TRUE(std::equal(in_memory, in_memory + count, bytes.begin() + offset));
      }
    }
  }
  // Short reads and offsets out of range, all tried above, must not count as read failures.
  EXPECT_FALSE(file.Failed());
  EXPECT_FALSE(memory.Failed());
}

// Everything the reader tells of an image: its format and disks, each
// disk's fields and notes, and every track's records with their data.
std::string Reading(D88Image& image) {
  std::string text = std::string(image.Format()) + " " + std::to_string(image.FileSize()) + " " +
                     std::to_string(image.DiskCount()) + " disks\n";
  for (const d88::Note& note : image.ImageNotes()) text += std::string(note.kind) + "\n";
  // At most three disks are spelled out; the total count is already in the first line.
  for (int disk = 0; disk < image.DiskCount() && disk < 3; ++disk) {
    if (!image.SelectDisk(disk)) {
      text += "disk " + std::to_string(disk) + " not selected\n";
      continue;
    }
    text += "disk " + std::to_string(disk) + " " + image.DiskName() + " " +
            std::to_string(image.MediaType()) + " " + std::to_string(image.DiskSize()) + "\n";
    for (const d88::Note& note : image.DiskNotes()) text += note.text + "\n";
    for (int track = 0; track < d88::kTrackCount; ++track) {
      // The records are gathered first and their sectors read after the walk, so ReadSector is not
      // called from inside the callback.
      std::vector<d88::SectorRecord> records;
      const d88::WalkEnd end = image.WalkTrack(track, [&](const d88::RecordView& record) {
        records.push_back(record.Record());
        return false;
      });
      text += "track " + std::to_string(track) + " ends " + std::to_string(static_cast<int>(end)) +
              "\n";
      for (const d88::SectorRecord& record : records) {
        // At least one byte, so that a record without data still hands ReadSector a real buffer.
        Bytes data(record.data_size > 0 ? static_cast<std::size_t>(record.data_size) : 1);
        // The sector is asked for by track and ID, not by the record's offset, so the lookup is
        // compared as well as the walk.
        const int got = image.ReadSector(track, record.c, record.h, record.r, record.n, data.data(),
                                         static_cast<int>(data.size()));
        std::uint32_t sum = 0;
        // The sum depends on order: bytes 1, 2 give 33 and bytes 2, 1 give 63. Being unsigned, it
        // may wrap without harm.
        for (int i = 0; i < got; ++i) sum = sum * 31 + data[static_cast<std::size_t>(i)];
        text += " " + std::to_string(record.r) + "/" + std::to_string(record.n) + " at " +
                std::to_string(record.offset) + ": " + std::to_string(got) + " bytes, sum " +
                std::to_string(sum) + "\n";
      }
    }
  }
  // Asked last, so that a failure in any of the reads above shows in the text.
  return text + (image.ReadFailed() ? "read failed\n" : "");
}

TEST(ByteSourceTest, AnImageInMemoryReadsAsItsFile) {
  Bytes cut_short = SampleImage();
  cut_short.resize(cut_short.size() / 2 + 7);
  Bytes two_disks = Build({SampleDisk(), Full2hdDisk()});
  two_disks.insert(two_disks.end(), 4096, 0);
  struct Case {
    const char* what;
    std::optional<Bytes> bytes;
  } cases[] = {
      {"the sample", SampleImage()},
      {"tracks far past the first window", Build({SampleDiskWithFarTracks()})},
      {"two disks and padding", two_disks},
      {"a D88 cut short", cut_short},
      {"many records a track", WorstCaseImage(3000)},
      {"raw 2HD", ToHdm(Full2hdDisk())},
      {"FDI", ToFdi(Full2hdDisk())},
      {"DIM", ToDim(Full2hdDisk())},
      {"NFD revision 0", ToNfdR0(Full2hdDisk())},
      {"NFD revision 1", ToNfdR1(Full2hdDisk())},
      {"FDD", ToFdd(Full2hdDisk())},
      {"no bytes", Bytes{}},
  };
  TempDir dir;
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    // Stops the test before the dereference below if a writer gave no image.
    ASSERT_TRUE(test.bytes.has_value());
    const Bytes& bytes = *test.bytes;
    // The name has no extension, so it says nothing about the format, and every case writes to it
    // again.
    const std::string path = dir.Write("image", bytes).string();
    D88Image from_file;
    ASSERT_TRUE(from_file.Open(path.c_str()));
    D88Image from_memory;
    ASSERT_TRUE(from_memory.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
    EXPECT_EQ(Reading(from_memory), Reading(from_file));
  }
}

// A format forced on memory is refused as on a file, and a later open
// forgets the refused one.
TEST(ByteSourceTest, AFormatForcedOnMemoryIsRefusedAsOnAFile) {
  const Bytes sample = SampleImage();
  TempDir dir;
  const std::string path = dir.Write("sample.d88", sample).string();
  D88Image file;
  EXPECT_FALSE(file.Open(path.c_str(), "nfd"));
  D88Image image;
  EXPECT_FALSE(image.Open(sample.data(), static_cast<std::int64_t>(sample.size()), "nfd"));
  // Checked before the comparison, as two empty messages would also be equal.
  EXPECT_NE(image.FormatError(), "");
  EXPECT_EQ(image.FormatError(), file.FormatError());
  EXPECT_EQ(image.DiskCount(), 0);
  // The same object is opened three times. An unknown format name has a message of its own, which
  // must replace the one from the refused "nfd"; the successful open then has to clear it and
  // bring the disk count from 0 to 1.
  EXPECT_FALSE(image.Open(sample.data(), static_cast<std::int64_t>(sample.size()), "none"));
  EXPECT_EQ(image.FormatError(), "no such format");
  ASSERT_TRUE(image.Open(sample.data(), static_cast<std::int64_t>(sample.size()), "d88"));
  EXPECT_EQ(image.FormatError(), "");
  EXPECT_EQ(image.DiskCount(), 1);
}

}  // namespace
}  // namespace testing_d88
