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

#include "d88/format_common.h"
#include "d88/image_format.h"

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

bool Detect(const unsigned char* head, int head_size, std::int64_t) {
  return Revision(head, head_size) >= 0;
}

// What the decoders of both revisions gather over the tracks.
class Reading {
 public:
  Reading(ImageBytes& file, DecodedDisk& disk) : file_(file), disk_(disk) {}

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
      disk_.AddNote(
          "size_code_too_large", track,
          Records(too_large_) + " with N above 8, whose data no record can state, are not read",
          kSizeCodeTooLargeRun, too_large_);
    }
    largest_track_ = std::max(largest_track_, track_bytes_);
    too_large_ = 0;
    track_bytes_ = 0;
  }

  void Finish() {
    if (pda_track_ < kTrackCount) disk_.AddNumber("nfd_pda", pda_);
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

  // True when the `count` bytes at `offset` are all in the file.
  bool ReadWhole(std::int64_t offset, unsigned char* dest, int count) {
    return file_.Read(offset, dest, count) == count;
  }

 private:
  ImageBytes& file_;
  DecodedDisk& disk_;
  int too_large_ = 0;
  bool full_ = false;
  std::int64_t track_bytes_ = 0;
  std::int64_t largest_track_ = 0;
  int pda_track_ = kTrackCount;
  int pda_ = 0;
};

void DecodeR0(ImageBytes& file, DecodedDisk& disk, std::int64_t header_size) {
  disk.format = "nfd-r0";
  disk.label = "NFD revision 0";
  if (header_size < kR0HeaderEnd) {
    disk.AddNote("header_size_in_header", -1,
                 "header size " + Grouped(header_size) +
                     " lies inside the header and sector table, which end at " +
                     Grouped(kR0HeaderEnd) + "; the data is read from there");
  }
  Reading reading(file, disk);
  std::int64_t at = header_size;
  const bool whole = WalkFixedTable(
      file, disk, {kR0TableOffset, kR0Tracks, kR0Entries, kEntrySize},
      [&](int track, const unsigned char* entry, std::int64_t offset) {
        reading.Add(track, entry, 10, offset, at);
        at = AddClamped(at, SectorSpan(entry[3]));
      },
      [&](int track) { reading.EndTrack(track); });
  reading.Finish();
  if (whole && header_size <= file.Size()) NoteFileEnd(disk, file.Size(), at, "short");
}

struct Table {
  int track;
  std::int64_t offset;
};

// The 16-byte entries of a revision-1 table, read a chunk at a time: the
// table is read once, at open.
class EntryChunks {
 public:
  EntryChunks(ImageBytes& file, std::int64_t start) : file_(file), start_(start) {}

  // Entry `k` (read in ascending order), or null when the file ends in it.
  const unsigned char* Entry(std::int64_t k) {
    if (k < first_ || k >= first_ + count_) {
      first_ = k;
      count_ = file_.Read(start_ + k * kEntrySize, chunk_, kChunkEntries * kEntrySize) / kEntrySize;
    }
    return k < first_ + count_ ? chunk_ + (k - first_) * kEntrySize : nullptr;
  }

 private:
  static constexpr int kChunkEntries = 64;
  ImageBytes& file_;
  std::int64_t start_;
  std::int64_t first_ = 0;
  std::int64_t count_ = 0;
  unsigned char chunk_[kChunkEntries * kEntrySize];
};

void DecodeR1(ImageBytes& file, DecodedDisk& disk, const unsigned char* header, int header_read,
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
  std::vector<Table> tables;
  for (int track = 0; track < kTrackCount; ++track) {
    const int at = kR1TrackOffsets + 4 * track;
    if (at + 4 > header_read) break;
    const std::uint32_t offset = ReadU32Le(header + at);
    if (offset != 0) tables.push_back({track, offset});
  }
  // The data follows the tables' order in the file, not the tracks'.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const Table& a, const Table& b) { return a.offset < b.offset; });

  Reading reading(file, disk);
  const std::int64_t size = file.Size();
  std::int64_t at = header_size;
  std::vector<std::int64_t> data_starts(tables.size(), header_size);
  for (std::size_t i = 0; i < tables.size(); ++i) {
    const Table& table = tables[i];
    const int track = table.track;
    // A table that an earlier track's offset points at too is read again
    // for this track, with the same data: one table, one run of data.
    std::size_t first = i;
    while (first > 0 && tables[first - 1].offset == table.offset) --first;
    if (table.offset < kR1HeaderEnd) {
      disk.AddNote("table_in_header", track,
                   "its table at " + Grouped(table.offset) +
                       " lies inside the 960-byte header; it is read from there",
                   "their tables lie inside the 960-byte header; they are read from there");
    } else if (table.offset >= header_size && header_size >= kR1HeaderEnd && header_size <= size) {
      disk.AddNote("table_in_data", track,
                   "its table at " + Grouped(table.offset) +
                       " lies in the sector data, which starts at " + Grouped(header_size),
                   "their tables lie in the sector data");
    }
    if (first != i) {
      disk.AddNote("table_shared", track,
                   "its table is that of track " + std::to_string(tables[first].track),
                   "their tables are those of earlier tracks");
    }
    data_starts[i] = first != i ? data_starts[first] : at;
    unsigned char head[kR1TableHead];
    if (!reading.ReadWhole(table.offset, head, kR1TableHead)) {
      disk.AddNote("table_past_file", track,
                   "its table at " + Grouped(table.offset) +
                       " lies past the end of the file: the track is not read, and the "
                       "data of the tracks after it may be misplaced",
                   "their tables lie past the end of the file: the tracks are not read, and the "
                   "data of the tracks after them may be misplaced");
      continue;
    }
    disk.SetTrackOffset(track, table.offset);
    const int sectors = ReadU16Le(head);
    const int extras = ReadU16Le(head + 2);

    // The room of a table: up to the next table, the sector data or the end
    // of the file, whichever comes first.
    std::int64_t room_end = size;
    int next_track = -1;  // the track whose table ends the room, if one does
    std::size_t later = i + 1;
    while (later < tables.size() && tables[later].offset == table.offset) ++later;
    if (later < tables.size() && tables[later].offset < room_end) {
      room_end = tables[later].offset;
      next_track = tables[later].track;
    }
    bool before_data = false;
    if (table.offset < header_size && header_size < room_end) {
      room_end = header_size;
      before_data = true;
    }
    const std::int64_t room =
        std::max<std::int64_t>(0, (room_end - table.offset - kR1TableHead) / kEntrySize);
    std::int64_t sectors_read = sectors;
    std::int64_t extras_read = extras;
    if (sectors + extras > room) {
      const std::string next = before_data ? "the sector data"
                               : next_track >= 0
                                   ? "the table of track " + std::to_string(next_track)
                                   : "the end of the file";
      disk.AddNote("table_over_room", track,
                   "its table counts " + Grouped(sectors) + " sectors and " + Grouped(extras) +
                       " extra records, " + Grouped(sectors + extras) + " entries, but " +
                       Grouped(room) + " fit before " + next + ": only those are read",
                   "their tables count more entries than fit before what follows: only those "
                   "are read");
      sectors_read = std::min<std::int64_t>(sectors, room);
      extras_read = std::min<std::int64_t>(extras, room - sectors_read);
    }

    std::int64_t track_data = data_starts[i];
    const std::int64_t entries = table.offset + kR1TableHead;
    EntryChunks chunks(file, entries);
    for (std::int64_t s = 0; s < sectors_read; ++s) {
      // A table read again needs no offsets past what the disk can take.
      if (first != i && reading.Full()) break;
      const unsigned char* entry = chunks.Entry(s);
      if (entry == nullptr) break;
      reading.Add(track, entry, 11, entries + s * kEntrySize, track_data);
      const int copies = entry[10] + 1;
      track_data = AddClamped(track_data, MulClamped(SectorSpan(entry[3]), copies));
    }
    for (std::int64_t x = 0; x < extras_read; ++x) {
      const unsigned char* entry = chunks.Entry(sectors + x);
      if (entry == nullptr) break;
      const int copies = entry[9] + 1;
      track_data = AddClamped(track_data, MulClamped(ReadU32Le(entry + 10), copies));
    }
    reading.EndTrack(track);
    if (first == i) at = track_data;
  }
  reading.Finish();
  if (header_size <= size) NoteFileEnd(disk, size, at, "short");
}

bool Decode(ImageBytes& file, DecodedDisk& disk, std::string* why) {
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
  disk.AddBytes("nfd_comment", comment);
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

extern const ImageFormat kNfdFormat = {"nfd", "an NFD", Detect, Decode};

}  // namespace d88
