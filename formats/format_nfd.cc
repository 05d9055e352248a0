// NFD, revisions 0 and 1: a header with a signature, a comment, the header
// size (where the sector data starts), a write-protect byte, and tables of
// 16-byte sector entries with the ID, the MFM and DDAM flags, the status and
// the drive mode (PDA) of every sector.
//
// Revision 0 has one fixed table of 163 tracks x 26 entries; an entry whose
// C is 0xff is unused. Its data lies track by track in index order, entry
// by entry, 128 << N bytes for every used entry. A track's offset is the
// file offset of its first entry in that table.
//
// Revision 1 has, for each track index, the offset of a table of its own (0:
// the track is not there), which counts its sectors and its extra records;
// every counted entry is a sector, whatever its C. Its data lies in the
// order of the tables' offsets, and for each track every sector's data once
// and then its re-reads (a retry count of them), then every extra record's
// data, which belongs to no sector. The first copy is the sector's data; the
// re-reads and the extra data are skipped. A track's offset is its table's.
//
// A record's offset is that of its entry. A record is there when its entry
// is in the file; a record whose data the end of the file cuts short, or
// that starts at or past the end, is short, with what the file holds of it.
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_common.h"
#include "formats/image_format.h"

namespace d88 {
namespace {

constexpr char kSignature[] = "T98FDDIMAGE.R";
constexpr int kSignatureSize = sizeof kSignature - 1;
constexpr int kCommentOffset = 0x10;
constexpr int kCommentSize = 256;
constexpr int kHeaderSizeOffset = 0x110;
constexpr int kWriteProtectOffset = 0x114;
constexpr int kEntrySize = 16;

constexpr int kR0TableOffset = 0x120;
constexpr int kR0Tracks = 163;
constexpr int kR0Entries = 26;
constexpr std::int64_t kR0HeaderEnd = kR0TableOffset + kR0Tracks * kR0Entries * kEntrySize;

constexpr int kR1TrackOffsets = 0x120;
constexpr int kR1HeaderEnd = 0x3c0;
constexpr int kR1TableHead = 16;

// 0 or 1 for a signature of revision 0 or 1, -1 for none.
int Revision(const unsigned char* head, int head_size) {
  if (head_size < kSignatureSize + 2 || std::memcmp(head, kSignature, kSignatureSize) != 0 ||
      head[kSignatureSize + 1] != 0) {
    return -1;
  }
  const unsigned char digit = head[kSignatureSize];
  return digit == '0' ? 0 : digit == '1' ? 1 : -1;
}

bool Detect(const unsigned char* head, int head_size, ByteSource&) {
  return Revision(head, head_size) >= 0;
}

// Adds the sector entries of both revisions to the disk, track by track,
// and notes what cannot be read; the drive mode of the first sector and the
// fullest track then tell the disk's media type.
class EntryAdder {
 public:
  explicit EntryAdder(DecodedDisk& disk) : disk_(disk) {}

  // Adds the sector that `entry` describes (C, H, R, N, MFM flag, DDAM
  // flag, status at 0..6, the PDA at `pda_at`), its data at `data_offset`.
  void Add(int track, const unsigned char* entry, int pda_at, std::int64_t offset,
           std::int64_t data_offset) {
    const int n = entry[3];
    if (n > kMaxRecordSizeCode) {
      ++too_large_;
      return;
    }
    DecodedSector sector;
    sector.c = entry[0];
    sector.h = entry[1];
    sector.r = entry[2];
    sector.n = n;
    sector.density = entry[4] == 0 ? 0x40 : 0x00;
    sector.deleted = entry[5] != 0 ? 0x10 : 0x00;
    sector.status = entry[6];
    sector.data_size = 128 << n;
    sector.offset = offset;
    sector.data_offset = data_offset;
    if (!disk_.Add(track, sector)) full_ = true;
    track_bytes_ += sector.data_size;
    // The drive mode the disk was read in: of the first sector in track order.
    if (track < pda_track_) {
      pda_track_ = track;
      pda_ = entry[pda_at];
    }
  }

  // Notes what the track held that cannot be read, and starts the next.
  void EndTrack(int track) {
    if (too_large_ > 0) {
      disk_.AddNote("size_code_too_large", track,
                    RecordCountText(too_large_) +
                        " with N above 8, whose data no record can state, are not read",
                    kSizeCodeTooLargeRun, too_large_);
    }
    largest_track_ = std::max(largest_track_, track_bytes_);
    too_large_ = 0;
    track_bytes_ = 0;
  }

  void Finish() {
    if (pda_track_ < kTrackCount) disk_.AddNumberField("nfd_pda", pda_);
    // The PDA names the drive mode; a mode it does not name leaves the
    // tracks to tell.
    if (pda_track_ < kTrackCount && pda_ == 0x10) {
      disk_.media_type = 0x10;
    } else if (pda_track_ < kTrackCount && (pda_ == 0x90 || pda_ == 0x30)) {
      disk_.media_type = 0x20;
    } else {
      disk_.media_type = MediaTypeForTrackBytes(largest_track_);
    }
  }

  // True once the disk has refused a record for want of room.
  bool Full() const { return full_; }

 private:
  DecodedDisk& disk_;
  int too_large_ = 0;
  bool full_ = false;
  std::int64_t track_bytes_ = 0;
  std::int64_t largest_track_ = 0;
  int pda_track_ = kTrackCount;
  int pda_ = 0;
};

void DecodeR0(ByteSource& file, DecodedDisk& disk, std::int64_t header_size) {
  disk.format = "nfd-r0";
  disk.label = "NFD revision 0";
  if (header_size < kR0HeaderEnd) {
    disk.AddNote("header_size_in_header", -1,
                 "header size " + Grouped(header_size) +
                     " lies inside the header and sector table, which end at " +
                     Grouped(kR0HeaderEnd) + "; the data is read from there");
  }
  EntryAdder adder(disk);
  std::int64_t at = header_size;
  const bool whole = WalkFixedTable(
      file, disk, {kR0TableOffset, kR0Tracks, kR0Entries, kEntrySize},
      [&](int track, const unsigned char* entry, std::int64_t offset) {
        adder.Add(track, entry, 10, offset, at);
        at = AddClamped(at, SectorSpan(entry[3]));
      },
      [&](int track) { adder.EndTrack(track); });
  adder.Finish();
  if (whole && header_size <= file.Size()) NoteFileEnd(disk, file.Size(), at, "short");
}

// A revision-1 table and the tracks whose offsets point at it, with the
// room it has: up to the next table, the sector data or the end of the
// file, whichever comes first.
struct Table {
  std::int64_t offset;
  std::vector<int> tracks;  // in index order; the first owns the data
  std::int64_t room_end;
  std::string room_limit;  // what ends the room, in words
};

// The distinct tables of the header's offsets, in the order of their
// offsets, which the data follows.
std::vector<Table> DistinctTables(const unsigned char* header, int header_read,
                                  std::int64_t header_size, std::int64_t size) {
  std::vector<std::pair<std::int64_t, int>> offsets;  // offset, track
  for (int track = 0; track < kTrackCount; ++track) {
    const int at = kR1TrackOffsets + 4 * track;
    if (at + 4 > header_read) break;
    const std::uint32_t offset = ReadU32Le(header + at);
    if (offset != 0) offsets.emplace_back(offset, track);
  }
  std::stable_sort(offsets.begin(), offsets.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<Table> tables;
  for (const auto& [offset, track] : offsets) {
    if (tables.empty() || tables.back().offset != offset) {
      tables.push_back({offset, {}, size, "the end of the file"});
    }
    tables.back().tracks.push_back(track);
  }
  for (std::size_t k = 0; k < tables.size(); ++k) {
    Table& table = tables[k];
    if (k + 1 < tables.size() && tables[k + 1].offset < table.room_end) {
      table.room_end = tables[k + 1].offset;
      table.room_limit = "the table of track " + std::to_string(tables[k + 1].tracks.front());
    }
    if (table.offset < header_size && header_size < table.room_end) {
      table.room_end = header_size;
      table.room_limit = "the sector data";
    }
  }
  return tables;
}

void DecodeR1(ByteSource& file, DecodedDisk& disk, const unsigned char* header, int header_read,
              std::int64_t header_size) {
  disk.format = "nfd-r1";
  disk.label = "NFD revision 1";
  if (header_read < kR1HeaderEnd) {
    disk.AddNote("header_cut_short", -1,
                 "the file ends inside the 960-byte header: the tracks whose table offset is "
                 "not in it are not read");
  }
  if (header_size < kR1HeaderEnd) {
    disk.AddNote("header_size_in_header", -1,
                 "header size " + Grouped(header_size) +
                     " lies inside the 960-byte header; the data is read from there");
  }
  EntryAdder adder(disk);
  const std::int64_t size = file.Size();
  std::int64_t at = header_size;  // where the next table's data starts
  for (const Table& table : DistinctTables(header, header_read, header_size, size)) {
    for (const int track : table.tracks) {
      if (table.offset < kR1HeaderEnd) {
        disk.AddNote("table_in_header", track,
                     "its table at " + Grouped(table.offset) +
                         " lies inside the 960-byte header; it is read from there",
                     "their tables lie inside the 960-byte header; they are read from there");
      } else if (table.offset >= header_size && header_size >= kR1HeaderEnd &&
                 header_size <= size) {
        disk.AddNote("table_in_data", track,
                     "its table at " + Grouped(table.offset) +
                         " lies in the sector data, which starts at " + Grouped(header_size),
                     "their tables lie in the sector data");
      }
      if (track != table.tracks.front()) {
        disk.AddNote("table_shared", track,
                     "its table is that of track " + std::to_string(table.tracks.front()),
                     "their tables are those of earlier tracks");
      }
    }
    unsigned char head[kR1TableHead];
    if (file.Read(table.offset, head, kR1TableHead) < kR1TableHead) {
      for (const int track : table.tracks) {
        disk.AddNote("table_past_file", track,
                     "its table at " + Grouped(table.offset) +
                         " lies past the end of the file: the track is not read, and the "
                         "data of the tracks after it may be misplaced",
                     "their tables lie past the end of the file: the tracks are not read, and "
                     "the data of the tracks after them may be misplaced");
      }
      continue;
    }
    const int sectors = ReadU16Le(head);
    const int extras = ReadU16Le(head + 2);
    const std::int64_t room =
        std::max<std::int64_t>(0, (table.room_end - table.offset - kR1TableHead) / kEntrySize);
    const std::int64_t sectors_read = std::min<std::int64_t>(sectors, room);
    const std::int64_t extras_read = std::min<std::int64_t>(extras, room - sectors_read);

    // The entries once, and where each sector's data lies: its first copy,
    // after the copies of the sectors before it.
    const std::int64_t first_entry = table.offset + kR1TableHead;
    std::vector<unsigned char> entries(static_cast<std::size_t>(sectors_read + extras_read) *
                                       kEntrySize);
    const int got = entries.empty()
                        ? 0
                        : file.Read(first_entry, entries.data(), static_cast<int>(entries.size()));
    const std::int64_t whole = got / kEntrySize;
    std::vector<std::int64_t> data_offsets;
    for (std::int64_t s = 0; s < std::min(sectors_read, whole); ++s) {
      const unsigned char* entry = entries.data() + s * kEntrySize;
      data_offsets.push_back(at);
      at = AddClamped(at, MulClamped(SectorSpan(entry[3]), entry[10] + 1));
    }
    for (std::int64_t x = sectors_read; x < std::min(sectors_read + extras_read, whole); ++x) {
      const unsigned char* entry = entries.data() + x * kEntrySize;
      at = AddClamped(at, MulClamped(ReadU32Le(entry + 10), entry[9] + 1));
    }

    // Every track of the table holds the same records, on the same data.
    for (const int track : table.tracks) {
      disk.SetTrackOffset(track, table.offset);
      if (sectors + extras > room) {
        disk.AddNote("table_over_room", track,
                     "its table counts " + Grouped(sectors) + " sectors and " + Grouped(extras) +
                         " extra records, " + Grouped(sectors + extras) + " entries, but " +
                         Grouped(room) + " fit before " + table.room_limit +
                         ": only those are read",
                     "their tables count more entries than fit before what follows: only those "
                     "are read");
      }
      for (std::size_t s = 0; s < data_offsets.size(); ++s) {
        // A table read again needs no records past what the disk can take.
        if (track != table.tracks.front() && adder.Full()) break;
        adder.Add(track, entries.data() + s * kEntrySize, 11,
                  first_entry + static_cast<std::int64_t>(s) * kEntrySize, data_offsets[s]);
      }
      adder.EndTrack(track);
    }
  }
  adder.Finish();
  if (header_size <= size) NoteFileEnd(disk, size, at, "short");
}

bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char header[kR1HeaderEnd] = {};
  const int header_read = file.Read(0, header, kR1HeaderEnd);
  const int revision = Revision(header, header_read);
  if (revision < 0) {
    *why = "no T98FDDIMAGE.R0 or .R1 signature";
    return false;
  }
  const int comment_end = std::min(header_read, kCommentOffset + kCommentSize);
  std::string comment;
  for (int i = kCommentOffset; i < comment_end && header[i] != 0; ++i) {
    comment += static_cast<char>(header[i]);
  }
  disk.AddByteField("nfd_comment", comment);
  if (header_read < kR0TableOffset) {
    disk.AddNote("header_cut_short", -1,
                 "the file ends inside the header, before its sector table");
  }
  disk.write_protect = header[kWriteProtectOffset] != 0 ? 0x10 : 0x00;
  const std::int64_t header_size = ReadU32Le(header + kHeaderSizeOffset);
  if (header_size > file.Size()) {
    disk.AddNote("header_size_past_file", -1,
                 "header size " + Grouped(header_size) +
                     " lies past the end of the file: no sector data is there");
  }
  if (revision == 0) {
    DecodeR0(file, disk, header_size);
  } else {
    DecodeR1(file, disk, header, header_read, header_size);
  }
  return true;
}

}  // namespace

extern const ImageFormat kNfdFormat = {"nfd", "an NFD", Detect, Decode, nullptr};

}  // namespace d88
