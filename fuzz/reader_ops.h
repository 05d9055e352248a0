// How the reader fuzzer reads its input, shared with the corpus maker, which
// writes inputs the same way: FuzzedDataProvider takes the image from the
// front and every number from the back.
#ifndef ZORVEX_FUZZ_READER_OPS_H_
#define ZORVEX_FUZZ_READER_OPS_H_

#include "formats/image_format.h"

namespace fuzz {

enum ReaderOp {
  kOpOpen,
  kOpClose,
  kOpSelectDisk,
  kOpSetSectorRange,
  kOpReadSector,
  kOpReadSectors,
  kOpReadTrackIds,
  kOpQuery,
  kOpWalkTrack,
  kOpLast = kOpWalkTrack,
};

// The format every Open of a session is told to read, chosen by the number
// read after the image's size: none (told by the content), or one forced,
// so that every format meets every input.
inline const int kFormatCount = d88::kImageFormatCount + 1;
inline const char* FormatOfChoice(int choice) {
  return choice == 0 ? nullptr : d88::kImageFormats[choice - 1]->name;
}

inline constexpr int kMaxCalls = 64;

// Ranges of the arguments: every valid value and a few past each end.
inline constexpr int kDiskIndexMin = -2, kDiskIndexMax = 66;
inline constexpr int kTrackMin = -2, kTrackMax = 165;
inline constexpr int kIdMin = -1, kIdMax = 256;
inline constexpr int kSizeCodeMin = -2, kSizeCodeMax = 30;
inline constexpr int kDestSize = 70000;
inline constexpr int kLengthMin = -2, kLengthMax = kDestSize;
// A walk stops after this many records at most, as its visitor asks.
inline constexpr int kWalkStopMin = 1, kWalkStopMax = 70000;

}  // namespace fuzz

#endif  // ZORVEX_FUZZ_READER_OPS_H_
