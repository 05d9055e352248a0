// What the decoders share: positions computed so that no table, however
// hostile, can overflow them, the size codes a record can hold, and the
// D88 media type that a layout's tracks call for.
#ifndef ZORVEX_D88_FORMAT_COMMON_H_
#define ZORVEX_D88_FORMAT_COMMON_H_

#include <cstdint>
#include <string>

namespace d88 {

// A position past any file that a standard stream can reach; sums and
// products of sizes stop there rather than overflow.
inline constexpr std::int64_t kFarPosition = INT64_MAX / 4;

// a + b, and a x b, of sizes and positions of 0 or more, at most kFarPosition.
inline std::int64_t AddClamped(std::int64_t a, std::int64_t b) {
  return a >= kFarPosition - b ? kFarPosition : a + b;
}
inline std::int64_t MulClamped(std::int64_t a, std::int64_t b) {
  if (a == 0 || b == 0) return 0;
  return a > kFarPosition / b ? kFarPosition : a * b;
}

// A record states its data size in 16 bits, so 128 << 8 is the largest
// sector it can hold.
inline constexpr int kMaxRecordSizeCode = 8;

// The bytes that a sector of size code `n` (0 to 255) takes in a file that
// stores 128 << n of them, up to kFarPosition.
inline std::int64_t SectorSpan(int n) { return n <= 48 ? std::int64_t{128} << n : kFarPosition; }

// The D88 media type of a layout whose fullest track holds `track_bytes`
// bytes of sector data: more than a double-density track has room for
// (6,250 bytes at 300 rpm) needs a high-density disk.
inline int MediaTypeForTrackBytes(std::int64_t track_bytes) {
  return track_bytes > 6250 ? 0x20 : 0x10;
}

// "0x1f": a byte as a note names it.
inline std::string HexByte(int value) {
  const char digits[] = "0123456789abcdef";
  return std::string("0x") + digits[(value >> 4) & 0xf] + digits[value & 0xf];
}

}  // namespace d88

#endif  // ZORVEX_D88_FORMAT_COMMON_H_
