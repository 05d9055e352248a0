// Reader for floppy-disk images of every format of formats/image_format.h: the
// disks in an image, one disk's header, sectors found by sector ID and runs
// of sectors across tracks, all over the one model of disk_model.h.
#ifndef ZORVEX_D88_D88_IMAGE_H_
#define ZORVEX_D88_D88_IMAGE_H_

#include <bitset>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "formats/byte_source.h"
#include "formats/disk_model.h"
#include "formats/image_format.h"

namespace d88 {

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

// One image, from a file or memory, in any format of formats/image_format.h. A
// track is walked once: its records stay in the model as they are walked,
// and a later lookup on it finds what was walked, or walks on from where the
// last walk stopped. A format that reads a track as walks ask (D88) keeps
// the records of the tracks read last, up to kMostKeptBytes; the first
// record of each ID named by KeepFirstOf is kept past that, so that what
// its lookups find is known without another walk. The reader never prints:
// it reports through results, ReadFailed() and Error().
class D88Image {
 public:
  // The most bytes that the records of the tracks walked take, the track
  // being walked aside (a track holds at most 65,535 records, under 2 MiB):
  // twice what 164 tracks of 26 records take, more than any floppy holds.
  static constexpr std::size_t kMostKeptBytes = std::size_t{256} << 10;

  D88Image() = default;
  ~D88Image();
  D88Image(const D88Image&) = delete;
  D88Image& operator=(const D88Image&) = delete;

  // Opens the image at `path` and records the disks found in it, or, with a
  // null path, closes the image, which leaves the selected disk's name as it
  // was. False when the file cannot be opened, read or positioned. A file
  // too short for a disk header opens with 0 disks. The file's format is
  // guessed from its content: a file that no format claims is a D88.
  bool Open(const char* path) { return Open(path, nullptr); }
  // The same with the format named ("d88", or another format's name);
  // false, with FormatError() saying why, when the file does not fit a
  // forced format.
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
  // visitor must not call the reader.
  template <typename Visit>
  WalkEnd WalkTrack(int track, Visit visit);
  // The same walk, a run of records at a time, as the format reads them:
  // `visit(const TrackRecords& records, int from, int to)` is given records
  // `from` to `to` - 1 of the track, and returns -1 to go on or the number
  // of the record it stops after. A visitor that looks at every record of a
  // huge track does so while a run's records are still in the cache.
  template <typename VisitRun>
  WalkEnd WalkRuns(int track, VisitRun visit);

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
  // Keeps the first record of each of these sector IDs on its track as the
  // tracks are walked, past the records that the memory bound drops: `ids`
  // holds, per track, the packed IDs (see PackId) that lookups will ask for.
  void KeepFirstOf(std::vector<std::vector<std::uint32_t>> ids);

  // The selected disk's name, at most 16 characters, NUL-terminated.
  const char* DiskName() const { return disk_.name; }
  // The selected disk's media-type byte, or -1 with no disk loaded. Of a
  // format whose header does not give it, found by walking every track.
  int MediaType();
  // The selected disk's write-protect byte, or -1 with no disk loaded.
  int WriteProtect() const { return selected_ ? disk_.write_protect : -1; }
  // The selected disk's size and the entries of its track table. Of a disk
  // whose format has no size field, the size is the file's, and a track's
  // offset is where the format puts it (for a format that reads the file
  // through once, found by reading it whole).
  std::int32_t DiskSize() const;
  std::int64_t TrackOffset(int track);
  // True when a walk of the track can find records: its format has it.
  bool TrackReadable(int track);
  // The file offset of a recorded disk, or -1.
  std::int64_t DiskOffset(int index) const {
    return index >= 0 && index < disk_count_ ? disk_.disk_start(index) : -1;
  }
  // The first recorded disk before `index` that starts where it does, whose
  // header it repeats, or -1.
  int DiskRepeatOf(int index) const;
  // True when the header bytes of a recorded disk are all zero: padding,
  // not a disk.
  bool DiskHeaderZero(int index) const {
    return index >= 0 && index < disk_count_ && disk_.disk_zero(index);
  }
  // Where the selected disk's bytes end in the file: past its size field,
  // or nowhere for a disk whose bounds are the file's.
  std::int64_t DiskEnd() const { return selected_ ? disk_.end : INT64_MAX; }
  // True when the selected disk's size is a field of its own (a D88's), not
  // the file's size.
  bool HasSizeField() const { return disk_.has_size_field; }
  // What the selected disk's container holds wrong, as its layout tells it,
  // and as the walks of its tracks so far found.
  std::vector<Note> DiskNotes();
  // What the image holds beyond its disks.
  const std::vector<Note>& ImageNotes() const { return disk_.image_notes(); }
  // The format in words: "D88", "NFD revision 1".
  const char* FormatLabel() const { return format_ != nullptr ? disk_.label : "D88"; }
  // True when the image was read as the format that a file no other format
  // claims is read as (D88), told so or not.
  bool ReadAsDefault() const { return format_ == &kDefaultFormat; }
  // Of a file that no format claims, read as the default format, the fact
  // that makes it plainly no disk image, or "" (see ImageFormat::not_image).
  std::string NotImageReason();
  // What the selected disk's format says of it beyond the D88 fields.
  const std::vector<DecodedDisk::NumberField>& NumberFields() const {
    return disk_.number_fields();
  }
  const std::vector<DecodedDisk::ByteField>& ByteFields() const { return disk_.byte_fields(); }
  // The bytes of the open file.
  std::int64_t FileSize() const { return source_.Size(); }
  // True once seeking or reading the image stream has failed since the last
  // Open. End of file is not a failure. Reads report nothing found meanwhile.
  bool ReadFailed() const { return source_.Failed(); }
  // The system's error number of the first failure to open, position or
  // read the image since the last Open, 0 if none was given.
  int Error() const { return source_.Error(); }
  // The format read: "d88", or the name the format gives its variant.
  const char* Format() const { return format_ != nullptr ? disk_.format : kD88FormatName; }
  // Why the file does not fit the format that Open was told to read.
  const std::string& FormatError() const { return format_error_; }

 private:
  bool IsOpen() const { return source_.IsOpen(); }
  void Close();
  // Forgets what the last image held, before another is opened.
  void Forget();
  // Opens the format of the image in source_, named or told by its content.
  bool OpenSource(const char* format);
  // The records of `track` of the selected disk when a walk can read them,
  // or null.
  TrackRecords* Walkable(int track);
  // Takes the walk of `track` on past one record at least, or to its end,
  // as far as the first with the packed ID `until`, and keeps what
  // KeepFirstOf asks of the records passed; false when reading failed.
  bool WalkOn(int track, std::uint64_t until);
  // Takes the walks of `track` back to its record `count`, where a visitor
  // stopped, with what was kept of the records past it.
  void RewindTo(int track, int count);
  // The first record of `track` with the packed ID `id`, into `found`.
  bool FindSector(int track, std::uint64_t id, SectorRecord* found);
  // Copies up to `max_bytes` of a found record's data; returns how many. A
  // null `dest` copies nothing and counts what the file holds.
  int ReadData(const SectorRecord& record, unsigned char* dest, int max_bytes);
  // Reads the rest of the selected disk, for a format that tells some of
  // its fields only then (see ImageFormat::finish).
  void FinishDisk();
  // Drops the records of the tracks walked longest ago, `track` aside,
  // while they take more than kMostKeptBytes.
  void Trim(int track);

  ByteSource source_;
  const ImageFormat* format_ = nullptr;
  DecodedDisk disk_;
  int disk_count_ = 0;
  bool selected_ = false;
  bool media_found_ = false;  // by walking every track, for a format that needs it
  bool notes_full_ = false;   // see ImageFormat::full_notes
  bool finished_ = false;     // see ImageFormat::finish
  int first_sector_ = 1;
  int last_sector_ = 16;
  std::string format_error_;
  // When each track was last walked, by a count of walks, to drop the
  // records of those walked longest ago.
  std::uint64_t walks_ = 0;
  std::uint64_t last_walked_[kTrackCount] = {};
  std::size_t kept_bytes_ = 0;
  // Per track, the IDs whose first record is kept, and, for each disk
  // selected since, the records of them as they are found, with the tracks
  // of it that were read whole, past their last records of those IDs.
  std::vector<std::vector<std::uint32_t>> keep_ids_;
  std::bitset<256> keep_rs_[kTrackCount];  // the Rs of those IDs
  struct KeptFirst {
    int track;
    int index;  // its number in the walk of its track
    std::uint32_t id;
    KeptRecord kept;
  };
  // Of a track walked to its end: where that end was, and the number of the
  // record that its sector count made the last, or -1.
  struct KeptTrack {
    bool whole = false;
    std::int64_t end_at = 0;
    int last = -1;
  };
  struct KeptOfDisk {
    std::int64_t start;
    std::vector<KeptFirst> records;
    std::vector<KeptTrack> tracks;
  };
  std::vector<KeptOfDisk> kept_;
  int kept_disk_ = -1;  // the selected disk's, or -1
  // Forgets the records kept by KeepFirstOf.
  void ForgetKept();
  // The selected disk's kept records, found or made.
  void FindKept();
  // The kept first record of `id` on `track` of the selected disk, or null.
  const KeptFirst* KeptOf(int track, std::uint32_t id) const;
};

template <typename Visit>
WalkEnd D88Image::WalkTrack(int track, Visit visit) {
  return WalkRuns(track, [&](const TrackRecords& records, int from, int to) {
    for (int i = from; i < to; ++i) {
      if (visit(records.View(i))) return i;
    }
    return -1;
  });
}

template <typename VisitRun>
WalkEnd D88Image::WalkRuns(int track, VisitRun visit) {
  // A format that reads the file through once (TD0) knows a track's count
  // only once it has read to the end, as a walk of the track does anyway.
  if (selected_ && IsOpen()) FinishDisk();
  TrackRecords* records = Walkable(track);
  if (records == nullptr) return WalkEnd::kAbsent;
  for (int from = 0;;) {
    while (from == records->count()) {
      if (records->ended()) {
        records->WalkedWhole();
        return records->end();
      }
      if (!WalkOn(track, kNoPackedId)) return WalkEnd::kReadFailed;
    }
    const int to = records->count();
    const int last = visit(std::as_const(*records), from, to);
    if (last >= 0) {
      // A walk takes a run of records at a time, from the bytes in memory;
      // this one went no further than the visitor asked.
      if (last + 1 < records->count()) RewindTo(track, last + 1);
      if (records->EndsAfter(last)) records->WalkedWhole();
      return WalkEnd::kStopped;
    }
    from = to;
  }
}

}  // namespace d88

#endif  // ZORVEX_D88_D88_IMAGE_H_
