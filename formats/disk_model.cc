/*
 * Keeps the selected disk as packed records per track and finds them by sector ID. Add and
 * AddWalked pack a decoder's sector into a 32-bit ID and a KeptRecord, which stand at the same
 * index in two vectors; RecordView unpacks them. Hold gathers expanded data in one buffer, and
 * must come before the record that refers to it is added. A format that reads a disk whole calls
 * Finish after its last Add, since Find looks only at records that walks have passed.
 */
#include "formats/disk_model.h"

#include <algorithm>
#include <cstring>

namespace d88 {
namespace {

constexpr int kFirstRoom = 32;

}  // namespace

const char* MediaName(int media_type) {
  switch (media_type) {
    case 0x00:
      return "2D";
    case 0x10:
      return "2DD";
    case 0x20:
      return "2HD";
    case 0x30:
      return "1D";
    case 0x40:
      return "1DD";
    default:
      return nullptr;
  }
}

// At most one of data_offset, held and encoded comes out at or above 0; with all three at -1 the
// data is the fill byte repeated.
SectorRecord RecordView::Record() const {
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
  record.offset = offset();
  record.data_offset = data_offset();
  record.fill = fill();
  record.held = held();
  record.encoded = encoded();
  return record;
}

int TrackRecords::Find(std::uint64_t id, int from) const {
  // Narrowed to 32 bits, kNoPackedId would become 0 and match a record whose C, H, R and N are all
  // 0.
  if (id >= kNoPackedId) return -1;
  const auto wanted = static_cast<std::uint32_t>(id);
  const std::uint32_t* const ids = ids_.data();
  const int count = walked_;
  int i = from;
  // Blocks of 16 compared with no branch inside, which compilers turn into
  // vector compares: a lookup behind 65,535 fillers scans them in
  // microseconds.
  constexpr int kBlock = 16;
  // This loop finds only the block: i stays at its start, and the loop below finds the exact
  // record. With 40 records and no match it passes 0 to 31, and the last 8 are compared one by
  // one.
  for (; i + kBlock <= count; i += kBlock) {
    bool any = false;
    for (int k = 0; k < kBlock; ++k) any |= ids[i + k] == wanted;
    if (any) break;
  }
  for (; i < count; ++i) {
    if (ids[i] == wanted) return i;
  }
  return -1;
}

void TrackRecords::Reserve(int count) {
  if (count <= 0) return;
  ids_.reserve(ids_.size() + static_cast<std::size_t>(count));
  kept_.reserve(kept_.size() + static_cast<std::size_t>(count));
}

void TrackRecords::FillCounts() {
  const auto count = static_cast<std::uint16_t>(read());
  for (KeptRecord& kept : kept_) {
    if (kept.sector_count == 0) kept.sector_count = count;
  }
}

void TrackRecords::Begin(std::int64_t first) {
  // Set before Drop, which puts next back to it.
  first_ = first;
  ended_at_ = -1;
  held_from = -1;
  // Nothing of a disk before outlives it: Drop frees what the records took.
  Drop();
}

// Both vectors are cleared before the swap, so the heir gets them empty but with their room, and
// its old ones are shrunk below. ended_at_ and held_from are left alone, for a later reading of
// the track.
void TrackRecords::Drop(TrackRecords* heir) {
  ids_.clear();
  kept_.clear();
  if (heir != nullptr && heir->read() == 0 && heir->kept_.capacity() < kept_.capacity()) {
    // Memory that was written once is faster to write again than new.
    ids_.swap(heir->ids_);
    kept_.swap(heir->kept_);
  }
  ids_.shrink_to_fit();
  kept_.shrink_to_fit();
  walked_ = 0;
  end_met_ = false;
  next = first_;
  end_ = WalkEnd::kStopped;
}

bool DecodedDisk::Add(int track, const DecodedSector& sector) {
  if (track < 0 || track >= kTrackCount) return false;
  if (records_ >= kMaxSectors) {
    if (!full_noted_) {
      AddNote("too_many_records", track,
              "more sector records than the reader keeps; the rest are not read");
      full_noted_ = true;
    }
    return false;
  }
  if (!AddWalked(track, sector)) return false;
  ++records_;
  return true;
}

bool DecodedDisk::AddWalked(int track, const DecodedSector& sector) {
  if (track < 0 || track >= kTrackCount || tracks_[track].read() >= 65535) return false;
  // The size is kept in 16 bits: without the bound, 65,536 would wrap to 0.
  int data_size = std::min(std::max(sector.data_size, 0), 65535);
  KeptRecord kept{};
  kept.offset = sector.offset;
  if (sector.data_offset >= 0) {
    kept.data = sector.data_offset;
  } else if (sector.held >= 0) {
    // Held data is read from the bytes held: a record never states more.
    const auto room = static_cast<std::int64_t>(held_.size()) - sector.held;
    // With 100 bytes held, a record that starts at 60 and states 128 keeps 40; a start past the
    // end gives 0.
    data_size =
        static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(data_size, room)));
    // The 2 keeps clear of kFilled at -1: held 0 is stored as -2, and 5 as -7.
    kept.data = -(sector.held + 2);
  } else if (sector.encoded >= 0) {
    kept.data = KeptRecord::kEncoded - sector.encoded;
  } else {
    kept.data = KeptRecord::kFilled;
  }
  kept.sector_count = static_cast<std::uint16_t>(sector.sector_count);
  kept.data_size = static_cast<std::uint16_t>(data_size);
  kept.density = static_cast<std::uint8_t>(sector.density);
  kept.deleted = static_cast<std::uint8_t>(sector.deleted);
  kept.status = static_cast<std::uint8_t>(sector.status);
  kept.fill = static_cast<std::uint8_t>(sector.fill);
  // The same byte order as PackId: C 1, H 0, R 3, N 2 gives 0x02030001. A part above 255 keeps
  // only its low byte.
  const auto id = static_cast<std::uint32_t>(sector.c & 0xff) |
                  static_cast<std::uint32_t>(sector.h & 0xff) << 8 |
                  static_cast<std::uint32_t>(sector.r & 0xff) << 16 |
                  static_cast<std::uint32_t>(sector.n & 0xff) << 24;
  TrackRecords& records = tracks_[track];
  // Room for a track of 26 sectors at once rather than in steps.
  if (records.read() == 0) records.Reserve(kFirstRoom);
  records.Append(id, kept);
  return true;
}

std::int64_t DecodedDisk::Hold(const unsigned char* data, std::size_t bytes) {
  // Subtracting avoids a sum that could wrap; held_ never exceeds kMaxHeldBytes, as only this
  // method adds to it.
  if (bytes > static_cast<std::size_t>(kMaxHeldBytes) - held_.size()) return -1;
  const auto at = static_cast<std::int64_t>(held_.size());
  held_.insert(held_.end(), data, data + bytes);
  return at;
}

void DecodedDisk::ReserveHeld(std::int64_t bytes) {
  held_.reserve(
      static_cast<std::size_t>(std::min(std::max<std::int64_t>(bytes, 0), kMaxHeldBytes)));
}

std::int64_t DecodedDisk::Hold(const unsigned char* data, std::size_t bytes, std::int64_t again) {
  // The range is checked before memcmp reads it; on a mismatch the bytes are kept anew at the end.
  if (again >= 0 && again <= held_size() &&
      bytes <= held_.size() - static_cast<std::size_t>(again) &&
      std::memcmp(held_.data() + again, data, bytes) == 0) {
    return again;
  }
  return Hold(data, bytes);
}

void DecodedDisk::SetTrackOffset(int track, std::int64_t offset) {
  if (track >= 0 && track < kTrackCount) track_offsets_[track] = offset;
}

void DecodedDisk::AddNote(const char* kind, int track, std::string text, const char* run_text,
                          std::int64_t records) {
  notes_.push_back({kind, track, records, std::move(text), run_text});
}

void DecodedDisk::AddNumberField(const char* key, std::int64_t value) {
  number_fields_.push_back({key, value});
}

void DecodedDisk::AddByteField(const char* key, std::string bytes) {
  byte_fields_.push_back({key, std::move(bytes)});
}

void DecodedDisk::AddDisk(std::int64_t disk_start, bool zero_header) {
  if (disk_count_ >= kMaxDisks) return;
  disk_starts_[disk_count_] = disk_start;
  zero_headers_[disk_count_] = zero_header;
  ++disk_count_;
}

void DecodedDisk::Clear() {
  format = "";
  label = "";
  disk_count_ = 0;
  std::fill(std::begin(zero_headers_), std::end(zero_headers_), false);
  image_notes_.clear();
  ClearDisk();
}

void DecodedDisk::ClearDisk() {
  media_type = 0x20;
  write_protect = 0;
  std::fill(std::begin(name), std::end(name), '\0');
  size = 0;
  has_size_field = false;
  start = 0;
  end = INT64_MAX;
  decoder_state.reset();
  for (TrackRecords& records : tracks_) records.Begin(0);
  // -1 stands for no place known, since 0 is an offset too; Finish tests for it.
  std::fill(std::begin(track_offsets_), std::end(track_offsets_), -1);
  std::fill(std::begin(readable_), std::end(readable_), false);
  held_.clear();
  held_.shrink_to_fit();
  records_ = 0;
  full_noted_ = false;
  notes_.clear();
  number_fields_.clear();
  byte_fields_.clear();
}

void DecodedDisk::Finish() {
  for (int t = 0; t < kTrackCount; ++t) {
    TrackRecords& records = tracks_[t];
    const int count = records.read();
    // The records were added in the walk's order, and walks read nothing
    // of the file for them: every record is walked, and the walk's end,
    // met, is a place of no meaning.
    records.End(count > 0 ? WalkEnd::kSectorCount : WalkEnd::kZeroCount, 0);
    // End comes first because Pass looks at how the track ends; an empty track, which Pass leaves
    // open, is closed by MeetEnd.
    records.Pass(count);
    records.MeetEnd();
    // An offset that the format set wins; an empty track that has one still counts as readable.
    if (count > 0 && track_offsets_[t] < 0) track_offsets_[t] = records.View(0).offset();
    readable_[t] = track_offsets_[t] >= 0;
  }
  // A record that states no count states its track's.
  for (TrackRecords& records : tracks_) records.FillCounts();
}

}  // namespace d88
