/*
 * Builds the bytes of floppy image files in a dozen or so formats from a Disk of sector records,
 * and gives nullopt when a format can't hold the disk as it is. The sector-dump formats share
 * Raw(), which checks that the records lie in the layout's order and joins their data; the others
 * walk the tracks and write a table or record header for each sector. ToTd0() can pass its body
 * through Td0Lzw() or Td0Lzss(), while ToHfe() encodes tracks down to flux cells with HfeTrack()
 * and packs them with HfeSide(). A record whose data falls short is accepted by some writers, but
 * there no further sector data may follow it, because a reader finds data by position. The
 * functions keep no state between calls.
 */
#include "tests/format_writers.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <unordered_map>

namespace testing_d88 {
namespace {

constexpr int k2hdCylinders = 77;
constexpr int k2hdTracks = k2hdCylinders * 2;
constexpr int k2hdSectors = 8;
constexpr int k2hdSectorSize = 1024;

// The bytes a record says it holds: its data size, or its data's length.
std::size_t Stated(const SectorRecord& record) {
  // An explicit size wins over the data's length, even when it is 0: a record of data_size 1024
  // with 300 bytes of data states 1024, and so isn't Whole().
  return record.data_size ? *record.data_size : record.data.size();
}

// True when the record's data is all there.
bool Whole(const SectorRecord& record) { return record.data.size() >= Stated(record); }

// True when the record is of the size its N gives, as the formats with a
// table store every record, and states no sector count of its own.
bool Nominal(const SectorRecord& record) {
  // The range of N is tested first, since shifting by a negative N is undefined. N from 0 to 8
  // gives 128 to 32,768 bytes. Short data passes here, so callers that need all of it also ask
  // Whole(); data beyond the stated size does not pass.
  return record.n >= 0 && record.n <= 8 &&
         Stated(record) == static_cast<std::size_t>(128 << record.n) &&
         record.data.size() <= Stated(record) && !record.sector_count;
}

// These three name the places of `unread`: density at 0, the deleted flag at 1 and the status at
// 2.
int Density(const SectorRecord& record) { return record.unread[0]; }
int Deleted(const SectorRecord& record) { return record.unread[1]; }
int Status(const SectorRecord& record) { return record.unread[2]; }

// True when the record carries no flags: MFM, not deleted, status 0.
bool Plain(const SectorRecord& record) {
  return Density(record) == 0 && Deleted(record) == 0 && Status(record) == 0;
}

// True when NFD's flags can say what the record's D88 flags do.
bool NfdFlagsFit(const SectorRecord& record) {
  // PutNfdEntry() squeezes each of these flags into a 0 or a 1, so any value besides these two
  // would be lost without a trace. The status goes out as a whole byte and needs no test.
  return (Density(record) == 0 || Density(record) == 0x40) &&
         (Deleted(record) == 0 || Deleted(record) == 0x10);
}

void Append(Bytes& bytes, const Bytes& more) {
  bytes.insert(bytes.end(), more.begin(), more.end());
}

// Copies the text without its closing zero and without a bounds check: `bytes` must already reach
// offset + strlen(text), and `text` must not be null.
void PutText(Bytes& bytes, std::size_t offset, const char* text) {
  std::memcpy(bytes.data() + offset, text, std::strlen(text));
}

// Gives a reference for a missing track too. The empty vector is static so that this reference
// stays valid after the return.
const std::vector<SectorRecord>& Held(const Disk& disk, int track) {
  static const std::vector<SectorRecord> none;
  const auto found = disk.tracks.find(track);
  return found != disk.tracks.end() ? found->second : none;
}

// The map is ordered, so its last key is the highest track. An empty disk gives -1, which passes
// the upper-limit tests of the table and raw writers.
int LastTrack(const Disk& disk) { return disk.tracks.empty() ? -1 : disk.tracks.rbegin()->first; }

constexpr RawLayout k2hd = {k2hdCylinders, k2hdSectors, 3};

// The disk as a raw layout's sector data in track order. With `stored`, a
// track that holds no record takes no room and is marked false.
std::optional<Bytes> Raw(const Disk& disk, const RawLayout& layout, std::vector<bool>* stored) {
  // Two heads per cylinder: track 2c is head 0 of cylinder c and track 2c + 1 is head 1.
  const int tracks = layout.cylinders * 2;
  if (LastTrack(disk) >= tracks) return std::nullopt;
  Bytes bytes;
  // Set once the data has stopped short of the layout. A raw dump has no sector table, so data
  // after a hole would be read at the wrong place; any later record then fails the whole
  // conversion.
  bool ended = false;
  for (int track = 0; track < tracks; ++track) {
    const std::vector<SectorRecord>& held = Held(disk, track);
    // Pushed before anything can skip the track, so a successful call leaves exactly one mark per
    // track of the layout.
    if (stored != nullptr) stored->push_back(!held.empty());
    // An empty track that is marked leaves no hole, so later tracks may still follow. Without
    // marks it falls through to the test below the loop and sets `ended`.
    if (held.empty() && stored != nullptr) continue;
    for (std::size_t i = 0; i < held.size(); ++i) {
      const SectorRecord& record = held[i];
      // A raw dump stores no IDs or flags, so each record must be what its position implies: for
      // track 5, record index 2, that is C 2, H 1, R 3 and the layout's N.
      const bool in_place = record.c == track / 2 && record.h == track % 2 &&
                            record.r == static_cast<int>(i) + 1 && record.n == layout.n &&
                            Nominal(record) && Plain(record) && !record.data.empty();
      if (!in_place || ended) return std::nullopt;
      Append(bytes, record.data);
      ended = !Whole(record);
    }
    // Too few records also end the data: with 8 sectors a track, a track of 5 can be followed only
    // by tracks that hold nothing.
    ended = ended || held.size() < static_cast<std::size_t>(layout.sectors);
  }
  return bytes;
}

std::optional<Bytes> Raw2hd(const Disk& disk, std::vector<bool>* stored) {
  return Raw(disk, k2hd, stored);
}

// An NFD sector entry at `at`: C, H, R, N, the MFM and DDAM flags and the
// status, ST0 to ST2 zero, then `tail` from byte 10 on (revision 0: the
// PDA; revision 1: the retry count and the PDA).
void PutNfdEntry(Bytes& bytes, std::size_t at, const SectorRecord& record,
                 std::initializer_list<int> tail) {
  // The first ten bytes of a 16-byte entry. The flags are reduced to 0 or 1 here, so callers test
  // NfdFlagsFit() first.
  const int fields[] = {record.c,
                        record.h,
                        record.r,
                        record.n,
                        Density(record) == 0 ? 1 : 0,
                        Deleted(record) != 0 ? 1 : 0,
                        Status(record),
                        0,
                        0,
                        0};
  for (std::size_t i = 0; i < std::size(fields); ++i) {
    bytes.at(at + i) = static_cast<unsigned char>(fields[i]);
  }
  // The tail starts right after the fixed fields, at byte 10, which leaves it six bytes before the
  // next entry. at() throws if the entry runs past the buffer.
  std::size_t i = std::size(fields);
  for (int value : tail) bytes.at(at + i++) = static_cast<unsigned char>(value);
}

}  // namespace

Disk Full2hdDisk() {
  const Disk sample = SampleDisk();
  Disk disk;
  disk.media_type = 0x20;
  for (int track = 0; track < k2hdTracks; ++track) {
    std::vector<SectorRecord> records = Track(track, k2hdSectors, 3, k2hdSectorSize, track);
    const auto item_track = sample.tracks.find(track);
    if (item_track != sample.tracks.end()) {
      // Replaces the first generated records by the sample's and leaves the rest. The copy doesn't
      // check its length, so a sample track may not hold more records than the generated one.
      std::copy(item_track->second.begin(), item_track->second.end(), records.begin());
    }
    // Clears density, deleted flag and status, including those that came with the sample's
    // records; Raw() refuses a record that has any of them set.
    for (SectorRecord& record : records) record.unread = {};
    disk.tracks[track] = records;
  }
  return disk;
}

Disk RawDisk(const RawLayout& layout, int media_type) {
  Disk disk;
  disk.media_type = static_cast<unsigned char>(media_type);
  for (int track = 0; track < layout.cylinders * 2; ++track) {
    disk.tracks[track] = Track(track, layout.sectors, layout.n, 128 << layout.n, track);
  }
  return disk;
}

std::optional<Bytes> ToHdm(const Disk& disk) { return Raw2hd(disk, nullptr); }

// Writes a header of options.header_size bytes and then the raw data. The fields below run to byte
// 31, so the header must be at least 32 bytes long.
std::optional<Bytes> ToFdi(const Disk& disk, const FdiOptions& options) {
  const RawLayout& layout = options.layout;
  std::optional<Bytes> data = Raw(disk, layout, nullptr);
  if (!data) return std::nullopt;
  const int sector_size = 128 << layout.n;
  Bytes bytes(static_cast<std::size_t>(options.header_size));
  PutLe32(bytes, 4, 0x90);
  PutLe32(bytes, 8, options.header_size);
  // The size of the full layout, not of the data that follows: 77 cylinders, 2 heads, 8 sectors of
  // 1,024 bytes give 1,261,568 even when Raw() ended early.
  PutLe32(bytes, 12, layout.cylinders * 2 * layout.sectors * sector_size);
  PutLe32(bytes, 16, sector_size);
  PutLe32(bytes, 20, layout.sectors);
  PutLe32(bytes, 24, 2);
  PutLe32(bytes, 28, layout.cylinders);
  Append(bytes, *data);
  return bytes;
}

// The media byte picks the layout, and an unlisted one gives nullopt. The 256-byte header then
// marks which tracks are stored, and tracks without records take no room in the data.
std::optional<Bytes> ToDim(const Disk& disk, int media) {
  const struct {
    int media;
    RawLayout layout;
  } layouts[] = {{0x00, k2hd},
                 {0x02, {80, 15, 2}},
                 {0x03, {80, 9, 3}},
                 {0x09, {80, 18, 2}},
                 {0x11, {77, 26, 1}}};
  const auto known = std::find_if(std::begin(layouts), std::end(layouts),
                                  [media](const auto& entry) { return entry.media == media; });
  if (known == std::end(layouts)) return std::nullopt;
  std::vector<bool> stored;
  std::optional<Bytes> data = Raw(disk, known->layout, &stored);
  if (!data) return std::nullopt;
  Bytes bytes(256);
  bytes[0] = static_cast<unsigned char>(media);
  // One mark per track from byte 1 on. The largest layouts here have 160 tracks, so the marks end
  // at byte 160, before the text at 0xab (171).
  for (std::size_t track = 0; track < stored.size(); ++track) {
    bytes[1 + track] = stored[track] ? 1 : 0;
  }
  PutText(bytes, 0xab, "DIFC HEADER  ");
  Append(bytes, *data);
  return bytes;
}

// Writes a fixed table of 163 tracks by 26 entries, then the sectors' data in table order. The
// entries carry no data offset, so a reader has to add up the sizes of the sectors before the one
// it wants.
std::optional<Bytes> ToNfdR0(const Disk& disk, int pda) {
  constexpr int kTracks = 163;
  constexpr int kEntries = 26;
  constexpr std::size_t kTable = 0x120;
  // 0x120 + 163 * 26 * 16 = 68,096 bytes, the place where the data starts.
  constexpr std::size_t kHeaderSize = kTable + kTracks * kEntries * 16;
  if (LastTrack(disk) >= kTracks) return std::nullopt;
  Bytes bytes(kHeaderSize);
  PutText(bytes, 0, "T98FDDIMAGE.R0");
  PutText(bytes, 0x10, "zorvex test disk");
  PutLe32(bytes, 0x110, static_cast<std::int32_t>(kHeaderSize));
  bytes[0x115] = 2;
  for (int track = 0; track < kTracks; ++track) {
    // 0xff in an entry's C means that no sector is there. All entries start that way, and the
    // records found below overwrite theirs.
    for (int e = 0; e < kEntries; ++e)
      bytes[kTable + static_cast<std::size_t>(track * kEntries + e) * 16] = 0xff;
  }
  bool ended = false;
  for (const auto& [track, records] : disk.tracks) {
    if (records.size() > kEntries) return std::nullopt;
    for (std::size_t e = 0; e < records.size(); ++e) {
      const SectorRecord& record = records[e];
      // Data after a short record would be out of place, and a real C of 0xff would read as an
      // unused entry, so both are refused.
      if (ended || !Nominal(record) || !NfdFlagsFit(record) || record.c == 0xff) {
        return std::nullopt;
      }
      // Entries are addressed by track and position: track 2, record 3 is entry 2 * 26 + 3 = 55,
      // at 0x120 + 55 * 16 = 0x490.
      const std::size_t entry = kTable + (static_cast<std::size_t>(track) * kEntries + e) * 16;
      PutNfdEntry(bytes, entry, record, {pda});
      Append(bytes, record.data);
      ended = !Whole(record);
    }
  }
  return bytes;
}

// Builds one table per track that the disk has, and the sector data alongside in the same order,
// then joins header, tables and data. Offsets can be fixed only at the end, as the header's size
// comes first.
std::optional<Bytes> ToNfdR1(const Disk& disk, const NfdR1Options& options) {
  constexpr std::size_t kHeaderEnd = 0x3c0;
  constexpr std::uint32_t kExtraLength = 100;
  // The track offsets are four bytes each from 0x120, so track 163 ends at 0x3b0, still inside the
  // header's 0x3c0 bytes.
  if (LastTrack(disk) >= 164) return std::nullopt;
  std::vector<int> order;
  for (const auto& [track, records] : disk.tracks) order.push_back(track);
  // Reversing the order moves the tables and the data together; each track's offset is still
  // written in the slot of its own number.
  if (options.tables_reversed) std::reverse(order.begin(), order.end());

  Bytes tables;
  Bytes data;
  bool ended = false;
  std::vector<std::size_t> table_offsets;
  for (int track : order) {
    const std::vector<SectorRecord>& records = disk.tracks.at(track);
    const bool re_read = options.re_reads && track % 2 == 1;
    const int extras = options.extra_records ? 1 : 0;
    // Taken before the table is appended, so it is the table's start, counted from the first
    // table.
    table_offsets.push_back(tables.size());
    // A 16-byte head with the two counts, then 16 bytes for each sector and each extra record.
    Bytes table(16 + 16 * (records.size() + static_cast<std::size_t>(extras)));
    PutLe16(table, 0, static_cast<std::uint16_t>(records.size()));
    PutLe16(table, 2, static_cast<std::uint16_t>(extras));
    for (std::size_t s = 0; s < records.size(); ++s) {
      const SectorRecord& record = records[s];
      if (ended || !Nominal(record) || !NfdFlagsFit(record)) return std::nullopt;
      // The entry's retry count is 1 on re-read tracks, which tells the reader that a second copy
      // of the sector's data follows the first.
      PutNfdEntry(table, 16 + 16 * s, record, {re_read ? 1 : 0, options.pda});
      Append(data, record.data);
      ended = !Whole(record);
      // Once the data has been cut short nothing may follow it, so the second copy is left out
      // although the entry counts it.
      if (re_read && !ended) {
        // A re-read of a weak sector gives other bytes than the first.
        Bytes again = record.data;
        for (unsigned char& byte : again) byte = static_cast<unsigned char>(~byte);
        Append(data, again);
      }
    }
    if (extras > 0) {
      const std::size_t entry = 16 + 16 * records.size();
      table[entry] = 0x4a;  // a READ ID command
      PutLe32(table, entry + 10, static_cast<std::int32_t>(kExtraLength));
      table[entry + 14] = static_cast<unsigned char>(options.pda);
      // The extra record's data belongs after the data of the track's sectors. It too is dropped
      // when the data was cut short.
      if (!ended) Append(data, Bytes(kExtraLength, 0xee));
    }
    Append(tables, table);
  }

  Bytes bytes(kHeaderEnd);
  PutText(bytes, 0, "T98FDDIMAGE.R1");
  PutText(bytes, 0x10, "zorvex test disk");
  PutLe32(bytes, 0x110, static_cast<std::int32_t>(kHeaderEnd + tables.size()));
  bytes[0x115] = 2;
  for (std::size_t i = 0; i < order.size(); ++i) {
    // Tracks missing from the disk keep the offset 0 that the header was filled with.
    PutLe32(bytes, 0x120 + 4 * static_cast<std::size_t>(order[i]),
            static_cast<std::int32_t>(kHeaderEnd + table_offsets[i]));
  }
  Append(bytes, tables);
  Append(bytes, data);
  return bytes;
}

// Writes a fixed table of 160 tracks by 26 entries in which each entry holds its own data offset,
// so the data may lie in any order. A sector of one repeated byte is stored as that byte alone.
std::optional<Bytes> ToFdd(const Disk& disk, const FddOptions& options) {
  constexpr int kTracks = 160;
  constexpr int kEntries = 26;
  constexpr std::size_t kTable = 0xdc;
  constexpr std::size_t kHeaderEnd = 0xc3fc;
  if (LastTrack(disk) >= kTracks) return std::nullopt;
  Bytes bytes(kHeaderEnd);
  PutText(bytes, 0, "VFD1.00");
  // Fills 160 * 26 * 12 = 49,920 bytes, from 0xdc up to 0xc3dc. An entry whose C stays 0xff holds
  // no sector.
  std::fill(bytes.begin() + kTable, bytes.begin() + kTable + kTracks * kEntries * 12, 0xff);

  struct Stored {
    std::size_t entry;
    const SectorRecord* record;
  };
  // Sectors that need data, collected first so that their order can be turned around. The pointers
  // lead into `disk` itself, as the loop below binds its records by reference; a loop over copies
  // would leave them dangling.
  std::vector<Stored> stored;
  bool ended = false;
  for (const auto& [track, records] : disk.tracks) {
    if (records.size() > kEntries) return std::nullopt;
    for (std::size_t e = 0; e < records.size(); ++e) {
      const SectorRecord& record = records[e];
      if (ended || !Nominal(record) || !Plain(record) || record.c == 0xff) return std::nullopt;
      ended = !Whole(record);
      // For example, track 1, record 0 is entry 26, at 0xdc + 26 * 12 = 0x214.
      const std::size_t entry = kTable + (static_cast<std::size_t>(track) * kEntries + e) * 12;
      std::fill(bytes.begin() + static_cast<std::ptrdiff_t>(entry),
                bytes.begin() + static_cast<std::ptrdiff_t>(entry + 12), 0);
      bytes[entry] = static_cast<unsigned char>(record.c);
      bytes[entry + 1] = static_cast<unsigned char>(record.h);
      bytes[entry + 2] = static_cast<unsigned char>(record.r);
      bytes[entry + 3] = static_cast<unsigned char>(record.n);
      // A short record is kept out of this, as the fill byte would claim the bytes it lacks. The
      // test for empty data must come before front() is used.
      const bool one_byte =
          Whole(record) && !record.data.empty() &&
          std::all_of(record.data.begin(), record.data.end(),
                      [&](unsigned char byte) { return byte == record.data.front(); });
      if (one_byte) {
        bytes[entry + 4] = record.data.front();
        // The offset -1 says that there is no data in the file and that the byte at entry + 4
        // fills the sector.
        PutLe32(bytes, entry + 8, -1);
      } else {
        stored.push_back({entry, &record});
      }
    }
  }
  if (options.data_reversed) std::reverse(stored.begin(), stored.end());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    const SectorRecord& record = *stored[i].record;
    // A short record can't have other data after it, or a reader would take that data for its
    // missing end. With data_reversed the disk's last record comes first, so a short one passes
    // only when it is the sole record stored.
    if (!Whole(record) && i + 1 != stored.size()) return std::nullopt;
    // The file's size before the append is where this sector's data starts.
    PutLe32(bytes, stored[i].entry + 8, static_cast<std::int32_t>(bytes.size()));
    Append(bytes, record.data);
  }
  return bytes;
}

namespace {

struct DcpLayout {
  int media;
  RawLayout layout;
};
constexpr DcpLayout kDcpLayouts[] = {{0x01, {77, 8, 3}},  {0x02, {80, 15, 2}}, {0x03, {80, 18, 2}},
                                     {0x04, {80, 8, 2}},  {0x05, {80, 9, 2}},  {0x08, {80, 9, 3}},
                                     {0x19, {80, 16, 1}}, {0x21, {80, 26, 1}}};

}  // namespace

// Works like ToDim() with its own layouts and a shorter header, but also refuses a partly filled
// track.
std::optional<Bytes> ToDcp(const Disk& disk, const DcpOptions& options) {
  const auto known =
      std::find_if(std::begin(kDcpLayouts), std::end(kDcpLayouts),
                   [&](const DcpLayout& entry) { return entry.media == options.media; });
  if (known == std::end(kDcpLayouts)) return std::nullopt;
  const RawLayout& layout = known->layout;
  std::vector<bool> stored;
  std::optional<Bytes> data = Raw(disk, layout, &stored);
  if (!data) return std::nullopt;
  const std::size_t track_bytes = static_cast<std::size_t>(layout.sectors) * (128u << layout.n);
  const std::size_t stored_tracks =
      static_cast<std::size_t>(std::count(stored.begin(), stored.end(), true));
  // Only whole tracks: the size tells the format.
  if (data->size() != stored_tracks * track_bytes) return std::nullopt;
  // One media byte, room for the 160 track marks of an 80-cylinder layout, and one flag byte: 162.
  Bytes bytes(0xa2);
  bytes[0] = static_cast<unsigned char>(options.media);
  for (std::size_t track = 0; track < stored.size(); ++track) {
    bytes[1 + track] = stored[track] ? 1 : 0;
  }
  bytes[1 + stored.size()] = options.dcu ? 1 : 0;
  Append(bytes, *data);
  return bytes;
}

std::optional<Bytes> ToDip(const Disk& disk, const char* comment) {
  std::optional<Bytes> data = Raw2hd(disk, nullptr);
  if (!data) return std::nullopt;
  Bytes bytes(256);
  const unsigned char magic[] = {0x01, 0x08, 0x00, 0x13, 0x41, 0x00, 0x01, 0x00};
  std::copy(std::begin(magic), std::end(magic), bytes.begin());
  // The comment is copied unchecked after byte 16 of a 256-byte header, so it may be 240 bytes at
  // most and must not be null.
  PutText(bytes, 0x10, comment);
  Append(bytes, *data);
  return bytes;
}

// Writes a text header and then one record per track: mode, cylinder, head, count and size, the
// number maps, and the sectors. A first pass over each track checks it and settles the mode and
// the maps, since these come before the sectors.
std::optional<Bytes> ToImd(const Disk& disk, const ImdOptions& options) {
  std::string header = "IMD 1.18: 25/12/2026 10:30:45\r\n";
  header += options.comment;
  Bytes bytes(header.begin(), header.end());
  // This byte ends the comment, so a 0x1a inside options.comment would end it early.
  bytes.push_back(0x1a);
  for (const auto& [track, records] : disk.tracks) {
    if (records.size() > 255 || track / 2 > 255) return std::nullopt;
    const bool fm = !records.empty() && Density(records.front()) == 0x40;
    // The cylinder and head maps cover a whole track, so one record whose C or H differs from the
    // physical place turns both on for all of its records.
    bool maps = options.maps;
    int n = records.empty() ? 0 : records.front().n;
    for (const SectorRecord& record : records) {
      // Status 0xf0 stands for a sector without data. With data it fails the status test below, so
      // the writing loop may rely on 0xf0 meaning that there is none.
      const bool unread = Status(record) == 0xf0 && record.data.empty();
      const bool sized = unread ? Stated(record) == 0 : Whole(record) && !record.sector_count;
      if (!sized || (Density(record) == 0x40) != fm || (Density(record) & ~0x40) != 0 ||
          (Deleted(record) != 0 && Deleted(record) != 0x10) ||
          (Status(record) != 0 && Status(record) != 0xb0 && !unread) || record.n < 0 ||
          record.n > 6) {
        return std::nullopt;
      }
      // N has been limited to 0 to 6 by the test before, so the shift is defined and the size fits
      // the size table's 16 bits.
      if (!unread && Stated(record) != static_cast<std::size_t>(128 << record.n)) {
        return std::nullopt;
      }
      // The track header has room for one N, taken from the first record. Mixed sizes need the
      // size table.
      if (record.n != n && !options.size_table) return std::nullopt;
      maps = maps || record.c != track / 2 || record.h != track % 2;
    }
    bytes.push_back(fm ? 0x00 : 0x03);
    bytes.push_back(static_cast<unsigned char>(track / 2));
    bytes.push_back(static_cast<unsigned char>((track % 2) | (maps ? 0xc0 : 0x00)));
    bytes.push_back(static_cast<unsigned char>(records.size()));
    bytes.push_back(static_cast<unsigned char>(options.size_table ? 0xff : n));
    for (const SectorRecord& record : records)
      bytes.push_back(static_cast<unsigned char>(record.r));
    if (maps) {
      for (const SectorRecord& record : records)
        bytes.push_back(static_cast<unsigned char>(record.c));
      for (const SectorRecord& record : records)
        bytes.push_back(static_cast<unsigned char>(record.h));
    }
    if (options.size_table) {
      for (const SectorRecord& record : records) {
        // A sector without data states 0 bytes, so its size comes from N. An N of 3 gives 1,024,
        // written low byte first as 0x00, 0x04.
        const std::size_t size = Stated(record) == 0 ? 128u << record.n : Stated(record);
        bytes.push_back(static_cast<unsigned char>(size));
        bytes.push_back(static_cast<unsigned char>(size >> 8));
      }
    }
    for (const SectorRecord& record : records) {
      if (Status(record) == 0xf0) {
        bytes.push_back(0x00);
        continue;
      }
      const bool one_byte =
          !record.data.empty() &&
          std::all_of(record.data.begin(), record.data.end(),
                      [&](unsigned char byte) { return byte == record.data.front(); });
      // The type adds up from 1: plus 1 for one repeated byte, 2 for deleted data, 4 for a data
      // error. A plain sector is 1, and one with all three is 8.
      const int type = 1 + (one_byte ? 1 : 0) + (Deleted(record) != 0 ? 2 : 0) +
                       (Status(record) == 0xb0 ? 4 : 0);
      bytes.push_back(static_cast<unsigned char>(type));
      if (one_byte) {
        bytes.push_back(record.data.front());
      } else {
        Append(bytes, record.data);
      }
    }
  }
  return bytes;
}

// A bitwise CRC-16, highest bit first, polynomial 0xa097, starting from 0. The single byte 0x01 is
// shifted up to the top in seven steps, and the eighth gives 0xa097. `to` is cut to the end of the
// bytes, and an empty range gives 0.
unsigned Td0Crc(const Bytes& bytes, std::size_t from, std::size_t to) {
  to = std::min(to, bytes.size());
  unsigned crc = 0;
  for (std::size_t i = from; i < to; ++i) {
    crc ^= static_cast<unsigned>(bytes[i]) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xa097 : crc << 1;
    crc &= 0xffff;
  }
  return crc;
}

// Makes the 12-byte header, which stays uncompressed whatever the body is. The first two
// characters of `signature` are used, and the CRC at byte 10 covers the ten bytes before it, so it
// is set last.
Bytes Td0Header(const char* signature, int version, int stepping, int rate) {
  Bytes bytes = {static_cast<unsigned char>(signature[0]),
                 static_cast<unsigned char>(signature[1]),
                 0,
                 0x12,
                 static_cast<unsigned char>(version),
                 static_cast<unsigned char>(rate),
                 1,
                 static_cast<unsigned char>(stepping),
                 0,
                 2,
                 0,
                 0};
  PutLe16(bytes, 10, static_cast<std::uint16_t>(Td0Crc(bytes, 0, 10)));
  return bytes;
}

// Codes the bytes as LZW with fixed 12-bit codes, in blocks that can each be decoded alone. The
// bytes 41 41 41 41 give the codes 041, 100, 041, where 100 is the string 41 41 that the first
// step added.
Bytes Td0Lzw(const Bytes& bytes, std::size_t block_codes) {
  Bytes out;
  std::size_t at = 0;
  std::unordered_map<int, int> strings;
  while (at < bytes.size()) {
    // One block: the dictionary starts again at the 256 single bytes.
    strings.clear();
    int next = 256;
    std::vector<int> codes;
    int w = bytes[at++];
    while (at < bytes.size()) {
      // `w` is the code of the longest string matched so far, below 4,096, so shifting it leaves
      // the low eight bits for the next byte and each pair has its own key.
      const int key = w << 8 | bytes[at];
      const auto found = strings.find(key);
      if (found != strings.end()) {
        w = found->second;
        ++at;
        continue;
      }
      // Keeps one place for the pending `w`, which is pushed after the loop, so that a block has
      // at most block_codes codes. The byte at `at` isn't consumed and begins the next block.
      if (codes.size() + 1 == block_codes) break;
      codes.push_back(w);
      // Twelve bits can't name more than 4,096 codes. When they are used up the dictionary stays
      // as it is until the block ends.
      if (next < 4096) strings[key] = next++;
      w = bytes[at++];
    }
    codes.push_back(w);
    // The block's length counts 4-bit units, three per code, in 16 bits, so block_codes may be at
    // most 21,845.
    const std::size_t words = codes.size() * 3;
    out.push_back(static_cast<unsigned char>(words));
    out.push_back(static_cast<unsigned char>(words >> 8));
    // Two codes share three bytes: 0x123 and 0x456 become 0x23, 0x61, 0x45. An odd last code takes
    // two bytes.
    for (std::size_t i = 0; i < codes.size(); i += 2) {
      const int a = codes[i];
      out.push_back(static_cast<unsigned char>(a));
      if (i + 1 == codes.size()) {
        out.push_back(static_cast<unsigned char>(a >> 8));
        break;
      }
      const int b = codes[i + 1];
      out.push_back(static_cast<unsigned char>(a >> 8 | (b & 0x0f) << 4));
      out.push_back(static_cast<unsigned char>(b >> 4));
    }
  }
  return out;
}

namespace {

// The adaptive Huffman tree of the LZSS stream's 314 symbols (literals,
// then match lengths 3 to 60), updated after every symbol as the reader
// updates its own.
class Td0Tree {
 public:
  static constexpr int kSymbols = 314;
  static constexpr int kNodes = 2 * kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;

  // Starts all symbols at frequency 1 and joins neighbours upwards: nodes 0 to 313 are leaves, 314
  // to 626 their parents, and the root ends with 314. From then on frequencies don't fall as the
  // node number rises, and siblings are an even node and the one after it.
  Td0Tree() {
    for (int s = 0; s < kSymbols; ++s) {
      freq_[s] = 1;
      // A son of kNodes or more is a leaf and stands for symbol son - kNodes; a smaller one is the
      // first of two sibling nodes. parent_ uses the same numbering, which is why it has room for
      // the symbols past the nodes.
      son_[s] = s + kNodes;
      parent_[s + kNodes] = s;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    // A sentinel above any frequency the tree reaches, so the scan in Update() stops at the root
    // without a bounds test.
    freq_[kNodes] = 0xffff;
    // Ends the climb in Update(). Node 0 can't be a real parent, since parents have higher numbers
    // than their sons.
    parent_[kRoot] = 0;
  }

  // The symbol's code, from the root down, then the tree updated.
  std::vector<int> Code(int symbol) {
    std::vector<int> bits;
    // Siblings are an even and an odd node, so the lowest bit of a node's number says which branch
    // was taken. The climb goes from leaf to root, hence the reversal.
    for (int k = parent_[symbol + kNodes]; k != kRoot; k = parent_[k]) bits.push_back(k & 1);
    std::reverse(bits.begin(), bits.end());
    // The update comes after the bits are taken: the reader decodes the symbol with the old tree
    // and changes its own afterwards.
    Update(symbol);
    return bits;
  }

 private:
  // Halves the leaves' frequencies and builds the tree again above them, so the counts stay below
  // the sentinel.
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        // Rounds up, so that 5 becomes 3 and 1 stays 1; no symbol falls to 0. Writing in place is
        // fine because j doesn't overtake i.
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, to = kSymbols; to < kNodes; i += 2, ++to) {
      const unsigned f = freq_[i] + freq_[i + 1];
      // Looks down for the last node not heavier than the new one. The sum is at least as large as
      // its second son's frequency, so the search stops there at the latest and a parent lands
      // above its sons.
      int k = to - 1;
      while (f < freq_[k]) --k;
      ++k;
      for (int m = to; m > k; --m) {
        freq_[m] = freq_[m - 1];
        son_[m] = son_[m - 1];
      }
      freq_[k] = f;
      son_[k] = i;
    }
    // The nodes were moved about above, so the parents are set afresh from the sons. A leaf has
    // one entry to set and an inner node's two sons have one each.
    for (int i = 0; i < kNodes; ++i) {
      parent_[son_[i]] = i;
      if (son_[i] < kNodes) parent_[son_[i] + 1] = i;
    }
  }

  // Adds one to the symbol's node and to each node above it, moving a node up whenever it would
  // outweigh its right neighbour, which keeps the order by frequency.
  void Update(int symbol) {
    if (freq_[kRoot] == 0x8000) Rebuild();
    int c = parent_[symbol + kNodes];
    do {
      const unsigned f = ++freq_[c];
      if (f > freq_[c + 1]) {
        // Finds the last node lighter than the new count and trades places with it. For
        // frequencies 3 3 3 5, raising the first to 4 swaps it with the third and gives 3 3 4 5.
        int l = c + 1;
        while (f > freq_[l + 1]) ++l;
        freq_[c] = freq_[l];
        freq_[l] = f;
        const int i = son_[c];
        const int j = son_[l];
        parent_[i] = l;
        // An inner node has two sons to point back. For a leaf, i + 1 would be another symbol's
        // entry and must be left alone.
        if (i < kNodes) parent_[i + 1] = l;
        parent_[j] = c;
        if (j < kNodes) parent_[j + 1] = c;
        son_[l] = i;
        son_[c] = j;
        // The counted node now sits at `l`, so the climb goes on from there.
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  // One place more than the nodes, for the sentinel.
  unsigned freq_[kNodes + 1] = {};
  int son_[kNodes] = {};
  int parent_[kNodes + kSymbols] = {};
};

}  // namespace

// Codes the input as literals and matches of 3 to 60 bytes, each a symbol from the adaptive tree,
// with a position after a match. Ten spaces at the start match the spaces before the stream at
// distance 1: symbol 256 + 10 - 3 = 263, then nine zero bits for position 0.
Bytes Td0Lzss(const Bytes& input) {
  constexpr std::size_t kWindow = 4095;
  // The reader's ring starts as 4,036 spaces before the stream, which the
  // matches may copy as they copy what the stream gave.
  constexpr std::size_t kStart = 4036;
  Bytes bytes(kStart, 0x20);
  bytes.insert(bytes.end(), input.begin(), input.end());
  constexpr std::size_t kLongest = 60;
  Bytes out;
  // Counts the bits used in the last byte of `out`, highest first. At 0 the next bit opens a new
  // byte, so unused bits at the end stay zero.
  int filled = 0;
  auto put = [&](int value, int bits) {
    for (int b = bits - 1; b >= 0; --b) {
      if (filled == 0) out.push_back(0);
      if (((value >> b) & 1) != 0) out.back() |= static_cast<unsigned char>(0x80 >> filled);
      filled = (filled + 1) % 8;
    }
  };
  Td0Tree tree;
  auto symbol = [&](int value) {
    for (int bit : tree.Code(value)) put(bit, 1);
  };
  // The prefix codes of a position's upper six bits: 3 bits for 0, then 4,
  // 5, 6, 7 and 8 bits for the next 3, 8, 12, 24 and 16 values.
  int prefix_length[64];
  int prefix_code[64];
  {
    const int lengths[] = {3, 4, 5, 6, 7, 8};
    const int counts[] = {1, 3, 8, 12, 24, 16};
    // Counts through the 8-bit space, each code taking 256 >> length of it: 32 + 3 * 16 + 8 * 8 +
    // 12 * 4 + 24 * 2 + 16 = 256, so the codes fill it exactly. Upper value 1 starts at 32 and
    // gets the four bits 0010.
    int code = 0;
    int upper = 0;
    for (int group = 0; group < 6; ++group) {
      for (int k = 0; k < counts[group]; ++k, ++upper) {
        prefix_length[upper] = lengths[group];
        prefix_code[upper] = code >> (8 - lengths[group]);
        code += 256 >> lengths[group];
      }
    }
  }
  // The last place of every three bytes, for the matches.
  std::unordered_map<std::uint32_t, std::size_t> seen;
  auto key = [&](std::size_t at) {
    return static_cast<std::uint32_t>(bytes[at] << 16 | bytes[at + 1] << 8 | bytes[at + 2]);
  };
  // Enters the spaces before the stream as possible matches. The last two of these positions may
  // reach into the input.
  for (std::size_t k = 0; k < kStart && k + 3 <= bytes.size(); ++k) seen[key(k)] = k;
  std::size_t at = kStart;
  while (at < bytes.size()) {
    std::size_t length = 0;
    std::size_t distance = 0;
    if (at + 3 <= bytes.size()) {
      const auto found = seen.find(key(at));
      // A distance up to 4,095 makes a position up to 4,094, which fits the 12 bits that are split
      // into two halves below.
      if (found != seen.end() && at - found->second <= kWindow) {
        distance = at - found->second;
        // The source may run into the bytes being matched, as when distance 1 repeats a single
        // byte; the reader copies byte by byte and has them by then.
        while (length < kLongest && at + length < bytes.size() &&
               bytes[at + length] == bytes[at + length - distance]) {
          ++length;
        }
      }
    }
    const std::size_t step = length >= 3 ? length : 1;
    if (length >= 3) {
      // Lengths 3 to 60 map to symbols 256 to 313, the last one in the tree.
      symbol(static_cast<int>(256 + length - 3));
      // For distance 100 the position is 99: its upper part 1 goes out as the four bits 0010 and
      // its lower part 35 as six plain bits.
      const int position = static_cast<int>(distance - 1);
      put(prefix_code[position >> 6], prefix_length[position >> 6]);
      put(position & 0x3f, 6);
    } else {
      symbol(bytes[at]);
    }
    // Enters the positions inside a match too, so a later search finds the nearest place. The
    // current position goes in after its own search, which keeps the distance at 1 or more.
    for (std::size_t k = at; k < at + step && k + 3 <= bytes.size(); ++k) seen[key(k)] = k;
    at += step;
  }
  return out;
}

// Writes the header, then a body of an optional comment, track records and sector records, which
// is compressed as a whole if asked. Each record holds a CRC or the low byte of one, so its fields
// must be final before the CRC is taken.
std::optional<Bytes> ToTd0(const Disk& disk, const Td0Options& options) {
  const bool compressed = options.compression != Td0Compression::kNone;
  // This bit of the stepping byte tells the reader that a comment block comes before the first
  // track.
  int stepping = options.comment != nullptr ? 0x80 : 0x00;
  // 500 kbit/s, and FM for the whole disk if told.
  Bytes bytes =
      Td0Header(compressed ? "td" : "TD", options.compression == Td0Compression::kLzw ? 11 : 21,
                stepping, options.fm_in_header ? 0x82 : 0x02);
  Bytes body;
  if (options.comment != nullptr) {
    Bytes comment = {0, 0, 0, 0, 126, 11, 25, 10, 30, 45};
    for (const char* c = options.comment; *c != '\0'; ++c) {
      comment.push_back(*c == '\n' ? 0 : static_cast<unsigned char>(*c));
    }
    // The length goes in first, because the CRC covers everything from byte 2 on, the length
    // included.
    PutLe16(comment, 2, static_cast<std::uint16_t>(comment.size() - 10));
    PutLe16(comment, 0, static_cast<std::uint16_t>(Td0Crc(comment, 2)));
    Append(body, comment);
  }
  Bytes last_track = {0, 0, 0};
  for (const auto& [track, records] : disk.tracks) {
    // A count of 255 would be the 0xff that ends the track list, so 254 records is the limit.
    if (records.size() > 254 || track / 2 > 255) return std::nullopt;
    // With fm_in_header every track counts as FM, so any MFM record is refused below. The bit in
    // the track's head byte is set only when the header doesn't already say it.
    const bool fm = options.fm_in_header || (!records.empty() && Density(records.front()) == 0x40);
    const bool fm_bit = fm && !options.fm_in_header;
    Bytes head = {static_cast<unsigned char>(records.size()), static_cast<unsigned char>(track / 2),
                  static_cast<unsigned char>(track % 2 | (fm_bit ? 0x80 : 0x00))};
    head.push_back(static_cast<unsigned char>(Td0Crc(head)));
    last_track.assign(head.begin() + 1, head.end());
    Append(body, head);
    for (std::size_t s = 0; s < records.size(); ++s) {
      const SectorRecord& record = records[s];
      const bool no_data = record.data.empty() && Stated(record) == 0;
      if ((Density(record) == 0x40) != fm || (Density(record) & ~0x40) != 0 ||
          (Deleted(record) != 0 && Deleted(record) != 0x10) || record.sector_count ||
          record.n < 0 || record.n > 7) {
        return std::nullopt;
      }
      const int status = Status(record);
      // The conditional covers the whole rest of the test: without data the status must be 0 or
      // 0xf0, and with data it must be 0 or 0xb0, with the data complete and of the size N gives.
      if (no_data ? status != 0 && status != 0xf0
                  : (status != 0 && status != 0xb0) || !Whole(record) ||
                        Stated(record) != static_cast<std::size_t>(128 << record.n)) {
        return std::nullopt;
      }
      // The flags add up: 0x01 for an ID seen before on the track, 0x02 for a data error, 0x04 for
      // deleted data, and 0x10 or 0x20 for a sector without data, depending on its status.
      int flags = Deleted(record) != 0 ? 0x04 : 0x00;
      if (status == 0xb0) flags |= 0x02;
      if (no_data) flags |= status == 0xf0 ? 0x20 : 0x10;
      for (std::size_t before = 0; before < s; ++before) {
        const SectorRecord& other = records[before];
        if (other.c == record.c && other.h == record.h && other.r == record.r &&
            other.n == record.n) {
          flags |= 0x01;
        }
      }
      Bytes sector = {static_cast<unsigned char>(record.c), static_cast<unsigned char>(record.h),
                      static_cast<unsigned char>(record.r), static_cast<unsigned char>(record.n),
                      static_cast<unsigned char>(flags)};
      // The low byte of the CRC of the sector's unpacked data, or of the five header bytes when
      // there is no data.
      sector.push_back(static_cast<unsigned char>(no_data ? Td0Crc(sector) : Td0Crc(record.data)));
      Append(body, sector);
      if (no_data) continue;
      const Bytes& data = record.data;
      Bytes block = {0, 0, 0};
      bool one_word = true;
      // True when the data is one two-byte word over and over: even bytes equal the first and odd
      // bytes the second.
      for (std::size_t i = 2; i < data.size(); ++i) one_word = one_word && data[i] == data[i % 2];
      if (options.packed && one_word) {
        block[2] = 1;
        block.resize(7);
        // The count is in words: 1,024 equal bytes give 512, and the block is seven bytes long,
        // with a length field of 5.
        PutLe16(block, 3, static_cast<std::uint16_t>(data.size() / 2));
        block[5] = data[0];
        block[6] = data[1];
      } else if (options.packed) {
        // Runs of four words or more, the rest literal, each at most 255.
        block[2] = 2;
        std::size_t literal = 0;
        // Writes the bytes from `literal` up to `end` as pieces of at most 255, since the count is
        // one byte: 600 bytes become 255, 255 and 90.
        auto flush = [&](std::size_t end) {
          while (literal < end) {
            const std::size_t count = std::min<std::size_t>(255, end - literal);
            block.push_back(0);
            block.push_back(static_cast<unsigned char>(count));
            block.insert(block.end(), data.begin() + static_cast<std::ptrdiff_t>(literal),
                         data.begin() + static_cast<std::ptrdiff_t>(literal + count));
            literal += count;
          }
        };
        std::size_t at = 0;
        while (at < data.size()) {
          std::size_t words = 1;
          while (words < 255 && at + 2 * words + 1 < data.size() &&
                 data[at + 2 * words] == data[at] && data[at + 2 * words + 1] == data[at + 1]) {
            ++words;
          }
          // A run takes four bytes, so from four words on it replaces at least eight. The waiting
          // literals are flushed first to keep the data in order.
          if (words >= 4) {
            flush(at);
            block.insert(block.end(),
                         {1, static_cast<unsigned char>(words), data[at], data[at + 1]});
            at += 2 * words;
            literal = at;
          } else {
            at += 2;
          }
        }
        flush(data.size());
      } else {
        block.resize(3 + data.size());
        std::copy(data.begin(), data.end(), block.begin() + 3);
      }
      // The length counts what follows its own two bytes, so it can be set only when the block is
      // finished.
      PutLe16(block, 0, static_cast<std::uint16_t>(block.size() - 2));
      Append(body, block);
    }
  }
  // Stands where the next track's sector count would be, and ends the list.
  body.push_back(0xff);
  // Teledisk ends with a stale copy of the last track record's cylinder,
  // head and CRC.
  if (!options.short_end) Append(body, last_track);
  if (compressed) {
    // Bytes after the end, as Teledisk pads its stream, so that a reader
    // that stops early still gets the last of it.
    Append(body, {0x00, 0x01, 0x02});
    Append(bytes, options.compression == Td0Compression::kLzw ? Td0Lzw(body) : Td0Lzss(body));
  } else {
    Append(bytes, body);
  }
  return bytes;
}

}  // namespace testing_d88

namespace testing_d88 {
namespace {

// CRC-16 of polynomial 0x1021 from 0xffff, as a controller writes a field's.
std::uint16_t FieldCrc(const Bytes& bytes) {
  // Works like Td0Crc() with another polynomial and start value. For MFM the caller puts the three
  // A1 syncs in front, as they are part of the sum.
  unsigned crc = 0xffff;
  for (const unsigned char byte : bytes) {
    crc ^= static_cast<unsigned>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xffff;
  }
  return static_cast<std::uint16_t>(crc);
}

// A track's cells, in time order, as a controller writes them: MFM, or FM
// with every cell doubled.
class TrackCells {
 public:
  TrackCells(bool fm, bool fm_cell_first) : fm_(fm), fm_cell_first_(fm_cell_first) {}

  void Byte(int value, int count = 1) {
    for (int i = 0; i < count; ++i) {
      if (fm_) {
        Fm(value, 0xff);
      } else {
        unsigned cells = 0;
        for (int bit = 7; bit >= 0; --bit) {
          // MFM writes a clock and a data cell per bit, and the clock is 1 only between two 0
          // bits. That makes the last data bit matter across bytes, so it is kept in previous_.
          const int data = (value >> bit) & 1;
          cells =
              cells << 2 | ((previous_ == 0 && data == 0) ? 2u : 0u) | static_cast<unsigned>(data);
          previous_ = data;
        }
        Put(cells, 16);
      }
    }
  }
  // In this class the name Bytes means this method, so the vector type has to be written with its
  // namespace.
  void Bytes(const testing_d88::Bytes& bytes) {
    for (const unsigned char byte : bytes) Byte(byte);
  }
  // MFM's three A1 syncs, a clock missing in each, or FM's mark of clock C7.
  void IdSyncs() { Syncs(0xa1, 0x4489); }
  void IndexSyncs() { Syncs(0xc2, 0x5224); }
  // In FM the missing clocks are in the mark itself: 0xfe with clock 0xc7 gives the cells 0xf57e.
  // In MFM the syncs before it do that job, and fm_clock isn't used.
  void Mark(int value, int fm_clock) {
    if (fm_) {
      Fm(value, fm_clock);
    } else {
      Byte(value);
    }
  }
  std::size_t size() const { return cells_.size(); }
  std::vector<unsigned char>& cells() { return cells_; }

 private:
  void Syncs(int value, unsigned cells) {
    if (fm_) return;
    for (int i = 0; i < 3; ++i) Put(cells, 16);
    // The cells bypass Byte(), so the last data bit is set by hand for the next byte's first
    // clock.
    previous_ = value & 1;
  }
  void Fm(int value, int clock) {
    unsigned cells = 0;
    for (int bit = 7; bit >= 0; --bit) {
      cells = cells << 2 | static_cast<unsigned>((clock >> bit) & 1) << 1 |
              static_cast<unsigned>((value >> bit) & 1);
    }
    Put(cells, 16);
  }
  void Put(unsigned cells, int count) {
    for (int bit = count - 1; bit >= 0; --bit) {
      const unsigned char cell = (cells >> bit) & 1;
      // Each FM cell becomes two, the real one and an empty one, so an FM byte takes 32 cells
      // against MFM's 16.
      if (!fm_) {
        cells_.push_back(cell);
      } else if (fm_cell_first_) {
        cells_.insert(cells_.end(), {cell, 0});
      } else {
        cells_.insert(cells_.end(), {0, cell});
      }
    }
  }

  bool fm_;
  bool fm_cell_first_;
  int previous_ = 0;
  std::vector<unsigned char> cells_;
};

// The cells of a track's records, `cells` of them, or nothing when they do
// not fit. `cut_at`, when not null, gets the cell halfway through the
// second record's data.
std::optional<std::vector<unsigned char>> HfeTrack(const std::vector<SectorRecord>& records,
                                                   std::size_t cells, bool fm_cell_first,
                                                   std::size_t* cut_at, int stated_n) {
  if (records.empty()) return std::nullopt;
  const bool fm = Density(records.front()) == 0x40;
  // Checks the whole track first: one density throughout, and a status that the cells can express.
  // Status 0xf0 means an ID without a data field, 0xa0 a bad ID CRC and 0xb0 a bad data CRC.
  for (const SectorRecord& record : records) {
    const bool unread = Status(record) == 0xf0;
    const bool sized = unread ? record.data.empty() && Stated(record) == 0
                              : record.n >= 0 && record.n <= 6 &&
                                    Stated(record) == static_cast<std::size_t>(128 << record.n) &&
                                    Whole(record);
    if (!sized || record.sector_count || (Density(record) == 0x40) != fm ||
        (Density(record) & ~0x40) != 0 || (Deleted(record) != 0 && Deleted(record) != 0x10) ||
        (Status(record) != 0 && Status(record) != 0xa0 && Status(record) != 0xb0 && !unread)) {
      return std::nullopt;
    }
  }
  const std::size_t byte_cells = fm ? 32 : 16;
  const int gap = fm ? 0xff : 0x4e;
  const std::size_t sync = fm ? 6 : 12;
  const std::size_t syncs = fm ? 0 : 3;
  // Everything but gap 3 and the gap up to the index.
  std::size_t used = fm ? 40 + 6 + 1 + 26 : 80 + 12 + 4 + 50;
  for (const SectorRecord& record : records) {
    used += sync + syncs + 7 + (fm ? 11 : 22);
    if (!record.data.empty()) used += sync + syncs + 1 + record.data.size() + 2;
  }
  const std::size_t room = cells / byte_cells;
  // Must come before gap 3 is worked out, as the unsigned difference would wrap around.
  if (used > room) return std::nullopt;
  // Shares out the room left, up to the usual gap: with 10,368 bytes of room the example leaves
  // 1,534, or 191 a sector, so it gets the full 116.
  const std::size_t gap3 = std::min<std::size_t>(fm ? 27 : 116, (room - used) / records.size());

  TrackCells track(fm, fm_cell_first);
  track.Byte(gap, fm ? 40 : 80);
  track.Byte(0, static_cast<int>(sync));
  track.IndexSyncs();
  track.Mark(0xfc, 0xd7);
  track.Byte(gap, fm ? 26 : 50);
  const Bytes mfm_syncs = {0xa1, 0xa1, 0xa1};
  for (std::size_t i = 0; i < records.size(); ++i) {
    const SectorRecord& record = records[i];
    track.Byte(0, static_cast<int>(sync));
    track.IdSyncs();
    track.Mark(0xfe, 0xc7);
    Bytes id = {static_cast<unsigned char>(record.c), static_cast<unsigned char>(record.h),
                static_cast<unsigned char>(record.r),
                static_cast<unsigned char>(stated_n >= 0 ? stated_n : record.n)};
    Bytes covered = fm ? Bytes{} : mfm_syncs;
    covered.push_back(0xfe);
    covered.insert(covered.end(), id.begin(), id.end());
    std::uint16_t crc = FieldCrc(covered);
    // Flips a bit in both CRC bytes, so the check fails while the ID itself stays readable.
    if (Status(record) == 0xa0) crc ^= 0x0101;
    id.push_back(static_cast<unsigned char>(crc >> 8));
    id.push_back(static_cast<unsigned char>(crc));
    track.Bytes(id);
    track.Byte(gap, fm ? 11 : 22);
    if (!record.data.empty()) {
      track.Byte(0, static_cast<int>(sync));
      track.IdSyncs();
      const int mark = Deleted(record) != 0 ? 0xf8 : 0xfb;
      track.Mark(mark, 0xc7);
      // Called right after the mark, so size() is the first cell of the data. For 1,024 bytes in
      // MFM the cut lies 512 * 16 = 8,192 cells further on. It stays unset when the second record
      // has no data.
      if (i == 1 && cut_at != nullptr) *cut_at = track.size() + record.data.size() / 2 * byte_cells;
      covered = fm ? Bytes{} : mfm_syncs;
      covered.push_back(static_cast<unsigned char>(mark));
      covered.insert(covered.end(), record.data.begin(), record.data.end());
      crc = FieldCrc(covered);
      if (Status(record) == 0xb0) crc ^= 0x0101;
      track.Bytes(record.data);
      track.Bytes({static_cast<unsigned char>(crc >> 8), static_cast<unsigned char>(crc)});
    }
    track.Byte(gap, static_cast<int>(gap3));
  }
  while (track.size() < cells) track.Byte(gap);
  std::vector<unsigned char> out = std::move(track.cells());
  // Cuts off what the last gap byte wrote past the end.
  out.resize(cells);
  return out;
}

// One side's cells as an HFE's bytes, each byte's cells from its lowest bit
// on; version 3 with an index mark and a bit rate first, random cells in
// gap 4a, and a NOP, a bit rate and a skip of three cells in the first
// sector's data.
Bytes HfeSide(const std::vector<unsigned char>& cells, int version, int rate_ticks) {
  // Turns a byte's bits around, since the stream's lowest bit comes first: 3 becomes 0xc0.
  const auto reversed = [](unsigned value) {
    unsigned out = 0;
    for (int bit = 0; bit < 8; ++bit) out = out << 1 | ((value >> bit) & 1);
    return static_cast<unsigned char>(out);
  };
  Bytes bytes;
  if (version == 3) bytes = {0x8f, 0x4f, reversed(static_cast<unsigned>(rate_ticks))};
  std::size_t i = 0;
  for (int k = 0; i < cells.size(); ++k) {
    // `k` counts the stream's bytes of cells, not the command bytes inserted. The skipped cells
    // must be passed over in `i` as well, or the rest of the track would shift by eight cells.
    if (version == 3 && k == 16) {
      bytes.push_back(0x2f);  // RAND, for eight cells of gap
      i += 8;
      continue;
    }
    unsigned byte = 0;
    int first = 0;
    if (version == 3 && k == 600) {
      // Inside the first sector's data: NOP, SETBITRATE again, and SKIPBITS
      // 3 of a byte whose first three cells are not the stream's.
      bytes.insert(bytes.end(),
                   {0x0f, 0x4f, reversed(static_cast<unsigned>(rate_ticks)), 0xcf, reversed(3)});
      // The three lowest bits are filler that the reader skips, so this byte carries just five
      // cells of the track, and the later ones no longer start at multiples of eight.
      byte = 0x05;
      first = 3;
    }
    for (int bit = first; bit < 8 && i < cells.size(); ++bit)
      byte |= static_cast<unsigned>(cells[i++]) << bit;
    bytes.push_back(static_cast<unsigned char>(byte));
  }
  return bytes;
}

}  // namespace

// Encodes both sides of each cylinder to cells, cuts and rotates them alike, packs them, and then
// lays out the header, the track table and the sides interleaved in 256-byte halves.
std::optional<Bytes> ToHfe(const Disk& disk, const HfeOptions& options) {
  const int last = LastTrack(disk);
  // The last track must be head 1, as the file stores both sides of each cylinder. A track missing
  // in between is refused below.
  if (last < 0 || last % 2 != 1 || last / 2 >= 256) return std::nullopt;
  const bool high = disk.media_type == 0x20;
  const int rate = high ? 500 : 250;
  const int rpm = high ? 360 : 300;
  // A revolution's cells, as many whole halves of a block (2,048 cells)
  // as it holds: floptool misreads side 1 of a track that ends inside
  // one.
  const std::size_t cells =
      static_cast<std::size_t>(rate) * 2000 * 60 / static_cast<std::size_t>(rpm) / 2048 * 2048;
  const int cylinders = last / 2 + 1;
  std::vector<Bytes> sides[2];
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    std::size_t cut = cells;
    std::optional<std::vector<unsigned char>> track_cells[2];
    for (int head = 0; head < 2; ++head) {
      const auto held = disk.tracks.find(cylinder * 2 + head);
      if (held == disk.tracks.end()) return std::nullopt;
      std::size_t cut_at = cells;
      track_cells[head] =
          HfeTrack(held->second, cells, options.fm_cell_first,
                   cylinder == options.cut_cylinder ? &cut_at : nullptr,
                   cylinder == options.overstated_cylinder ? options.overstated_n : -1);
      if (!track_cells[head]) return std::nullopt;
      // Takes the earlier cut of the two heads, so both sides stay equally long.
      cut = std::min(cut, cut_at);
    }
    for (int head = 0; head < 2; ++head) {
      std::vector<unsigned char>& track = *track_cells[head];
      // Whole bytes only, as HfeSide() packs eight cells into each.
      track.resize(cut / 8 * 8);
      // The remainder keeps the rotation within the track, which may have just been cut shorter.
      // Both sides turn by the same amount.
      const auto rotation = static_cast<std::ptrdiff_t>(options.rotated_cells % track.size());
      std::rotate(track.begin(), track.begin() + rotation, track.end());
      sides[head].push_back(HfeSide(*track_cells[head], options.version, high ? 36 : 72));
    }
  }
  Bytes bytes(512, 0xff);
  PutText(bytes, 0, options.version == 3 ? "HXCHFEV3" : "HXCPICFE");
  bytes[8] = 0;
  bytes[9] = static_cast<unsigned char>(cylinders);
  bytes[10] = 2;
  bytes[11] = 0;
  PutLe16(bytes, 12, static_cast<std::uint16_t>(rate));
  PutLe16(bytes, 14, static_cast<std::uint16_t>(rpm));
  bytes[16] = high ? 0x01 : 0x00;
  bytes[17] = 1;
  PutLe16(bytes, 18, 1);
  bytes[20] = options.write_protected ? 0x00 : 0xff;
  // Four bytes per cylinder, rounded up to whole blocks: 77 cylinders need 308 bytes and one
  // block, 129 need 516 and two.
  const std::size_t lut_blocks = (static_cast<std::size_t>(cylinders) * 4 + 511) / 512;
  bytes.resize(512 * (1 + lut_blocks), 0xff);
  for (int cylinder = 0; cylinder < cylinders; ++cylinder) {
    const std::size_t c = static_cast<std::size_t>(cylinder);
    const std::size_t side_size = std::max(sides[0][c].size(), sides[1][c].size());
    // The filler must not disturb the stream: in version 3 it is the NOP command, otherwise a
    // plain pattern of cells.
    const unsigned char pad = options.version == 3 ? 0x0f : 0x88;
    sides[0][c].resize(side_size, pad);
    sides[1][c].resize(side_size, pad);
    // Read before the track is appended, so it gives the track's first block. The division is
    // exact because the header, the table and each appended pair of halves are multiples of 512
    // bytes.
    PutLe16(bytes, 512 + 4 * c, static_cast<std::uint16_t>(bytes.size() / 512));
    // The length covers both sides together and leaves out the padding of the last block: 20,736
    // bytes a side give 41,472.
    PutLe16(bytes, 512 + 4 * c + 2, static_cast<std::uint16_t>(2 * side_size));
    const std::size_t blocks = (side_size + 255) / 256;
    for (std::size_t block = 0; block < blocks; ++block) {
      for (int head = 0; head < 2; ++head) {
        // Each 512-byte block holds 256 bytes of side 0 and then 256 of side 1. The last half
        // starts out as filler, so a side that ends inside it needs no extra step.
        Bytes half(256, pad);
        const Bytes& side = sides[head][c];
        const std::size_t from = block * 256;
        std::copy(side.begin() + static_cast<std::ptrdiff_t>(from),
                  side.begin() + static_cast<std::ptrdiff_t>(std::min(side.size(), from + 256)),
                  half.begin());
        Append(bytes, half);
      }
    }
  }
  return bytes;
}

}  // namespace testing_d88
