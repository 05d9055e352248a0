// D88 (and D77, the same layout): up to 64 disks in a row, each a 688-byte
// header (a 16-character name, write protect, media type, its size, and a
// table of 164 track offsets) and its tracks, each a run of records of a
// 16-byte header (C, H, R, N, the track's sector count, density, deleted
// mark, status, data size) and its data. A disk's header is read when the
// disk is selected, and a track's records as walks go, read ahead in runs
// from the bytes in memory but each passed as a walk of one record at a
// time passes it: a hostile track of 65,535 records costs only the records
// a lookup passes, a few nanoseconds each.
#include <algorithm>
#include <climits>
#include <memory>
#include <string>

#include "formats/format_common.h"

namespace d88 {
namespace {

constexpr int kDiskNameSize = 16;
constexpr int kWriteProtectOffset = 26;
constexpr int kMediaTypeOffset = 27;
constexpr int kDiskSizeOffset = 28;
constexpr int kTrackTableOffset = 32;
// Older writers end the track table after 160 entries, at 672.
constexpr std::uint32_t kShortTableEnd = kTrackTableOffset + 160 * 4;

// True when the header reads as a D88 disk's: a size field of a disk header
// at least (it may pass the end of a copy that stopped early), and a first
// track, if there is one, after the table and within both the disk and the
// file, on a record that looks like one of that track. A size field alone
// is too weak a test: boot sectors often hold a value there that passes for
// one. A format that only a file's size tells asks this first: a raw dump
// misread as a D88 says its items are missing, while a D88 misread as raw
// gives the wrong bytes in silence.
bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  if (head_size < kDiskHeaderSize) return false;
  const std::int32_t disk_size = ReadI32Le(head + kDiskSizeOffset);
  if (disk_size < kDiskHeaderSize) return false;
  for (int track = 0; track < kTrackCount; ++track) {
    const std::uint32_t offset = ReadU32Le(head + kTrackTableOffset + 4 * track);
    if (offset == 0) continue;
    if (offset < kShortTableEnd || offset >= static_cast<std::uint32_t>(disk_size) ||
        offset >= file.Size()) {
      return false;
    }
    unsigned char record[kSectorHeaderSize];
    return file.Read(offset, record, kSectorHeaderSize) == kSectorHeaderSize &&
           LooksLikeSectorHeader(record, track);
  }
  return true;
}

// Finds the disks: each starts where the size field of the one before
// says, until a header is cut short, 64 are found, or a size sends the
// next outside what a D88 can address.
bool Decode(ByteSource& file, DecodedDisk& disk, std::string*) {
  disk.format = kD88FormatName;
  disk.label = "D88";
  std::int64_t offset = 0;
  // The furthest any disk reaches: a disk whose size field is negative
  // ends before it starts.
  std::int64_t furthest = 0;
  unsigned char header[kDiskHeaderSize];
  while (disk.disk_count() < kMaxDisks) {
    if (file.Read(offset, header, kDiskHeaderSize) != kDiskHeaderSize || file.Failed()) break;
    disk.AddDisk(offset, std::all_of(std::begin(header), std::end(header),
                                     [](unsigned char b) { return b == 0; }));
    offset += ReadI32Le(header + kDiskSizeOffset);
    furthest = std::max(furthest, offset);
    if (offset < 0 || offset > INT32_MAX) break;
  }
  if (disk.disk_count() > 0 && file.Size() > furthest) {
    disk.AddImageNote(
        {"bytes_after_last_disk", -1, 0,
         Grouped(file.Size() - furthest) + " bytes after the last disk belong to no disk",
         nullptr});
  }
  return true;
}

// What the header's track table and size hold wrong.
void NoteHeader(ByteSource& file, DecodedDisk& disk) {
  bool beyond_83 = false;
  for (int track = 0; track < kTrackCount; ++track) {
    const std::int64_t offset = disk.track_offset(track);
    if (offset == 0) continue;
    if (offset < 0) {
      disk.AddNote("track_offset_negative", track,
                   "offset " + Grouped(offset) + " is negative; the track is ignored",
                   "negative offsets; the tracks are ignored");
      continue;
    }
    if (offset > disk.size) {
      disk.AddNote(
          "track_beyond_disk", track,
          "offset " + Grouped(offset) + " lies beyond the disk's size; the track is ignored",
          "offsets beyond the disk's size; the tracks are ignored");
      continue;
    }
    const std::int64_t start = disk.start + offset;
    if (start >= file.Size()) {
      disk.AddNote("track_beyond_file", track,
                   "starts at " + Grouped(start) + ", beyond the end of the file",
                   "start beyond the end of the file");
      continue;
    }
    if (offset < kDiskHeaderSize) {
      disk.AddNote("track_inside_header", track,
                   "offset " + Grouped(offset) + " lies inside the disk header",
                   "offsets inside the disk header");
    }
    // Index 83 is the last track of a 2D disk's 42 cylinders.
    if (track > 83) beyond_83 = true;
  }
  // The next disk starts where this one's size says, so a size below a
  // header's makes it start inside this one (at the same offset, for 0).
  if (disk.size < kDiskHeaderSize) {
    disk.AddNote("disk_size_below_header", -1,
                 disk.size < 0
                     ? "the size field is negative: the next disk starts before "
                       "this one"
                     : "the size field is below a disk header's " + Grouped(kDiskHeaderSize) +
                           " bytes: the next disk starts inside this one");
  }
  const int media = disk.media_type;
  const char* single_density = media == 0x00   ? "2D"
                               : media == 0x30 ? "1D"
                               : media == 0x40 ? "1DD"
                                               : nullptr;
  if (single_density != nullptr && beyond_83) {
    disk.AddNote("media_type_note", -1,
                 std::string("note: the media type says ") + single_density +
                     ", yet tracks beyond index 83 are stored (a common mislabel)");
  }
}

bool Select(ByteSource& file, int index, DecodedDisk& disk) {
  unsigned char header[kDiskHeaderSize];
  const std::int64_t start = disk.disk_start(index);
  if (file.Read(start, header, kDiskHeaderSize) != kDiskHeaderSize || file.Failed()) return false;
  disk.start = start;
  disk.size = ReadI32Le(header + kDiskSizeOffset);
  disk.has_size_field = true;
  disk.end = start + disk.size;
  disk.media_type = header[kMediaTypeOffset];
  disk.write_protect = header[kWriteProtectOffset];
  for (int i = 0; i < kDiskNameSize && header[i] != 0; ++i) {
    disk.name[i] = static_cast<char>(header[i]);
  }
  for (int track = 0; track < kTrackCount; ++track) {
    const std::int32_t offset = ReadI32Le(header + kTrackTableOffset + 4 * track);
    disk.SetTrackOffset(track, offset);
    const bool readable = offset > 0 && offset <= disk.size;
    disk.SetTrackReadable(track, readable);
    if (readable) disk.track(track).Begin(start + offset);
  }
  NoteHeader(file, disk);
  return true;
}

// Fills `kept` with the record whose header, of a sector count above 0, is
// at `header`, `at` in the file. In place: a walk over 65,535 records fills
// them straight into its run.
inline void FillRecord(const unsigned char* header, std::int64_t at, KeptRecord& kept) {
  kept.offset = at;
  kept.data = at + kSectorHeaderSize;
  kept.sector_count = ReadU16Le(header + kSectorCountOffset);
  kept.data_size = ReadU16Le(header + kDataSizeOffset);
  kept.density = header[kDensityOffset];
  kept.deleted = header[kDeletedOffset];
  kept.status = header[kStatusOffset];
  kept.fill = 0;
}

// Adds the record whose header is at `header`, `at` in the file, or ends
// the track at it.
void AddRecord(const unsigned char* header, std::int64_t at, const DecodedDisk& disk,
               ByteSource& file, TrackRecords& records) {
  const int sector_count = ReadU16Le(header + kSectorCountOffset);
  if (sector_count == 0) {
    records.End(WalkEnd::kZeroCount, at);
    return;
  }
  KeptRecord kept;
  FillRecord(header, at, kept);
  if (records.read() == 0) {
    // As many as the count says, if the file has room for their headers.
    const std::int64_t room = (std::min(file.Size(), disk.end) - at) / kSectorHeaderSize;
    records.Reserve(
        static_cast<int>(std::max<std::int64_t>(1, std::min<std::int64_t>(sector_count, room))));
  }
  records.Append(ReadU32Le(header), kept);
  records.next = at + kSectorHeaderSize + kept.data_size;
  // Comparing with >= keeps the walk bounded when headers disagree on the
  // sector count.
  if (records.read() >= sector_count) records.End(WalkEnd::kSectorCount, records.next);
}

// Reads the next record from the file, and then every record after it
// whose header the bytes in memory hold whole, ahead of the walks.
void ReadOn(ByteSource& file, const DecodedDisk& disk, TrackRecords& records) {
  const std::int64_t first = records.next;
  const unsigned char* header = file.Peek(first, kSectorHeaderSize);
  if (header == nullptr) {
    // A failed read ends no track: what lies past it is not known.
    if (!file.Failed()) records.End(WalkEnd::kCutShort, first);
    return;
  }
  AddRecord(header, first, disk, file, records);
  const unsigned char* const window = file.window();
  const std::int64_t window_start = file.window_start();
  const std::int64_t window_length = file.window_length();
  // In runs, kept in locals meanwhile: a hostile track's 65,535 records
  // cost a few nanoseconds each.
  constexpr int kRun = 128;
  std::uint32_t ids[kRun];
  KeptRecord kept[kRun];
  while (!records.read_to_end()) {
    std::int64_t next = records.next;
    const int read = records.read();
    WalkEnd end = WalkEnd::kStopped;
    int run = 0;
    while (run < kRun) {
      const std::int64_t at = next - window_start;
      if (at < 0 || at + kSectorHeaderSize > window_length) break;
      const unsigned char* const bytes = window + at;
      const int sector_count = ReadU16Le(bytes + kSectorCountOffset);
      if (sector_count == 0) {
        end = WalkEnd::kZeroCount;
        break;
      }
      FillRecord(bytes, next, kept[run]);
      ids[run] = ReadU32Le(bytes);
      next += kSectorHeaderSize + kept[run++].data_size;
      if (read + run >= sector_count) {
        end = WalkEnd::kSectorCount;
        break;
      }
    }
    records.AppendRun(ids, kept, run);
    records.next = next;
    if (end != WalkEnd::kStopped) {
      records.End(end, next);
    } else if (run < kRun) {
      break;  // the bytes in memory end here
    }
  }
}

// A walk reads each record's header where the record lies, and then the
// next: here the records read ahead are read so again, each header from
// the bytes in memory if they hold it and else from the file, so that the
// walk reads what a walk of one record at a time reads, and meets a read
// that fails where that walk meets it. Past its first record, the walk goes
// on only through the records whose headers the bytes in memory hold.
void WalkOn(ByteSource& file, DecodedDisk& disk, int track, std::uint64_t until) {
  TrackRecords& records = disk.track(track);
  int walked = records.count();
  if (walked == records.read()) {
    if (records.read_to_end()) {
      // The end, read ahead: at a sector count of 0, its header is read.
      if (records.end() == WalkEnd::kZeroCount &&
          file.Peek(records.end_at(), kSectorHeaderSize) == nullptr) {
        return;
      }
      records.MeetEnd();
      return;
    }
    ReadOn(file, disk, records);
    if (records.read() == walked) {
      if (records.read_to_end()) records.MeetEnd();
      return;
    }
  } else if (file.Peek(records.Kept(walked).offset, kSectorHeaderSize) == nullptr) {
    return;  // only a read that fails: the bytes were there before
  }
  ++walked;
  const std::int64_t window_start = file.window_start();
  const std::int64_t window_length = file.window_length();
  while (walked < records.read() && records.View(walked - 1).PackedId() != until) {
    const std::int64_t at = records.Kept(walked).offset - window_start;
    if (at < 0 || at + kSectorHeaderSize > window_length) break;
    ++walked;
  }
  records.Pass(walked);
}

// A track that starts inside the bytes of another, or where an earlier one
// starts, is read from the other's records; found among the tracks walked
// whole since the disk was selected.
void WalkNotes(const DecodedDisk& disk, std::vector<Note>& notes) {
  for (int track = 0; track < kTrackCount; ++track) {
    if (disk.track(track).ended_at() < 0) continue;
    const std::int64_t start = disk.start + disk.track_offset(track);
    for (int other = 0; other < kTrackCount; ++other) {
      const std::int64_t other_end_at = disk.track(other).ended_at();
      if (other == track || other_end_at < 0) continue;
      const std::int64_t other_start = disk.start + disk.track_offset(other);
      const std::int64_t other_end = std::max(other_end_at, other_start + 1);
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
}

// A fact of a disk's header that no disk's has, or "".
std::string UnsoundHeader(const DecodedDisk& disk, std::int64_t file_size) {
  const std::int64_t size = disk.size;
  if (size < kDiskHeaderSize) {
    return "its header gives a size of " + Grouped(size) + " bytes, less than its own " +
           Grouped(kDiskHeaderSize);
  }
  if (size > file_size) {
    return "its header gives a size of " + Grouped(size) + " bytes for a file of " +
           Grouped(file_size);
  }
  if (MediaName(disk.media_type) == nullptr) {
    return "its header gives a media type of " + Hex(disk.media_type) + ", which no disk has";
  }
  if (disk.write_protect != 0x00 && disk.write_protect != 0x10) {
    return "its header gives a write-protect byte of " + Hex(disk.write_protect) +
           ", neither 0x00 nor 0x10";
  }
  return "";
}

// True when a track of a disk of the file holds a record that looks like
// one of that track: the first where its table entry points, whatever the
// disk's size field says, or any that a walk of it finds.
bool AnyRecord(ByteSource& file, const DecodedDisk& image, DecodedDisk& disk) {
  for (int index = 0; index < image.disk_count(); ++index) {
    bool repeat = false;
    for (int earlier = 0; earlier < index; ++earlier) {
      repeat = repeat || image.disk_start(earlier) == image.disk_start(index);
    }
    disk.ClearDisk();
    if (repeat || !Select(file, index, disk)) continue;
    for (int track = 0; track < kTrackCount; ++track) {
      const std::int64_t offset = disk.track_offset(track);
      unsigned char first[kSectorHeaderSize];
      if (offset > 0 &&
          file.Read(disk.start + offset, first, kSectorHeaderSize) == kSectorHeaderSize &&
          LooksLikeSectorHeader(first, track)) {
        return true;
      }
      if (!disk.track_readable(track)) continue;
      TrackRecords& records = disk.track(track);
      for (int i = 0;; ++i) {
        while (i == records.count() && !records.ended() && !file.Failed()) {
          WalkOn(file, disk, track, kNoPackedId);
        }
        if (i == records.count()) break;
        const RecordView record = records.View(i);
        const int n = record.n();
        if (record.c() == track / 2 && record.h() == track % 2 && n <= 7 &&
            record.data_size() == 128 << n) {
          return true;
        }
      }
      records.Drop();
    }
  }
  return false;
}

// A file that no format claims is plainly no image when its first disk's
// header holds a fact that no disk's does and no track of any disk holds a
// record of that track.
std::string NotImage(ByteSource& file, const DecodedDisk& image) {
  if (image.disk_count() == 0) return "";
  // On the heap: the page's stack is small.
  const auto own = std::make_unique<DecodedDisk>();
  DecodedDisk& disk = *own;
  for (int index = 0; index < image.disk_count(); ++index) {
    disk.AddDisk(image.disk_start(index), image.disk_zero(index));
  }
  if (!Select(file, 0, disk)) return "";
  const std::string header = UnsoundHeader(disk, file.Size());
  if (header.empty() || AnyRecord(file, image, disk)) return "";
  return header + ", and no track of it holds a record";
}

}  // namespace

extern const ImageFormat kD88Format = {kD88FormatName, "a D88", Detect, Decode,    nullptr,
                                       kD77FormatName, Select,  WalkOn, WalkNotes, NotImage};

}  // namespace d88
