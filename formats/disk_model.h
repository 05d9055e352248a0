// The one model of a disk that every format fills and the reader walks: the
// disks a file holds and, of the one selected, its header's fields, the
// notes of its container and, for each track, its sector records in walk
// order with how the walk of it ended. A format that reads a whole disk at
// once (NFD, IMD, ...) fills every track when the file is opened; D88,
// HFE and TD0 fill a track as walks of it go (see image_format.h).
#ifndef ZORVEX_FORMATS_DISK_MODEL_H_
#define ZORVEX_FORMATS_DISK_MODEL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "formats/layout.h"

namespace d88 {

// Something in an image that is not as it should be, as a format finds it
// where its layout is known.
struct Note {
  const char* kind;      // one name per finding, for scripts: "track_beyond_file"
  int track;             // -1 for the disk or the file as a whole
  std::int64_t records;  // the records it is about, or 0
  std::string text;      // in words, of this track
  // In words, of a run of tracks in a row with this kind, or null when only
  // notes of the same text fold into one.
  const char* run_text;
};

// The word for a media type of the model, the D88 code that every format's
// layout maps to ("2HD" for 0x20), or null for a code that no disk has.
const char* MediaName(int media_type);

// A sector record as a decoder gives it.
struct DecodedSector {
  int c = 0;  // the sector ID
  int h = 0;
  int r = 0;
  int n = 0;
  int density = 0;          // as a D88 stores them: 0x40 for FM
  int deleted = 0;          // 0x10 for deleted data
  int status = 0;           // 0x00, or the same error codes as a D88
  int data_size = 0;        // 128 << n as a rule, at most 65,535
  std::int64_t offset = 0;  // where the format describes the record
  // Where its data lies in the file; -1: among the bytes the disk holds,
  // from `held` on (see DecodedDisk::Hold), or encoded in the file from
  // `encoded` on, which the format decodes as it is read (see
  // ImageFormat::read_encoded), or else `fill` repeated data_size times.
  std::int64_t data_offset = -1;
  int fill = 0;
  std::int64_t held = -1;
  std::int64_t encoded = -1;
  // The sector count that the record states, for a format whose records
  // state one (D88); 0: the count of its track's records.
  int sector_count = 0;
};

// One sector record as the reader gives it: every field the model keeps.
struct SectorRecord {
  int c = 0;  // the sector ID as stored
  int h = 0;
  int r = 0;
  int n = 0;
  int sector_count = 0;          // the track's sector count as this record states it
  int density = 0;               // 0x40 for FM, 0x00 for MFM
  int deleted = 0;               // 0x10 for deleted data
  int status = 0;                // 0x00, or the controller's error code
  int data_size = 0;             // bytes of data the record holds
  std::int64_t offset = 0;       // where the format describes the record
  std::int64_t data_offset = 0;  // file offset of its data; -1: held, encoded, or `fill` repeated
  int fill = 0;
  std::int64_t held = -1;     // where its data starts among the bytes the disk holds
  std::int64_t encoded = -1;  // where the format's encoding of its data lies in the file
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

// C, H, R and N as one number, to compare a whole ID at once; an ID with a
// part outside 0..255, which no record carries, packs to kNoPackedId.
inline constexpr std::uint64_t kNoPackedId = std::uint64_t{1} << 32;
inline std::uint64_t PackId(int c, int h, int r, int n) {
  if (((c | h | r | n) & ~0xff) != 0) return kNoPackedId;
  return static_cast<std::uint32_t>(c) | static_cast<std::uint32_t>(h) << 8 |
         static_cast<std::uint32_t>(r) << 16 | static_cast<std::uint32_t>(n) << 24;
}

// A record as a track keeps it, its ID apart: 24 bytes, so that a track of
// 65,535 records takes under 2 MiB.
struct KeptRecord {
  std::int64_t offset;  // where the format describes the record
  // Where its data is: at or above 0, its offset in the file; kFilled, its
  // fill byte repeated; below that, held by the disk at -(data + 2), or at
  // kEncoded and below, encoded in the file at kEncoded - data (held bytes
  // never reach so far).
  std::int64_t data;
  std::uint16_t sector_count;
  std::uint16_t data_size;
  std::uint8_t density;
  std::uint8_t deleted;
  std::uint8_t status;
  std::uint8_t fill;
  static constexpr std::int64_t kFilled = -1;
  static constexpr std::int64_t kEncoded = -(std::int64_t{1} << 40);
};

// A record as a walk shows it to a visitor, valid while its track's records
// stay as they are.
class RecordView {
 public:
  RecordView(std::uint32_t id, const KeptRecord& kept) : id_(id), kept_(&kept) {}
  int c() const { return static_cast<int>(id_ & 0xff); }
  int h() const { return static_cast<int>(id_ >> 8 & 0xff); }
  int r() const { return static_cast<int>(id_ >> 16 & 0xff); }
  int n() const { return static_cast<int>(id_ >> 24); }
  std::uint32_t PackedId() const { return id_; }
  int sector_count() const { return kept_->sector_count; }
  int density() const { return kept_->density; }
  int deleted() const { return kept_->deleted; }
  int status() const { return kept_->status; }
  int data_size() const { return kept_->data_size; }
  std::int64_t offset() const { return kept_->offset; }
  std::int64_t data_offset() const { return kept_->data >= 0 ? kept_->data : -1; }
  std::int64_t held() const {
    return kept_->data < KeptRecord::kFilled && kept_->data > KeptRecord::kEncoded
               ? -(kept_->data + 2)
               : -1;
  }
  std::int64_t encoded() const {
    return kept_->data <= KeptRecord::kEncoded ? KeptRecord::kEncoded - kept_->data : -1;
  }
  int fill() const { return kept_->fill; }
  const KeptRecord& kept() const { return *kept_; }
  SectorRecord Record() const;

 private:
  std::uint32_t id_;
  const KeptRecord* kept_;
};

// The records of one track in walk order, as far as its walks have gone,
// and where and why the walk ended once a walk has met the end. A format
// that reads a track as walks ask (D88) may read records ahead of the walks,
// from bytes it has in memory; those count for the walks only once a walk
// has passed them, reading each as a walk reads it, so that what a walk
// reads of the file, and where a read that fails is met, is as a walk that
// reads one record at a time would make it.
class TrackRecords {
 public:
  // The records that walks have passed.
  int count() const { return walked_; }
  // The records read, walked or read ahead.
  int read() const { return static_cast<int>(ids_.size()); }
  RecordView View(int i) const {
    return RecordView(ids_[static_cast<std::size_t>(i)], kept_[static_cast<std::size_t>(i)]);
  }
  const KeptRecord& Kept(int i) const { return kept_[static_cast<std::size_t>(i)]; }
  // The first record walked from `from` on whose packed ID is `id`, or -1.
  int Find(std::uint64_t id, int from) const;

  // True once a walk has met the track's end.
  bool ended() const { return end_met_; }
  // How the walk ends: once ended(), how it ended.
  WalkEnd end() const { return end_; }
  // True when a walk that has visited record `i` has met the track's end:
  // `i` is the record that the sector count makes the last.
  bool EndsAfter(int i) const { return end_ == WalkEnd::kSectorCount && i + 1 == read(); }
  // Where the track's records end, once a walk has met the end, even after
  // the records were dropped; -1 before.
  std::int64_t ended_at() const { return ended_at_; }
  // Notes that a walk met the track's end, there or at `at`.
  void WalkedWhole() { ended_at_ = end_at_; }
  void WalkedWholeAt(std::int64_t at) { ended_at_ = at; }
  // Takes the walks back to record `count`, where a walk stopped before the
  // records it had passed; the track's end stays met only when its count
  // made that record the last.
  void Rewind(int count) {
    walked_ = count;
    end_met_ = EndsAfter(count - 1);
  }

  // For the format that fills the track:
  // Room for `count` records more, when a format knows how many are coming.
  void Reserve(int count);
  void Append(std::uint32_t id, const KeptRecord& kept) {
    ids_.push_back(id);
    kept_.push_back(kept);
  }
  // Appends `count` records at once: a walk over thousands of records
  // reads them in runs.
  void AppendRun(const std::uint32_t* ids, const KeptRecord* kept, int count) {
    ids_.insert(ids_.end(), ids, ids + count);
    kept_.insert(kept_.end(), kept, kept + count);
  }
  // True once the format has read the track to its end.
  bool read_to_end() const { return end_ != WalkEnd::kStopped; }
  // Ends the track where the format has read it: `at` is where its reading
  // stood then.
  void End(WalkEnd end, std::int64_t at) {
    end_ = end;
    end_at_ = at;
  }
  std::int64_t end_at() const { return end_at_; }
  // The walks have passed `count` records; past the last that the sector
  // count makes the last, they have met the end.
  void Pass(int count) {
    walked_ = count;
    if (end_ == WalkEnd::kSectorCount && count == read()) end_met_ = true;
  }
  // A walk has met the end that the format read.
  void MeetEnd() { end_met_ = true; }
  // Where the format reads the track's next record: a place of its own.
  std::int64_t next = 0;
  // For a format that decodes a track again once its records were dropped:
  // where the bytes that the disk holds for the records of its first decode
  // start, so that a decode again finds them there rather than holding
  // them twice; -1 before the first.
  std::int64_t held_from = -1;

  // Gives each record that states no sector count its track's.
  void FillCounts();
  // Starts the track afresh, its walk to begin at `first`.
  void Begin(std::int64_t first);
  // Forgets the records read, to read them again from the first when a
  // lookup needs them; where the walk ended stays known. With an `heir`
  // that holds no record, the memory they took goes to it, for records that
  // its walk is about to read.
  void Drop(TrackRecords* heir = nullptr);
  // The bytes that the track's records take in memory.
  std::size_t Bytes() const { return ids_.capacity() * 4 + kept_.capacity() * sizeof(KeptRecord); }

 private:
  std::vector<std::uint32_t> ids_;
  std::vector<KeptRecord> kept_;
  int walked_ = 0;
  bool end_met_ = false;
  std::int64_t first_ = 0;
  WalkEnd end_ = WalkEnd::kStopped;
  std::int64_t end_at_ = 0;
  std::int64_t ended_at_ = -1;
};

// Where the reading of a disk stands, for a format whose walks read on
// through the file from where the last stopped (TD0's place in its stream):
// the format's own, kept with the disk it reads.
class DecoderState {
 public:
  virtual ~DecoderState() = default;
};

// The model of an image as its format fills it: where its disks start and,
// of the one selected, its fields and its tracks.
class DecodedDisk {
 public:
  // The most records a disk that a format reads whole keeps: far more than
  // any floppy holds, and a bound on the memory a hostile table can claim.
  static constexpr int kMaxSectors = 32768;
  // A track's records state their count in 16 bits.
  static_assert(kMaxSectors <= 65535);
  // The most bytes of data that a disk holds for its records: far more than
  // any floppy holds (a 2HD disk 1.2 MB), a bound on what an expansion
  // that a hostile file asks for can claim.
  static constexpr std::int64_t kMaxHeldBytes = std::int64_t{16} << 20;

  DecodedDisk() { Clear(); }

  // As the report names the format ("nfd-r1") and in words ("NFD revision 1").
  const char* format = "";
  const char* label = "";
  int media_type = 0x20;  // the D88 media type of the layout
  int write_protect = 0;  // 0x10 when the format marks the disk protected
  // The disk's name, at most 16 characters; a D88's own.
  char name[17] = {};
  // The disk's size, and whether it is a field of its own (a D88's) rather
  // than the file's size; where the disk starts and its bytes end.
  std::int32_t size = 0;
  bool has_size_field = false;
  std::int64_t start = 0;
  std::int64_t end = INT64_MAX;
  // The format's reading of the selected disk, or null.
  std::unique_ptr<DecoderState> decoder_state;

  // Adds a record after those that `track` holds already. False, and
  // nothing added, for a track index outside 0..163, or when the disk holds
  // as many records as it can (then the disk notes it once).
  bool Add(int track, const DecodedSector& sector);
  // The same for a format that reads a track as walks go, whose records
  // the reader bounds by the memory they take: no bound of the disk's, and
  // false only past the 65,535 records that a track can count.
  bool AddWalked(int track, const DecodedSector& sector);
  // Keeps `size` bytes of a record's data that the file does not hold as
  // they are (expanded, or decoded from cells) and returns where they start,
  // for DecodedSector::held; -1, and nothing kept, past kMaxHeldBytes.
  std::int64_t Hold(const unsigned char* data, std::size_t bytes);
  // Room for `bytes` held at least (up to kMaxHeldBytes), when a format
  // knows about how many it will hold.
  void ReserveHeld(std::int64_t bytes);
  // The same, but where the bytes from `again` on are these already, as a
  // track decoded again finds them, gives `again` and keeps nothing more.
  std::int64_t Hold(const unsigned char* data, std::size_t bytes, std::int64_t again);
  // The bytes held: where the next that Hold keeps start.
  std::int64_t held_size() const { return static_cast<std::int64_t>(held_.size()); }
  // Where the track lies in the file, as the format sees it, and whether a
  // walk of it can find records.
  void SetTrackOffset(int track, std::int64_t offset);
  void SetTrackReadable(int track, bool readable) { readable_[track] = readable; }
  // Notes what the format's tables hold wrong: a kind, and the words for
  // one track and for a run of tracks (see Note), with the count of the
  // records it is about, if it is about records.
  void AddNote(const char* kind, int track, std::string text, const char* run_text = nullptr,
               std::int64_t records = 0);
  // What the format says of the disk beyond the D88 fields: a number, or
  // bytes (a comment), under a name for the report.
  void AddNumberField(const char* key, std::int64_t value);
  void AddByteField(const char* key, std::string bytes);

  // The disks of the file, for a format that holds more than one: where
  // each starts, and whether its header bytes are all zero (padding, not
  // a disk). A format that adds none holds one disk, at 0.
  void AddDisk(std::int64_t disk_start, bool zero_header);
  int disk_count() const { return disk_count_; }
  std::int64_t disk_start(int index) const { return disk_starts_[index]; }
  bool disk_zero(int index) const { return zero_headers_[index]; }
  // What the file holds beyond its disks.
  void AddImageNote(Note note) { image_notes_.push_back(std::move(note)); }
  const std::vector<Note>& image_notes() const { return image_notes_; }

  struct NumberField {
    const char* key;
    std::int64_t value;
  };
  struct ByteField {
    const char* key;
    std::string bytes;
  };
  const std::vector<Note>& notes() const { return notes_; }
  void SetNotes(std::vector<Note> notes) { notes_ = std::move(notes); }
  const std::vector<NumberField>& number_fields() const { return number_fields_; }
  const std::vector<ByteField>& byte_fields() const { return byte_fields_; }
  std::int64_t track_offset(int track) const { return track_offsets_[track]; }
  bool track_readable(int track) const { return readable_[track]; }
  TrackRecords& track(int track) { return tracks_[track]; }
  const TrackRecords& track(int track) const { return tracks_[track]; }
  // The held bytes from `at` on: Hold gave `at`, and a record never states
  // more than were kept from there.
  const unsigned char* held(std::int64_t at) const {
    return held_.data() + static_cast<std::size_t>(at);
  }

  // Forgets everything of the file.
  void Clear();
  // Forgets the selected disk, to fill it with another of the file's: its
  // fields, notes and tracks; the file's disks and its format stay.
  void ClearDisk();
  // Ends every track of a disk read whole: a track's walk ends after its
  // last record, or at once when it holds none; a record that states no
  // sector count states its track's. A track that holds records is there,
  // where its format put it or else where its first record is described.
  void Finish();

 private:
  TrackRecords tracks_[kTrackCount];
  std::int64_t track_offsets_[kTrackCount] = {};
  bool readable_[kTrackCount] = {};
  std::vector<unsigned char> held_;
  int records_ = 0;
  bool full_noted_ = false;
  std::vector<Note> notes_;
  std::vector<NumberField> number_fields_;
  std::vector<ByteField> byte_fields_;
  int disk_count_ = 0;
  std::int64_t disk_starts_[kMaxDisks] = {};
  bool zero_headers_[kMaxDisks] = {};
  std::vector<Note> image_notes_;
};

}  // namespace d88

#endif  // ZORVEX_FORMATS_DISK_MODEL_H_
