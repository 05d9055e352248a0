// How the reader fuzzer reads its input, shared with the corpus maker, which
// writes inputs the same way: FuzzedDataProvider takes the image from the
// front and every number from the back.
#ifndef ZORVEX_FUZZ_READER_OPS_H_
#define ZORVEX_FUZZ_READER_OPS_H_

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
  kOpLast = kOpQuery,
};

inline constexpr int kMaxCalls = 64;

// Ranges of the arguments: every valid value and a few past each end.
inline constexpr int kDiskIndexMin = -2, kDiskIndexMax = 66;
inline constexpr int kTrackMin = -2, kTrackMax = 165;
inline constexpr int kIdMin = -1, kIdMax = 256;
inline constexpr int kSizeCodeMin = -2, kSizeCodeMax = 30;
inline constexpr int kDestSize = 70000;
inline constexpr int kLengthMin = -2, kLengthMax = kDestSize;

}  // namespace fuzz

#endif  // ZORVEX_FUZZ_READER_OPS_H_
