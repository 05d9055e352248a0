#include "d88/d88_image.h"

#include <algorithm>
#include <climits>
#include <cstring>

namespace d88 {
namespace {

// Largest size code whose nominal sector size 128 << n is still an int.
constexpr int kMaxSizeCode = 23;

constexpr int kDiskNameOffset = 0;
constexpr int kDiskNameSize = 16;
constexpr int kWriteProtectOffset = 26;
constexpr int kMediaTypeOffset = 27;
constexpr int kDiskSizeOffset = 28;
constexpr int kTrackTableOffset = 32;

}  // namespace

D88Image::~D88Image() { Close(); }

bool D88Image::Open(const char* path, const char* format) {
  Close();
  // Closing forgets the disk selected too: no note of it outlives it.
  Forget();
  if (path == nullptr) return true;
  return source_.OpenFile(path) && OpenSource(format);
}

bool D88Image::Open(const unsigned char* data, std::int64_t size, const char* format) {
  Close();
  Forget();
  source_.OpenMemory(data, size);
  return OpenSource(format);
}

void D88Image::Forget() {
  ClearSelection();
  decoder_ = nullptr;
  format_error_.clear();
  image_notes_.clear();
  std::fill(std::begin(zero_headers_), std::end(zero_headers_), false);
}

bool D88Image::OpenSource(const char* format) {
  unsigned char head[kFormatHeadSize];
  position_ = 0;
  const int head_size = Read(head, kFormatHeadSize);

  const ImageFormat* decoder = nullptr;
  if (format != nullptr) {
    decoder = FindImageFormat(format);
    if (decoder == nullptr && !IsD88FormatName(format)) {
      format_error_ = "no such format";
      Close();
      return false;
    }
  } else {
    for (int i = 0; i < kImageFormatCount && decoder == nullptr; ++i) {
      if (kImageFormats[i]->detect(head, head_size, source_)) decoder = kImageFormats[i];
    }
  }
  const bool opened = decoder != nullptr ? OpenDecoded(*decoder) : ReadDisks();
  if (!opened || source_.Failed()) {
    Close();
    return false;
  }
  return true;
}

bool D88Image::OpenDecoded(const ImageFormat& format) {
  decoded_.Clear();
  std::string why;
  if (!format.decode(source_, decoded_, &why)) {
    format_error_ = why.empty() ? "its header does not fit" : why;
    return false;
  }
  decoded_.Finish();
  decoder_ = &format;
  disk_starts_[0] = 0;
  disk_count_ = 1;
  return true;
}

bool D88Image::ReadDisks() {
  std::int64_t offset = 0;
  // The furthest any disk reaches: a disk whose size field is negative
  // ends before it starts.
  std::int64_t furthest = 0;
  unsigned char header[kDiskHeaderSize];
  while (disk_count_ < kMaxDisks) {
    disk_starts_[disk_count_] = static_cast<std::int32_t>(offset);
    position_ = offset;
    if (!ReadWhole(header, kDiskHeaderSize)) break;
    zero_headers_[disk_count_] =
        std::all_of(std::begin(header), std::end(header), [](unsigned char b) { return b == 0; });
    ++disk_count_;
    offset += ReadI32Le(header + kDiskSizeOffset);
    furthest = std::max(furthest, offset);
    if (offset < 0 || offset > INT32_MAX) break;
  }
  if (disk_count_ > 0 && source_.Size() > furthest) {
    image_notes_.push_back(
        {"bytes_after_last_disk", -1, 0,
         Grouped(source_.Size() - furthest) + " bytes after the last disk belong to no disk",
         nullptr});
  }
  return true;
}

int D88Image::DiskRepeatOf(int index) const {
  if (index < 0 || index >= disk_count_) return -1;
  for (int earlier = 0; earlier < index; ++earlier) {
    if (disk_starts_[earlier] == disk_starts_[index]) return earlier;
  }
  return -1;
}

std::int64_t D88Image::DiskEnd() const {
  if (decoder_ != nullptr) return INT64_MAX;
  return std::int64_t{disk_start_} + disk_size_;
}

const std::vector<DecodedDisk::NumberField>& D88Image::NumberFields() const {
  static const std::vector<DecodedDisk::NumberField> kNone;
  return decoder_ != nullptr ? decoded_.number_fields() : kNone;
}

const std::vector<DecodedDisk::ByteField>& D88Image::ByteFields() const {
  static const std::vector<DecodedDisk::ByteField> kNone;
  return decoder_ != nullptr ? decoded_.byte_fields() : kNone;
}

void D88Image::NoteD88Header() {
  std::vector<Note>& notes = header_notes_;
  bool beyond_83 = false;
  for (int track = 0; track < kTrackCount; ++track) {
    const std::int32_t offset = track_offsets_[track];
    if (offset == 0) continue;
    if (offset < 0) {
      notes.push_back({"track_offset_negative", track, 0,
                       "offset " + Grouped(offset) + " is negative; the track is ignored",
                       "negative offsets; the tracks are ignored"});
      continue;
    }
    if (offset > disk_size_) {
      notes.push_back(
          {"track_beyond_disk", track, 0,
           "offset " + Grouped(offset) + " lies beyond the disk's size; the track is ignored",
           "offsets beyond the disk's size; the tracks are ignored"});
      continue;
    }
    const std::int64_t start = std::int64_t{disk_start_} + offset;
    if (start >= source_.Size()) {
      notes.push_back({"track_beyond_file", track, 0,
                       "starts at " + Grouped(start) + ", beyond the end of the file",
                       "start beyond the end of the file"});
      continue;
    }
    if (offset < kDiskHeaderSize) {
      notes.push_back({"track_inside_header", track, 0,
                       "offset " + Grouped(offset) + " lies inside the disk header",
                       "offsets inside the disk header"});
    }
    // Index 83 is the last track of a 2D disk's 42 cylinders.
    if (track > 83) beyond_83 = true;
  }
  // The next disk starts where this one's size says, so a size below a
  // header's makes it start inside this one (at the same offset, for 0).
  if (disk_size_ < kDiskHeaderSize) {
    notes.push_back({"disk_size_below_header", -1, 0,
                     disk_size_ < 0
                         ? "the size field is negative: the next disk starts before "
                           "this one"
                         : "the size field is below a disk header's " + Grouped(kDiskHeaderSize) +
                               " bytes: the next disk starts inside this one",
                     nullptr});
  }
  const char* single_density = media_type_ == 0x00   ? "2D"
                               : media_type_ == 0x30 ? "1D"
                               : media_type_ == 0x40 ? "1DD"
                                                     : nullptr;
  if (single_density != nullptr && beyond_83) {
    notes.push_back({"media_type_note", -1, 0,
                     std::string("note: the media type says ") + single_density +
                         ", yet tracks beyond index 83 are stored (a common mislabel)",
                     nullptr});
  }
}

std::vector<Note> D88Image::DiskNotes() const {
  if (decoder_ != nullptr) return disk_start_ == 0 ? decoded_.notes() : std::vector<Note>();
  std::vector<Note> notes = header_notes_;
  // A track that starts inside the bytes of another, or where an earlier one
  // starts, is read from the other's records.
  for (int track = 0; track < kTrackCount; ++track) {
    if (walk_ends_[track] < 0) continue;
    const std::int64_t start = std::int64_t{disk_start_} + track_offsets_[track];
    for (int other = 0; other < kTrackCount; ++other) {
      if (other == track || walk_ends_[other] < 0) continue;
      const std::int64_t other_start = std::int64_t{disk_start_} + track_offsets_[other];
      const std::int64_t other_end = std::max(walk_ends_[other], other_start + 1);
      const bool inside = start > other_start && start < other_end;
      const bool shared = start == other_start && other < track;
      if (inside || shared) {
        const std::string other_name = "track " + std::to_string(other);
        notes.push_back(
            {"track_inside_track", track, 0,
             inside ? "starts inside " + other_name : "starts where " + other_name + " starts",
             nullptr});
        break;
      }
    }
  }
  return notes;
}

bool D88Image::SelectDisk(int index) {
  if (!source_.IsOpen()) return false;
  ClearSelection();
  if (index < 0 || index >= disk_count_) return false;
  if (decoder_ != nullptr) {
    disk_start_ = 0;
    disk_size_ = static_cast<std::int32_t>(source_.Size() < INT32_MAX ? source_.Size() : INT32_MAX);
    media_type_ = decoded_.media_type;
    write_protect_ = decoded_.write_protect;
    return true;
  }
  unsigned char header[kDiskHeaderSize];
  position_ = disk_starts_[index];
  if (!ReadWhole(header, kDiskHeaderSize)) return false;

  disk_start_ = disk_starts_[index];
  for (int k = 0; k < kTrackCount; ++k) {
    track_offsets_[k] = ReadI32Le(header + kTrackTableOffset + 4 * k);
  }
  media_type_ = header[kMediaTypeOffset];
  write_protect_ = header[kWriteProtectOffset];
  disk_size_ = ReadI32Le(header + kDiskSizeOffset);
  for (int i = 0; i < kDiskNameSize; ++i) {
    const char ch = static_cast<char>(header[kDiskNameOffset + i]);
    if (ch == '\0') break;
    disk_name_[i] = ch;
  }
  NoteD88Header();
  return true;
}

std::int64_t D88Image::TrackOffset(int track) const {
  if (track < 0 || track >= kTrackCount) return 0;
  if (decoder_ != nullptr) return decoded_.track_offsets_[track];
  return track_offsets_[track];
}

bool D88Image::TrackReadable(int track) const {
  if (!source_.IsOpen() || track < 0 || track >= kTrackCount || disk_start_ < 0) return false;
  if (decoder_ != nullptr) return decoded_.track_offsets_[track] >= 0;
  const std::int32_t offset = track_offsets_[track];
  return offset > 0 && offset <= disk_size_;
}

void D88Image::SetSectorRange(int first, int last) {
  first_sector_ = first;
  last_sector_ = last;
}

int D88Image::ReadSector(int track, int c, int h, int r, int n, unsigned char* dest,
                         int max_bytes) {
  SectorRecord found;
  if (max_bytes < 0 || !FindSector(track, c, h, r, n, &found)) return 0;
  return ReadData(found, dest, max_bytes);
}

int D88Image::ReadSectors(int track, int c, int h, int r, int n, unsigned char* dest, int length,
                          RunOutcome* outcome) {
  RunOutcome unused;
  RunOutcome& run = outcome != nullptr ? *outcome : unused;
  run.done = 0;
  run.stopped = false;
  run.missing = false;
  run.short_bytes = 0;
  run.record_count = 0;
  if (length <= 0) return 0;
  auto stop = [&](bool missing, int short_bytes) {
    run.stopped = true;
    run.track = track;
    run.c = c;
    run.h = h;
    run.r = r;
    run.n = n;
    run.missing = missing;
    run.short_bytes = short_bytes;
    return run.done;
  };
  if (n < 0 || n > kMaxSizeCode) return stop(true, 0);
  int step = 128 << n;
  while (run.done < length) {
    if (length - run.done < step) step = length - run.done;
    SectorRecord found;
    if (!FindSector(track, c, h, r, n, &found)) return stop(true, 0);
    const int got = ReadData(found, dest != nullptr ? dest + run.done : nullptr, step);
    if (run.record_count < run.record_capacity) run.records[run.record_count++] = found;
    if (got < step) return stop(false, got);
    run.done += step;
    // A found sector had a byte-sized ID and a valid track index, so none of
    // these increments can overflow.
    if (r == last_sector_) {
      ++track;
      if (h == 0) {
        h = 1;
      } else {
        h = 0;
        ++c;
      }
      r = first_sector_;
    } else {
      ++r;
    }
  }
  return run.done;
}

int D88Image::ReadTrackIds(int track, unsigned char* dest, int capacity) {
  if (capacity < 4) return 0;
  int written = 0;
  WalkTrack(track, [&](const RecordView& record) {
    dest[written++] = static_cast<unsigned char>(record.c());
    dest[written++] = static_cast<unsigned char>(record.h());
    dest[written++] = static_cast<unsigned char>(record.r());
    dest[written++] = static_cast<unsigned char>(record.n());
    return capacity - written < 4;
  });
  return source_.Failed() ? 0 : written;
}

bool D88Image::FindSector(int track, int c, int h, int r, int n, SectorRecord* found) {
  if (!SeekTrack(track)) return false;
  // The ID is captured by value so that it stays in a register over the walk.
  const std::uint64_t id = PackId(c, h, r, n);
  const auto visit = [id, found](const RecordView& record) {
    if (record.PackedId() != id) return false;
    *found = record.Record();
    return true;
  };
  const int index_from = IndexFrom(track);
  const bool indexed = index_from != INT_MAX;
  if (indexed) {
    const std::int64_t seen = index_.Find(id);
    if (seen >= 0) return RecordAt(seen, found);
    if (index_.end != WalkEnd::kStopped) return false;
  }
  // From where the last walk of the track stopped, or from its first record.
  if (decoder_ != nullptr) {
    const int first = decoded_.track_first_[track];
    int k = indexed ? static_cast<int>(index_.next) : first;
    const WalkEnd end = WalkDecoded(track, &k, index_from, visit);
    NoteWalk(track, k - first, k, end);
    return end == WalkEnd::kStopped;
  }
  int i = 0;
  if (indexed) {
    position_ = index_.next;
    i = index_.walked;
  }
  WalkEnd track_end;
  const WalkEnd end = WalkRecords(&i, index_from, visit, &track_end);
  NoteWalk(track, i, position_, track_end);
  return end == WalkEnd::kStopped;
}

bool D88Image::RecordAt(std::int64_t place, SectorRecord* found) {
  if (decoder_ != nullptr) {
    const DecodedDisk::Stored& sector = decoded_.sectors_[static_cast<std::size_t>(place)];
    *found = RecordView(sector.header, sector.offset, sector.data_offset, sector.fill, sector.held)
                 .Record();
    return true;
  }
  position_ = place;
  const unsigned char* header = Peek(kSectorHeaderSize);
  if (header == nullptr) return false;
  *found = RecordView(header, place, place + kSectorHeaderSize, 0).Record();
  return true;
}

void D88Image::SetIndexing(bool on) {
  indexing_ = on;
  ClearIndex();
}

void D88Image::ClearIndex() {
  index_.Clear();
  for (TrackIndex::Saved& saved : saved_indexes_) saved.walked = -1;
}

int D88Image::IndexFrom(int track) {
  if (!indexing_) return INT_MAX;
  if (index_.track() != track) {
    // A copy that cannot be made leaves the last one kept, which holds what
    // it held then, and is as true now.
    if (index_.track() >= 0) index_.Save(&saved_indexes_[index_.track()]);
    const TrackIndex::Saved& saved = saved_indexes_[track];
    if (saved.walked >= 0) {
      index_.Restore(track, saved);
    } else {
      index_.Begin(track, decoder_ != nullptr ? decoded_.track_first_[track] : position_);
    }
  }
  return index_.walked;
}

void D88Image::NoteWalk(int track, int walked, std::int64_t next, WalkEnd end) {
  // Where a D88 track's records end, for the tracks that start inside it.
  const bool track_ended =
      end == WalkEnd::kSectorCount || end == WalkEnd::kZeroCount || end == WalkEnd::kCutShort;
  if (decoder_ == nullptr && track_ended) walk_ends_[track] = next;
  // An index that stopped growing lacks the records walked since: it stays
  // at where it stopped, and lookups past that walk on from there.
  if (index_.track() != track || !index_.growing() || walked < index_.walked) return;
  index_.walked = walked;
  index_.next = next;
  // A failed read ends no track: what lies past it is not known.
  if (track_ended) index_.end = end;
}

int D88Image::ReadData(const SectorRecord& record, unsigned char* dest, int max_bytes) {
  const int wanted = record.data_size < max_bytes ? record.data_size : max_bytes;
  if (wanted <= 0) return 0;
  if (dest == nullptr) {
    if (record.data_offset < 0) return wanted;
    const std::int64_t held = source_.Size() - record.data_offset;
    return held <= 0 ? 0 : held < wanted ? static_cast<int>(held) : wanted;
  }
  if (record.data_offset < 0 && record.held >= 0) {
    std::memcpy(dest, decoded_.held_.data() + record.held, static_cast<size_t>(wanted));
    return wanted;
  }
  if (record.data_offset < 0) {
    std::memset(dest, record.fill, static_cast<size_t>(wanted));
    return wanted;
  }
  position_ = record.data_offset;
  const int got = Read(dest, wanted);
  return source_.Failed() ? 0 : got;
}

void D88Image::Close() {
  source_.Close();
  decoder_ = nullptr;
  disk_count_ = 0;
  media_type_ = -1;
}

void D88Image::ClearSelection() {
  header_notes_.clear();
  std::fill(std::begin(walk_ends_), std::end(walk_ends_), -1);
  // No entry outlives its disk.
  ClearIndex();
  disk_start_ = -1;
  media_type_ = -1;
  write_protect_ = -1;
  disk_size_ = 0;
  std::memset(disk_name_, 0, kDiskNameSize);
}

bool D88Image::SeekTrack(int track) {
  if (!source_.IsOpen() || source_.Failed() || track < 0 || track >= kTrackCount) return false;
  if (decoder_ != nullptr) return disk_start_ == 0 && decoded_.track_offsets_[track] >= 0;
  const std::int32_t offset = track_offsets_[track];
  if (offset <= 0 || offset > disk_size_) return false;
  position_ = std::int64_t{disk_start_} + offset;
  return true;
}

void TrackIndex::Begin(int track, std::int64_t first) {
  track_ = track;
  growing_ = true;
  next = first;
  walked = 0;
  end = WalkEnd::kStopped;
  count_ = 0;
  last_id_ = kNoPackedId;
  // The slots of the last track are left as they are, under an old stamp;
  // only when the stamps run out are they cleared.
  if (++stamp_ > kMaxStamp) {
    std::fill(slots_.begin(), slots_.end(), Slot{0, 0});
    stamp_ = 1;
  }
}

bool TrackIndex::Save(Saved* saved) const {
  if (!growing_ || count_ > kMaxSavedEntries) return false;
  saved->entries.resize(count_);
  for (const Slot& slot : slots_) {
    if (slot.ref >> kStampShift != stamp_) continue;
    const std::uint32_t number = (slot.ref & kNumberMask) - 1;
    saved->entries[number] = {slot.id, places_[number]};
  }
  saved->next = next;
  saved->walked = walked;
  saved->end = end;
  return true;
}

void TrackIndex::Restore(int track, const Saved& saved) {
  Begin(track, saved.next);
  for (const auto& [id, place] : saved.entries) Insert(id, place);
  next = saved.next;
  walked = saved.walked;
  end = saved.end;
  // The next record walked may carry the ID of the last one walked, which
  // the index holds: it finds it there.
  last_id_ = kNoPackedId;
}

std::int64_t TrackIndex::Find(std::uint64_t id) const {
  if (id >= kNoPackedId || count_ == 0) return -1;
  const auto key = static_cast<std::uint32_t>(id);
  // The table is never full, so an empty slot ends every probe.
  for (std::size_t at = Home(key, bits_);; at = (at + 1) & mask_) {
    const Slot& slot = slots_[at];
    if (slot.ref >> kStampShift != stamp_) return -1;
    if (slot.id == key) return places_[(slot.ref & kNumberMask) - 1];
  }
}

void TrackIndex::Insert(std::uint32_t id, std::int64_t place) {
  last_id_ = id;
  if (!growing_) return;
  if (count_ == places_.size()) Grow();
  std::size_t at = Home(id, bits_);
  for (int probes = 0; slots_[at].ref >> kStampShift == stamp_; ++probes) {
    if (slots_[at].id == id) return;
    // Only IDs chosen to collide crowd the table so; walking on unindexed
    // then costs no more than a walk always did, where probing on could
    // cost far more.
    if (probes == kMaxProbes) {
      growing_ = false;
      return;
    }
    at = (at + 1) & mask_;
  }
  // A walk visits at most kMaxEntries records, so an entry's number always
  // fits its bits; were it not so, the index stops growing rather than lie.
  if (count_ >= kMaxEntries) {
    growing_ = false;
    return;
  }
  places_[count_++] = place;
  slots_[at] = {id, stamp_ << kStampShift | count_};
}

void TrackIndex::Grow() {
  // The table is kept at most half full.
  const int bits = bits_ == 0 ? kMinBits : bits_ + 1;
  std::vector<Slot> slots(std::size_t{1} << bits, Slot{0, 0});
  const std::size_t mask = slots.size() - 1;
  for (const Slot& slot : slots_) {
    if (slot.ref >> kStampShift != stamp_) continue;
    std::size_t at = Home(slot.id, bits);
    while (slots[at].ref != 0) at = (at + 1) & mask;
    slots[at] = slot;
  }
  slots_.swap(slots);
  bits_ = bits;
  mask_ = mask;
  places_.resize(slots_.size() / 2);
}

}  // namespace d88
