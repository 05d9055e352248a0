// Reader for D88 floppy-disk images: the disks in an image, one disk's
// header, sectors found by sector ID and runs of sectors across tracks.
#ifndef ZORVEX_D88_D88_IMAGE_H_
#define ZORVEX_D88_D88_IMAGE_H_

#include <cstdint>
#include <cstdio>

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

// One D88 image file. Every sector lookup walks its track from the first
// sector record; nothing is cached beyond a read window over the stream.
// The reader never prints: it reports through results and ReadFailed().
class D88Image {
 public:
  D88Image() = default;
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the image at `path` and records the disks found in it, or, with a
  // null path, closes the image. False when the file cannot be opened, read
  // or positioned. A file too short for a disk header opens with 0 disks.
  bool Open(const char* path);
  int DiskCount() const { return disk_count_; }
  // Loads the header of a recorded disk; false (and no disk loaded) otherwise.
  bool SelectDisk(int index);
  // First and last sector number of every track, for runs that step tracks.
  void SetSectorRange(int first, int last);

  // Copies up to `max_bytes` of the data of the first sector of `track` whose
  // sector ID is (c, h, r, n); returns the bytes copied, 0 when not found.
  int ReadSector(int track, int c, int h, int r, int n, unsigned char* dest, int max_bytes);
  // Reads `length` bytes from consecutive sectors of size 128 << n, starting
  // at the given sector ID; returns the bytes of the whole steps read before
  // the first missing or short sector.
  int ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest, int length);
  // Stores the C, H, R, N of each sector record of `track`, 4 bytes each, as
  // many as fit in `capacity`; returns the bytes written.
  int ReadTrackIds(int track, unsigned char* dest, int capacity);

  // The selected disk's name, at most 16 characters, NUL-terminated.
  const char* DiskName() const { return disk_name_; }
  // The selected disk's media-type byte, or -1 with no disk loaded.
  int MediaType() const { return media_type_; }
  // True once seeking or reading the image stream has failed since the last
  // Open. End of file is not a failure. Reads report nothing found meanwhile.
  bool ReadFailed() const { return read_failed_; }

 private:
  static constexpr int kWindowSize = 64 * 1024;

  void Close();
  void ClearSelection();
  // Sets the read position to the first sector record of `track`; false when
  // no image is open or the track is absent.
  bool SeekTrack(int track);
  // Makes up to `count` (at most kWindowSize) bytes from the read position
  // stand in the window and returns how many do: fewer only at end of file
  // or after a failure.
  int Fill(int count);
  // The `count` bytes at the read position, inside the window until the next
  // read; null if they cannot all be had. Inline: the walks call it for every
  // sector record.
  const unsigned char* Peek(int count) {
    const std::int64_t at = position_ - window_start_;
    if (at >= 0 && at + count <= window_length_) return window_ + at;
    return PeekSlow(count);
  }
  const unsigned char* PeekSlow(int count);
  // Copies up to `count` bytes from the read position and advances it by the
  // bytes that came; fewer only at end of file or after a failure.
  int Read(unsigned char* dest, int count);
  bool ReadWhole(unsigned char* dest, int count) {
    return Read(dest, count) == count && !read_failed_;
  }
  // Reads from the stream at `offset`; every read of the image goes through it.
  int ReadStream(std::int64_t offset, unsigned char* dest, int count);

  std::FILE* file_ = nullptr;
  int disk_count_ = 0;
  int first_sector_ = 1;
  int last_sector_ = 16;
  std::int32_t disk_starts_[kMaxDisks] = {};
  std::int32_t disk_size_ = 0;
  std::int32_t disk_start_ = 0;
  std::int32_t track_offsets_[kTrackCount] = {};
  int media_type_ = -1;
  char disk_name_[17] = {};
  bool read_failed_ = false;

  // Read window: window_[0] holds the image byte at window_start_.
  std::int64_t position_ = 0;
  std::int64_t window_start_ = 0;
  int window_length_ = 0;
  std::int64_t stream_position_ = -1;  // -1: unknown, seek before reading
  unsigned char window_[kWindowSize];
};

}  // namespace d88

#endif  // ZORVEX_D88_D88_IMAGE_H_
