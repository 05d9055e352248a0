/*
 * Collects what a format decoder reports about a disk image and turns it into records with
 * D88-style sector headers, ready to be served track by track. A decoder calls Add for each
 * sector, in whatever track order its file has, and may place bytes with Hold first and refer to
 * them from a sector. Finish has to come after the last Add, because only then are the sector
 * counts in the headers and each track's first index known. Clear empties the object for another
 * decode. The functions at the end format text for notes and search kImageFormats by name or file
 * size.
 */
#include "d88/image_format.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace d88 {

bool DecodedDisk::Add(int track, const DecodedSector& sector) {
  if (track < 0 || track >= kTrackCount) return false;
  // Once the limit is reached, every further record is refused with false, but full_noted_ lets
  // only the first refusal leave a note.
  if (sectors_.size() >= static_cast<std::size_t>(kMaxSectors)) {
    if (!full_noted_) {
      AddNote("too_many_records", track,
              "more sector records than the reader keeps; the rest are not read");
      full_noted_ = true;
    }
    return false;
  }
  // Zeroed so that header bytes not set below, such as the sector count until Finish, hold 0.
  Stored stored{};
  stored.track = track;
  unsigned char* header = stored.header;
  header[0] = static_cast<unsigned char>(sector.c);
  header[1] = static_cast<unsigned char>(sector.h);
  header[2] = static_cast<unsigned char>(sector.r);
  header[3] = static_cast<unsigned char>(sector.n);
  header[kDensityOffset] = static_cast<unsigned char>(sector.density);
  header[kDeletedOffset] = static_cast<unsigned char>(sector.deleted);
  header[kStatusOffset] = static_cast<unsigned char>(sector.status);
  // The header states the size in 16 bits; a larger value would wrap when split into two bytes.
  int size = std::min(std::max(sector.data_size, 0), 65535);
  // Held data is read from the bytes held: a record never states more.
  const bool held = sector.data_offset < 0 && sector.held >= 0;
  if (held) {
    // Negative when the start lies past the held bytes, which the max below turns into size 0.
    // With 1,000 bytes held, a start of 900 and a size of 256, the record states 100.
    const auto room = static_cast<std::int64_t>(held_.size()) - sector.held;
    size = static_cast<int>(std::max<std::int64_t>(0, std::min<std::int64_t>(size, room)));
  }
  header[kDataSizeOffset] = static_cast<unsigned char>(size);
  header[kDataSizeOffset + 1] = static_cast<unsigned char>(size >> 8);
  stored.offset = sector.offset;
  stored.data_offset = sector.data_offset;
  stored.fill = sector.fill & 0xff;
  stored.held = held ? sector.held : -1;
  sectors_.push_back(stored);
  ++track_counts_[track];
  return true;
}

std::int64_t DecodedDisk::Hold(const unsigned char* data, std::size_t size) {
  // Subtracting from the limit avoids a sum that could overflow. The result is an index, which
  // stays valid when held_ grows and moves its bytes.
  if (size > static_cast<std::size_t>(kMaxHeldBytes) - held_.size()) return -1;
  const auto at = static_cast<std::int64_t>(held_.size());
  held_.insert(held_.end(), data, data + size);
  return at;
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

void DecodedDisk::Clear() {
  format = "";
  label = "";
  media_type = 0x20;
  write_protect = 0;
  sectors_.clear();
  held_.clear();
  held_.shrink_to_fit();
  std::fill(std::begin(track_counts_), std::end(track_counts_), 0);
  std::fill(std::begin(track_first_), std::end(track_first_), 0);
  // -1 marks a track without an offset, since 0 is a possible position; Finish tests for it.
  std::fill(std::begin(track_offsets_), std::end(track_offsets_), -1);
  full_noted_ = false;
  notes_.clear();
  number_fields_.clear();
  byte_fields_.clear();
}

void DecodedDisk::Finish() {
  // Most formats give the tracks in index order; only those that do not
  // need the sort.
  const auto by_track = [](const Stored& a, const Stored& b) { return a.track < b.track; };
  if (!std::is_sorted(sectors_.begin(), sectors_.end(), by_track)) {
    // Stable, so records of one track keep the order in which they were added.
    std::stable_sort(sectors_.begin(), sectors_.end(), by_track);
  }
  int first = 0;
  for (int track = 0; track < kTrackCount; ++track) {
    // A running sum: counts 3, 0, 2 give firsts 0, 3, 3 and an end of 5, so an empty track starts
    // where the next one does.
    track_first_[track] = first;
    first += track_counts_[track];
  }
  track_first_[kTrackCount] = first;
  for (Stored& stored : sectors_) {
    const int count = track_counts_[stored.track];
    stored.header[kSectorCountOffset] = static_cast<unsigned char>(count);
    stored.header[kSectorCountOffset + 1] = static_cast<unsigned char>(count >> 8);
    // A track that holds records is there, where its format put it or else
    // where its first record is described.
    if (track_offsets_[stored.track] < 0) track_offsets_[stored.track] = stored.offset;
  }
}

std::string Grouped(std::int64_t value) {
  const bool negative = value < 0;
  // Digits from the right; the magnitude of INT64_MIN does not fit, so take
  // them from the negative value.
  std::string digits;
  int count = 0;
  do {
    const int digit = static_cast<int>(value % 10);
    digits.insert(digits.begin(), static_cast<char>('0' + (digit < 0 ? -digit : digit)));
    value /= 10;
    // Tested after the division, so 123456 becomes "123,456" and 100 gets no leading comma.
    if (++count % 3 == 0 && value != 0) digits.insert(digits.begin(), ',');
  } while (value != 0);
  return negative ? "-" + digits : digits;
}

std::string Hex(std::int64_t value) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%02llx", static_cast<unsigned long long>(value));
  return text;
}

std::string RecordCountText(std::int64_t count) {
  return Grouped(count) + (count == 1 ? " record" : " records");
}

const ImageFormat* FindImageFormat(const char* name) {
  for (int i = 0; i < kImageFormatCount; ++i) {
    if (std::strcmp(kImageFormats[i]->name, name) == 0) return kImageFormats[i];
  }
  return nullptr;
}

bool IsD88FormatName(const char* name) {
  return std::strcmp(name, kD88FormatName) == 0 || std::strcmp(name, kD77FormatName) == 0;
}

bool IsImageFormatName(const char* name) {
  return IsD88FormatName(name) || FindImageFormat(name) != nullptr;
}

std::string FormatSizeHint(std::int64_t file_size) {
  // The first hint that is not empty wins, in table order.
  for (int i = 0; i < kImageFormatCount; ++i) {
    if (kImageFormats[i]->size_hint == nullptr) continue;
    std::string hint = kImageFormats[i]->size_hint(file_size);
    if (!hint.empty()) return hint;
  }
  return "";
}

}  // namespace d88
