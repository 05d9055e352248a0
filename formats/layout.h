// The D88 layout: its sizes and field offsets, and the little-endian field
// readers that every decoder of the other formats uses too.
#ifndef ZORVEX_FORMATS_LAYOUT_H_
#define ZORVEX_FORMATS_LAYOUT_H_

#include <cstdint>

namespace d88 {

inline constexpr int kMaxDisks = 64;
inline constexpr int kTrackCount = 164;
inline constexpr int kDiskHeaderSize = 688;
inline constexpr int kSectorHeaderSize = 16;

// Little-endian fields, assembled byte by byte so the host's byte order never
// matters.
inline std::uint16_t ReadU16Le(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}

inline std::int32_t ReadI32Le(const unsigned char* p) {
  const std::uint32_t u = std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 |
                          std::uint32_t{p[2]} << 16 | std::uint32_t{p[3]} << 24;
  if (u < 0x80000000u) return static_cast<std::int32_t>(u);
  return static_cast<std::int32_t>(u - 0x80000000u) + INT32_MIN;
}

inline std::uint32_t ReadU32Le(const unsigned char* p) {
  return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8 | std::uint32_t{p[2]} << 16 |
         std::uint32_t{p[3]} << 24;
}

// Offsets of the fields of a sector header.
inline constexpr int kSectorCountOffset = 4;
inline constexpr int kDensityOffset = 6;
inline constexpr int kDeletedOffset = 7;
inline constexpr int kStatusOffset = 8;
inline constexpr int kDataSizeOffset = 14;

// True when the 16 bytes at `header` look like a sector header of track
// `track`: the track's cylinder and head, a size code of at most 7, and the
// data size that code gives.
inline bool LooksLikeSectorHeader(const unsigned char* header, int track) {
  const int n = header[3];
  return header[0] == track / 2 && header[1] == track % 2 && n <= 7 &&
         ReadU16Le(header + kDataSizeOffset) == 128 << n;
}

}  // namespace d88

#endif  // ZORVEX_FORMATS_LAYOUT_H_
