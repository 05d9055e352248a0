// Reader for floppy-disk images, a D88 or any format that a decoder of
// image_format.h reads into the same records: the disks in an image, one
// disk's header, sectors found by sector ID and runs of sectors across
// tracks.
#ifndef ZORVEX_D88_D88_IMAGE_H_
#define ZORVEX_D88_D88_IMAGE_H_

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "d88/image_format.h"
#include "d88/layout.h"

namespace d88 {

// One sector record: every field of its header, and where it lies.
struct SectorRecord {
  int c = 0;  // the sector ID as stored
  int h = 0;
  int r = 0;
  int n = 0;
  int sector_count = 0;          // the track's sector count as this record states it
  int density = 0;               // 0x40 for FM, 0x00 for MFM
  int deleted = 0;               // 0x10 for deleted data
  int status = 0;                // 0x00, or the controller's error code
  int data_size = 0;             // bytes of data the record states
  std::int64_t offset = 0;       // file offset of the record
  std::int64_t data_offset = 0;  // file offset of its data; -1: `fill` repeated
  int fill = 0;
};

// A sector record as the walk shows it to a visitor: its header's 16 bytes
// as a D88 stores them, in place, so a visitor pays only for the fields it
// reads. Valid during the visit; Record() keeps a copy.
class RecordView {
 public:
  RecordView(const unsigned char* header, std::int64_t offset, std::int64_t data_offset, int fill)
      : header_(header), offset_(offset), data_offset_(data_offset), fill_(fill) {}
  int c() const { return header_[0]; }
  int h() const { return header_[1]; }
  int r() const { return header_[2]; }
  int n() const { return header_[3]; }
  int sector_count() const { return ReadU16Le(header_ + kSectorCountOffset); }
  int density() const { return header_[kDensityOffset]; }
  int deleted() const { return header_[kDeletedOffset]; }
  int status() const { return header_[kStatusOffset]; }
  int data_size() const { return ReadU16Le(header_ + kDataSizeOffset); }
  std::int64_t offset() const { return offset_; }
  std::int64_t data_offset() const { return data_offset_; }
  int fill() const { return fill_; }
  bool IdIs(int wanted_c, int wanted_h, int wanted_r, int wanted_n) const {
    return header_[0] == wanted_c && header_[1] == wanted_h && header_[2] == wanted_r &&
           header_[3] == wanted_n;
  }
  SectorRecord Record() const {
    SectorRecord record;
    record.c = c();
    record.h = h();
    record.r = r();
    record.n = n();
    record.sector_count = sector_count();
    record.density = density();
    record.deleted = deleted();
    record.status = status();
    record.data_size = data_size();
    record.offset = offset_;
    record.data_offset = data_offset_;
    record.fill = fill_;
    return record;
  }

 private:
  const unsigned char* header_;
  std::int64_t offset_;
  std::int64_t data_offset_;
  int fill_;
};

// How the walk over a track ended.
enum class WalkEnd {
  kAbsent,       // the track cannot be read: no disk, no such index, or no track
  kStopped,      // the visitor asked to stop
  kSectorCount,  // after the record that the sector count made the last
  kZeroCount,    // at a record header with a sector count of 0, not visited
  kCutShort,     // at a record header that the end of the file cuts short
  kReadFailed,   // reading the image failed
};

// How a run of sectors went. `done` is what ReadSectors returns.
struct RunOutcome {
  int done = 0;
  bool stopped = false;  // the run ended before the length wanted
  // Where it stopped: the sector it was asking for, and whether the track
  // holds no record with that ID (missing) or one with fewer bytes than the
  // step (short, with `short_bytes` of it copied past `done`).
  int track = 0;
  int c = 0;
  int h = 0;
  int r = 0;
  int n = 0;
  bool missing = false;
  int short_bytes = 0;
  // If set, the records of the steps read, the short one included, as many
  // as `record_capacity` holds; `record_count` says how many were stored.
  SectorRecord* records = nullptr;
  int record_capacity = 0;
  int record_count = 0;
};

// One image file: a D88, or a file of another format that a decoder reads
// into the same sector records. Every sector lookup walks its track from the
// first sector record; nothing is cached beyond a read window over the
// stream and a decoder's tables.
// The reader never prints: it reports through results, ReadFailed() and
// Error().
class D88Image {
 public:
  D88Image() = default;
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the image at `path` and records the disks found in it, or, with a
  // null path, closes the image. False when the file cannot be opened, read
  // or positioned. A file too short for a disk header opens with 0 disks.
  // The file's format is guessed from its content: a file that no decoder
  // of image_format.h claims is a D88.
  bool Open(const char* path) { return Open(path, nullptr); }
  // The same with the format named ("d88", or a decoder's name); false, with
  // FormatError() saying why, when the file does not fit a forced format.
  bool Open(const char* path, const char* format);
  int DiskCount() const { return disk_count_; }
  // Loads the header of a recorded disk; false (and no disk loaded) otherwise.
  bool SelectDisk(int index);
  // First and last sector number of every track, for runs that step tracks.
  void SetSectorRange(int first, int last);

  // Walks the sector records of `track` in stored order, calling
  // `visit(const RecordView&)` for each until it returns true. The walk
  // ends after the record that its own sector count makes the last, at a
  // sector count of 0, or where the file ends inside a record header. The
  // visitor must not call the reader.
  template <typename Visit>
  WalkEnd WalkTrack(int track, Visit visit);

  // Copies up to `max_bytes` of the data of the first sector of `track` whose
  // sector ID is (c, h, r, n); returns the bytes copied, 0 when not found.
  int ReadSector(int track, int c, int h, int r, int n, unsigned char* dest, int max_bytes);
  // Reads `length` bytes from consecutive sectors of size 128 << n, starting
  // at the given sector ID; returns the bytes of the whole steps read before
  // the first missing or short sector, and tells the rest in `outcome`.
  int ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest, int length,
                  RunOutcome* outcome = nullptr);
  // Stores the C, H, R, N of each sector record of `track`, 4 bytes each, as
  // many as fit in `capacity`; returns the bytes written.
  int ReadTrackIds(int track, unsigned char* dest, int capacity);

  // The selected disk's name, at most 16 characters, NUL-terminated.
  const char* DiskName() const { return disk_name_; }
  // The selected disk's media-type byte, or -1 with no disk loaded.
  int MediaType() const { return media_type_; }
  // The selected disk's write-protect byte, or -1 with no disk loaded.
  int WriteProtect() const { return write_protect_; }
  // The selected disk's size field and the entries of its track table. Of a
  // disk that a decoder read, the size is the file's, and a track's offset is
  // where the format puts it.
  std::int32_t DiskSize() const { return disk_size_; }
  std::int64_t TrackOffset(int track) const;
  // True when a walk of the track can find records: its track table entry
  // is above 0 and not above the disk size, or its format has it.
  bool TrackReadable(int track) const;
  // The file offset of a recorded disk, or -1.
  std::int64_t DiskOffset(int index) const {
    return index >= 0 && index < disk_count_ ? disk_starts_[index] : -1;
  }
  // The first recorded disk before `index` that starts where it does, whose
  // header it repeats, or -1.
  int DiskRepeatOf(int index) const;
  // True when the 688 header bytes of a recorded disk are all zero: padding,
  // not a disk.
  bool DiskHeaderZero(int index) const {
    return index >= 0 && index < disk_count_ && zero_headers_[index];
  }
  // Where the selected disk's bytes end in the file: past its size field for
  // a D88, nowhere for a disk that a decoder read, whose bounds are the file's.
  std::int64_t DiskEnd() const;
  // True when the selected disk's size is a field of its own (a D88's), not
  // the file's size.
  bool HasSizeField() const { return decoder_ == nullptr; }
  // What the selected disk's container holds wrong, as its layout tells it:
  // a decoder's notes, or a D88's track table and size. Tracks that start
  // inside another are found among the tracks walked whole since SelectDisk.
  std::vector<Note> DiskNotes() const;
  // What the image holds beyond its disks.
  const std::vector<Note>& ImageNotes() const { return image_notes_; }
  // The format in words: "D88", or the decoder's ("NFD revision 1").
  const char* FormatLabel() const { return decoder_ != nullptr ? decoded_.label : "D88"; }
  // What the selected disk's format says of it beyond the D88 fields.
  const std::vector<DecodedDisk::NumberField>& NumberFields() const;
  const std::vector<DecodedDisk::ByteField>& ByteFields() const;
  // The bytes of the open file.
  std::int64_t FileSize() const { return file_size_; }
  // True once seeking or reading the image stream has failed since the last
  // Open. End of file is not a failure. Reads report nothing found meanwhile.
  bool ReadFailed() const { return read_failed_; }
  // The system's error number of the last failure to open, position or read
  // the image, 0 if none was given.
  int Error() const { return error_; }
  // The format read: "d88", or the name the decoder gives its variant.
  const char* Format() const { return decoder_ != nullptr ? decoded_.format : kD88FormatName; }
  // The disk that a decoder read, or null for a D88.
  const DecodedDisk* Decoded() const { return decoder_ != nullptr ? &decoded_ : nullptr; }
  // Why the file does not fit the format that Open was told to read.
  const std::string& FormatError() const { return format_error_; }

 private:
  static constexpr int kWindowSize = 64 * 1024;

  void Close();
  void ClearSelection();
  // The first record of `track` with sector ID (c, h, r, n), into `found`.
  bool FindSector(int track, int c, int h, int r, int n, SectorRecord* found);
  // Copies up to `max_bytes` of a found record's data; returns how many.
  int ReadData(const SectorRecord& record, unsigned char* dest, int max_bytes);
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
  void Fail();
  bool OpenDecoded(const ImageFormat& format);
  bool ReadDisks();
  // The notes of a D88 disk's header, at SelectDisk.
  void NoteD88Header();

  friend class ImageBytes;

  std::FILE* file_ = nullptr;
  int disk_count_ = 0;
  int first_sector_ = 1;
  int last_sector_ = 16;
  std::int32_t disk_starts_[kMaxDisks] = {};
  bool zero_headers_[kMaxDisks] = {};
  std::vector<Note> image_notes_;
  std::vector<Note> header_notes_;
  // Where each track's walk ended, for the tracks of the selected D88 disk
  // walked whole; -1 for the others.
  std::int64_t walk_ends_[kTrackCount] = {};
  std::int32_t disk_size_ = 0;
  std::int32_t disk_start_ = 0;
  std::int32_t track_offsets_[kTrackCount] = {};
  int media_type_ = -1;
  int write_protect_ = -1;
  char disk_name_[17] = {};
  std::int64_t file_size_ = 0;
  bool read_failed_ = false;
  int error_ = 0;
  const ImageFormat* decoder_ = nullptr;
  DecodedDisk decoded_;
  std::string format_error_;

  // Read window: window_[0] holds the image byte at window_start_.
  std::int64_t position_ = 0;
  std::int64_t window_start_ = 0;
  int window_length_ = 0;
  std::int64_t stream_position_ = -1;  // -1: unknown, seek before reading
  unsigned char window_[kWindowSize];
};

template <typename Visit>
WalkEnd D88Image::WalkTrack(int track, Visit visit) {
  if (!SeekTrack(track)) return WalkEnd::kAbsent;
  if (decoder_ != nullptr) {
    const int first = decoded_.track_first_[track];
    const int last = decoded_.track_first_[track + 1];
    for (int k = first; k < last; ++k) {
      const DecodedDisk::Stored& sector = decoded_.sectors_[static_cast<std::size_t>(k)];
      if (visit(RecordView(sector.header, sector.offset, sector.data_offset, sector.fill))) {
        return WalkEnd::kStopped;
      }
    }
    return last > first ? WalkEnd::kSectorCount : WalkEnd::kZeroCount;
  }
  int i = 0;
  while (Peek(kSectorHeaderSize) != nullptr) {
    // Every lookup walks its track from the first record, so this loop over
    // the records that stand whole in the window is where the time goes.
    std::int64_t at = position_ - window_start_;
    while (at + kSectorHeaderSize <= window_length_) {
      const unsigned char* header = window_ + at;
      const int sector_count = ReadU16Le(header + kSectorCountOffset);
      if (sector_count == 0) {
        walk_ends_[track] = window_start_ + at;
        return WalkEnd::kZeroCount;
      }
      const int data_size = ReadU16Le(header + kDataSizeOffset);
      const std::int64_t offset = window_start_ + at;
      if (visit(RecordView(header, offset, offset + kSectorHeaderSize, 0)))
        return WalkEnd::kStopped;
      at += kSectorHeaderSize + data_size;
      // Comparing with >= keeps the walk bounded when headers disagree on
      // the sector count.
      if (i >= sector_count - 1) {
        walk_ends_[track] = window_start_ + at;
        return WalkEnd::kSectorCount;
      }
      ++i;
    }
    position_ = window_start_ + at;
  }
  if (read_failed_) return WalkEnd::kReadFailed;
  walk_ends_[track] = position_;
  return WalkEnd::kCutShort;
}

}  // namespace d88

#endif  // ZORVEX_D88_D88_IMAGE_H_
