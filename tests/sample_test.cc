/*
 * Holds the committed sample image to the builder's bytes, and requires two of its headers to
 * contain bytes that text-mode copying alters.
 */
#include <gtest/gtest.h>

#include "tests/image_builder.h"

namespace testing_d88 {
namespace {

TEST(SampleImageTest, CommittedImageIsWhatTheBuilderMakes) {
  // Regenerate with: make_sample sample/sample.d88
  EXPECT_EQ(ReadFile(ZORVEX_SAMPLE_IMAGE), SampleImage());
}

TEST(SampleImageTest, HeadersCarryTheBytesThatTextModeWouldChange) {
  const Bytes image = SampleImage();
  // The disk header's start, then track 2's first sector header, located through the track table.
  for (std::size_t at : {std::size_t{0}, static_cast<std::size_t>(GetLe32(image, TrackEntry(2)))}) {
    const Bytes header(image.begin() + static_cast<std::ptrdiff_t>(at),
                       image.begin() + static_cast<std::ptrdiff_t>(at) + 16);
    // Windows text mode translates LF and CR LF, and reads 0x1a as end of file.
    for (int byte : {0x0a, 0x0d, 0x1a}) {
      EXPECT_NE(std::find(header.begin(), header.end(), byte), header.end()) << at;
    }
  }
}

}  // namespace
}  // namespace testing_d88
