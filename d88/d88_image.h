// Reader for floppy-disk images, a D88 or any format that a decoder of
// image_format.h reads into the same records: the disks in an image, one
// disk's header, sectors found by sector ID and runs of sectors across
// tracks.
#ifndef ZORVEX_D88_D88_IMAGE_H_
#define ZORVEX_D88_D88_IMAGE_H_

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "d88/byte_source.h"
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
  std::int64_t data_offset = 0;  // file offset of its data; -1: held, or `fill` repeated
  int fill = 0;
  std::int64_t held = -1;  // where its data starts among the bytes a decoder holds
};

// A sector record as the walk shows it to a visitor: its header's 16 bytes
// as a D88 stores them, in place, so a visitor pays only for the fields it
// reads. Valid during the visit; Record() keeps a copy.
class RecordView {
 public:
  RecordView(const unsigned char* header, std::int64_t offset, std::int64_t data_offset, int fill,
             std::int64_t held = -1)
      : header_(header), offset_(offset), data_offset_(data_offset), fill_(fill), held_(held) {}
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
  // The header's 16 bytes, to tell a record whose header repeats another's.
  void CopyHeader(unsigned char* to) const { std::memcpy(to, header_, kSectorHeaderSize); }
  bool HeaderIs(const unsigned char* other) const {
    return std::memcmp(header_, other, kSectorHeaderSize) == 0;
  }
  // C, H, R and N as one number, to compare a whole ID at once: see PackId.
  std::uint32_t PackedId() const { return PackedIdAt(header_); }
  static std::uint32_t PackedIdAt(const unsigned char* header) {
    std::uint32_t id;
    std::memcpy(&id, header, sizeof id);
    return id;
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
    record.held = held_;
    return record;
  }

 private:
  const unsigned char* header_;
  std::int64_t offset_;
  std::int64_t data_offset_;
  int fill_;
  std::int64_t held_;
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

// The packed form of a sector ID that a lookup asks for, equal to the
// PackedId() of the records that carry it; an ID with a part outside 0..255,
// which no record carries, packs to kNoPackedId.
inline constexpr std::uint64_t kNoPackedId = std::uint64_t{1} << 32;
inline std::uint64_t PackId(int c, int h, int r, int n) {
  if (((c | h | r | n) & ~0xff) != 0) return kNoPackedId;
  const unsigned char id[4] = {static_cast<unsigned char>(c), static_cast<unsigned char>(h),
                               static_cast<unsigned char>(r), static_cast<unsigned char>(n)};
  return RecordView::PackedIdAt(id);
}

// Where each sector ID of one track was first seen, as far as the track has
// been walked, and where its walk goes on: lookups on the track then start
// from what is known. A record's place is its file offset in a D88, its
// number among the disk's records in a decoded disk.
//
// A walk visits at most 65,535 records, so the index holds at most that many
// entries: its hash table and places take about 1.5 MiB at most. It holds one
// track at a time; when it moves to another, a copy of a small one is kept
// (Saved), so that a lookup back on that track walks none of it again. IDs
// that crowd the hash table (only IDs chosen to do that can) stop it
// growing: it answers then for the records before where it stopped, and
// every lookup past them walks on from there unindexed.
class TrackIndex {
 public:
  // The longest probe that an insertion may take before the index stops
  // growing. With the table at most half full, IDs that are not chosen to
  // collide take more than a few probes only once in billions of tracks.
  static constexpr int kMaxProbes = 128;
  // The most entries the index holds: the most records that a walk visits.
  static constexpr std::uint32_t kMaxEntries = 65535;
  // The most entries of a copy kept of a track's index: a track of an
  // honest disk holds a few dozen IDs. Copies of every track take at most
  // 164 times this many entries of 16 bytes.
  static constexpr std::uint32_t kMaxSavedEntries = 64;

  // What an index held of its track, and where the track's walk goes on.
  struct Saved {
    std::vector<std::pair<std::uint32_t, std::int64_t>> entries;  // in the order first seen
    std::int64_t next = 0;
    int walked = -1;  // -1: nothing kept
    WalkEnd end = WalkEnd::kStopped;
  };

  // The track indexed, or -1 for none.
  int track() const { return track_; }
  // False once the index stopped growing: Add then notes nothing, and
  // `next` and `walked` must stay where they are.
  bool growing() const { return growing_; }
  // Holds no track any more.
  void Clear() { track_ = -1; }
  // Indexes `track` afresh, its walk to go on from its first record, at `first`.
  void Begin(int track, std::int64_t first);
  // Copies what the index holds into `saved`; false, and `saved` as it was,
  // when it holds more than kMaxSavedEntries or stopped growing.
  bool Save(Saved* saved) const;
  // Indexes `track` with what a copy of its index held.
  void Restore(int track, const Saved& saved);
  // The place of the first record seen with the packed ID `id`, or -1.
  std::int64_t Find(std::uint64_t id) const;
  // Notes the record at `place` with the packed ID `id`, unless one was seen
  // with it before. The walks call it for every record, and a run of records
  // with one ID (the filler of a track) costs a comparison each.
  void Add(std::uint32_t id, std::int64_t place) {
    if (id != last_id_) Insert(id, place);
  }

  // Where the walk goes on: the place of the first record not walked, and
  // how many were; `end` is kStopped until the walk has met the track's end,
  // and then how it ended.
  std::int64_t next = 0;
  int walked = 0;
  WalkEnd end = WalkEnd::kStopped;

  // The slot of the table where the probe for `id` starts, with `bits` bits
  // of slot number: exposed for the tests that make IDs collide.
  static std::size_t Home(std::uint32_t id, int bits) {
    return static_cast<std::size_t>((id * 0x9e3779b1u) >> (32 - bits));
  }

 private:
  // A slot holds its ID and, in `ref`, the stamp of the track it belongs to
  // above the entry's number plus 1, so that a new track finds every slot of
  // the last one empty without clearing them.
  struct Slot {
    std::uint32_t id;
    std::uint32_t ref;
  };
  static constexpr int kStampShift = 16;
  static constexpr std::uint32_t kMaxStamp = 0xffffffffu >> kStampShift;
  static constexpr std::uint32_t kNumberMask = (std::uint32_t{1} << kStampShift) - 1;
  static_assert(kMaxEntries < std::uint32_t{1} << kStampShift);
  static constexpr int kMinBits = 6;

  void Insert(std::uint32_t id, std::int64_t place);
  void Grow();

  std::vector<Slot> slots_;
  int bits_ = 0;
  std::size_t mask_ = 0;  // the table's size less 1
  // By entry number, in the order first seen: room for as many as the table
  // takes before it grows, `count_` of them in use.
  std::vector<std::int64_t> places_;
  std::uint32_t count_ = 0;
  std::uint32_t stamp_ = 0;
  int track_ = -1;
  bool growing_ = false;
  std::uint64_t last_id_ = kNoPackedId;  // the ID of the last record noted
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

// One image, from a file or memory: a D88, or an image of another format
// that a decoder reads into the same sector records. A track is walked
// once: as any walk goes, the reader keeps where each sector ID of the track
// was first seen, and a later lookup on that track starts from what is
// known, or from where the last walk stopped. That index holds one track,
// with a copy of a small one kept for each track it left, and goes when
// another disk is selected; beyond it, only a read window over the file
// (see byte_source.h) and a decoder's tables are kept.
// The reader never prints: it reports through results, ReadFailed() and
// Error().
class D88Image {
 public:
  D88Image() { ClearSelection(); }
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
  // The same over the `size` bytes at `data`, which the caller keeps until
  // the image is closed or another is opened.
  bool Open(const unsigned char* data, std::int64_t size, const char* format);
  int DiskCount() const { return disk_count_; }
  // Loads the header of a recorded disk; false (and no disk loaded) otherwise.
  bool SelectDisk(int index);
  // First and last sector number of every track, for runs that step tracks.
  void SetSectorRange(int first, int last);

  // Walks the sector records of `track` in stored order, calling
  // `visit(const RecordView&)` for each until it returns true. The walk
  // ends after the record that its own sector count makes the last, at a
  // sector count of 0, or where the file ends inside a record header. The
  // visitor must not call the reader. The records walked are indexed: a
  // walk of a whole track leaves every lookup on it to the index.
  template <typename Visit>
  WalkEnd WalkTrack(int track, Visit visit);

  // Copies up to `max_bytes` of the data of the first sector of `track` whose
  // sector ID is (c, h, r, n); returns the bytes copied, 0 when not found.
  int ReadSector(int track, int c, int h, int r, int n, unsigned char* dest, int max_bytes);
  // Reads `length` bytes from consecutive sectors of size 128 << n, starting
  // at the given sector ID; returns the bytes of the whole steps read before
  // the first missing or short sector, and tells the rest in `outcome`. A
  // null `dest` reads no data: the run goes as it would, a record's bytes
  // counted as the file holds them.
  int ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest, int length,
                  RunOutcome* outcome = nullptr);
  // Stores the C, H, R, N of each sector record of `track`, 4 bytes each, as
  // many as fit in `capacity`; returns the bytes written.
  int ReadTrackIds(int track, unsigned char* dest, int capacity);
  // With `false`, every lookup walks its track from the first record and no
  // walk is indexed, as a reader with no index would: what a lookup finds is
  // the same either way. On by default.
  void SetIndexing(bool on);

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
  std::int64_t FileSize() const { return source_.Size(); }
  // Copies up to `count` bytes of the open file from `offset`; returns how
  // many: fewer only at its end or after a failure.
  int ReadFileBytes(std::int64_t offset, unsigned char* dest, int count) {
    return source_.Read(offset, dest, count);
  }
  // True once seeking or reading the image stream has failed since the last
  // Open. End of file is not a failure. Reads report nothing found meanwhile.
  bool ReadFailed() const { return source_.Failed(); }
  // The system's error number of the first failure to open, position or
  // read the image since the last Open, 0 if none was given.
  int Error() const { return source_.Error(); }
  // The format read: "d88", or the name the decoder gives its variant.
  const char* Format() const { return decoder_ != nullptr ? decoded_.format : kD88FormatName; }
  // The disk that a decoder read, or null for a D88.
  const DecodedDisk* Decoded() const { return decoder_ != nullptr ? &decoded_ : nullptr; }
  // Why the file does not fit the format that Open was told to read.
  const std::string& FormatError() const { return format_error_; }

 private:
  void Close();
  void ClearSelection();
  // The first record of `track` with sector ID (c, h, r, n), into `found`.
  bool FindSector(int track, int c, int h, int r, int n, SectorRecord* found);
  // The record at `place` of the indexed track, into `found`; false when its
  // header cannot be read again.
  bool RecordAt(std::int64_t place, SectorRecord* found);
  // Forgets the index and every copy of it.
  void ClearIndex();
  // Readies the index for a walk of `track` and returns the number of the
  // first record the walk is to add to it, the first it does not hold yet;
  // INT_MAX when nothing is indexed.
  int IndexFrom(int track);
  // Tells the index where a walk of its track that ended with `end` stopped:
  // after `walked` records, the next at `next`.
  void NoteWalk(int track, int walked, std::int64_t next, WalkEnd end);
  // The records of the selected D88 disk from the one at the read position on,
  // `*i` being its number in the walk of its track; those numbered `index_from`
  // or above are added to the index. Leaves the read position and `*i` at the
  // first record not walked, and in `*track_end` how the track's walk ends
  // there: the walk's end, but kSectorCount where the visitor stopped it at
  // the record that its sector count makes the last.
  template <typename Visit>
  WalkEnd WalkRecords(int* i, int index_from, Visit visit, WalkEnd* track_end);
  // The same over the records of a decoded disk, from record `*k` of the
  // disk to the end of `track`'s.
  template <typename Visit>
  WalkEnd WalkDecoded(int track, int* k, int index_from, Visit visit);
  // Copies up to `max_bytes` of a found record's data; returns how many. A
  // null `dest` copies nothing and counts what the file holds.
  int ReadData(const SectorRecord& record, unsigned char* dest, int max_bytes);
  // Sets the read position to the first sector record of `track`; false when
  // no image is open or the track is absent.
  bool SeekTrack(int track);
  // The `count` bytes at the read position, in memory until the next read;
  // null if they cannot all be had.
  const unsigned char* Peek(int count) { return source_.Peek(position_, count); }
  // Copies up to `count` bytes from the read position and advances it by the
  // bytes that came; fewer only at end of file or after a failure.
  int Read(unsigned char* dest, int count) {
    const int got = source_.Read(position_, dest, count);
    position_ += got;
    return got;
  }
  bool ReadWhole(unsigned char* dest, int count) {
    return Read(dest, count) == count && !source_.Failed();
  }
  // Forgets what the last image held, before another is opened.
  void Forget();
  // Opens the format of the image in source_, named or told by its content.
  bool OpenSource(const char* format);
  bool OpenDecoded(const ImageFormat& format);
  bool ReadDisks();
  // The notes of a D88 disk's header, at SelectDisk.
  void NoteD88Header();

  ByteSource source_;
  // Where the walks and lookups read next.
  std::int64_t position_ = 0;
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
  const ImageFormat* decoder_ = nullptr;
  DecodedDisk decoded_;
  std::string format_error_;
  TrackIndex index_;
  // Copies of the index of the tracks of the selected disk that it left.
  TrackIndex::Saved saved_indexes_[kTrackCount];
  bool indexing_ = true;
};

template <typename Visit>
WalkEnd D88Image::WalkTrack(int track, Visit visit) {
  if (!SeekTrack(track)) return WalkEnd::kAbsent;
  const int index_from = IndexFrom(track);
  if (decoder_ != nullptr) {
    int k = decoded_.track_first_[track];
    const WalkEnd end = WalkDecoded(track, &k, index_from, visit);
    NoteWalk(track, k - decoded_.track_first_[track], k, end);
    return end;
  }
  int i = 0;
  WalkEnd track_end;
  const WalkEnd end = WalkRecords(&i, index_from, visit, &track_end);
  NoteWalk(track, i, position_, track_end);
  return end;
}

template <typename Visit>
WalkEnd D88Image::WalkRecords(int* walked, int index_from, Visit visit, WalkEnd* track_end) {
  int i = *walked;
  WalkEnd end = WalkEnd::kCutShort;
  while (Peek(kSectorHeaderSize) != nullptr) {
    // A walk that finds its record late passes through this loop over the
    // records that stand whole in the window for most of its time. The
    // window stays as it is meanwhile, and kept in locals it stays in
    // registers past the index's calls.
    const unsigned char* const window = source_.window();
    const std::int64_t window_start = source_.window_start();
    const std::int64_t window_length = source_.window_length();
    std::int64_t at = position_ - window_start;
    while (at + kSectorHeaderSize <= window_length) {
      const unsigned char* header = window + at;
      const int sector_count = ReadU16Le(header + kSectorCountOffset);
      if (sector_count == 0) {
        end = WalkEnd::kZeroCount;
        break;
      }
      const int data_size = ReadU16Le(header + kDataSizeOffset);
      const std::int64_t offset = window_start + at;
      if (i >= index_from) index_.Add(RecordView::PackedIdAt(header), offset);
      at += kSectorHeaderSize + data_size;
      ++i;
      // Comparing with >= keeps the walk bounded when headers disagree on
      // the sector count.
      const bool last = i >= sector_count;
      if (visit(RecordView(header, offset, offset + kSectorHeaderSize, 0))) {
        end = WalkEnd::kStopped;
        *track_end = last ? WalkEnd::kSectorCount : WalkEnd::kStopped;
        break;
      }
      if (last) {
        end = WalkEnd::kSectorCount;
        break;
      }
    }
    position_ = window_start + at;
    // kCutShort stands for a walk that goes on until Peek fails.
    if (end != WalkEnd::kCutShort) break;
  }
  *walked = i;
  if (end == WalkEnd::kCutShort && source_.Failed()) end = WalkEnd::kReadFailed;
  if (end != WalkEnd::kStopped) *track_end = end;
  return end;
}

template <typename Visit>
WalkEnd D88Image::WalkDecoded(int track, int* k, int index_from, Visit visit) {
  const int first = decoded_.track_first_[track];
  const int last = decoded_.track_first_[track + 1];
  for (int at = *k; at < last;) {
    const DecodedDisk::Stored& sector = decoded_.sectors_[static_cast<std::size_t>(at)];
    if (at - first >= index_from) index_.Add(RecordView::PackedIdAt(sector.header), at);
    ++at;
    if (visit(RecordView(sector.header, sector.offset, sector.data_offset, sector.fill,
                         sector.held))) {
      *k = at;
      return WalkEnd::kStopped;
    }
  }
  *k = last;
  return last > first ? WalkEnd::kSectorCount : WalkEnd::kZeroCount;
}

}  // namespace d88

#endif  // ZORVEX_D88_D88_IMAGE_H_
