#include "report/report.h"

#include <algorithm>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cut/cut.h"
#include "cut/items.h"
#include "d88/d88_image.h"
#include "report/report_format.h"
#include "report/report_sink.h"

namespace report {
namespace {

using d88::Records;
using d88::SectorRecord;

// The sector IDs seen on one track: a hash set that Clear empties at once.
class SeenIds {
 public:
  SeenIds() : slots_(kSlots) {}

  void Clear() {
    if (++stamp_ == 0) {
      std::fill(slots_.begin(), slots_.end(), 0);
      stamp_ = 1;
    }
  }

  // False when `id` is there already. A slot holds the stamp of its track
  // above the ID, so that slots of earlier tracks count as empty.
  bool Insert(std::uint32_t id) {
    const std::uint64_t entry = std::uint64_t{stamp_} << 32 | id;
    std::uint64_t* const slots = slots_.data();
    std::size_t slot = (id * 2654435761u) & (kSlots - 1);
    while (slots[slot] >> 32 == stamp_) {
      if (slots[slot] == entry) return false;
      slot = (slot + 1) & (kSlots - 1);
    }
    slots[slot] = entry;
    return true;
  }

 private:
  static constexpr std::size_t kSlots = 1 << 17;  // twice the most records a track holds
  std::vector<std::uint64_t> slots_;
  std::uint32_t stamp_ = 0;
};

// Counts of one track's records that look wrong, as the walk finds them.
class TrackChecks {
 public:
  TrackChecks(int track, std::int64_t disk_end, std::int64_t file_size, SeenIds& seen)
      : track_(track),
        cylinder_(track / 2),
        head_(track % 2),
        disk_end_(disk_end),
        file_size_(file_size),
        seen_(seen) {
    seen_.Clear();
  }

  // Every record of the walk passes here, so it stays small enough to be
  // inlined: a report of a huge track must not take much longer than a cut.
  void Add(const d88::RecordView& record) {
    const int count = record.sector_count();
    if (records_++ == 0) first_count_ = count;
    if (count != first_count_) ++counts_disagree_;
    const int n = record.n();
    const int data_size = record.data_size();
    if (n > 15 || data_size != 128 << n) ++sizes_wrong_;
    if (record.c() != cylinder_ || record.h() != head_) ++ids_elsewhere_;
    const auto id = static_cast<std::uint32_t>(record.c()) << 24 |
                    static_cast<std::uint32_t>(record.h()) << 16 |
                    static_cast<std::uint32_t>(record.r()) << 8 | static_cast<std::uint32_t>(n);
    if (!seen_.Insert(id)) ++duplicates_;
    // A fill sector has no data in the file.
    const std::int64_t data_end =
        record.data_offset() < 0 ? record.offset() : record.data_offset() + data_size;
    if (data_end > disk_end_) ++past_disk_;
    if (data_end > file_size_) ++past_file_;
    if (data_end > end_) end_ = data_end;
  }

  // The walk ended at a header that the file does not hold whole.
  void CutShort() { cut_short_ = true; }

  std::int64_t End() const { return end_; }

  // `walked` is a D88's track, walked through the file within its disk; a
  // decoder's records come from its tables.
  void Report(std::vector<Anomaly>& anomalies, bool walked) const {
    auto add = [&](const char* kind, std::int64_t count, std::string text) {
      if (count > 0) anomalies.push_back({kind, track_, count, std::move(text)});
    };
    add("sector_counts_disagree", counts_disagree_,
        Records(counts_disagree_) + ": a sector count other than the first record's (" +
            std::to_string(first_count_) + ")");
    add("data_size_not_nominal", sizes_wrong_,
        Records(sizes_wrong_) + ": a data size other than 128 << N");
    add("id_not_of_track", ids_elsewhere_,
        Records(ids_elsewhere_) + ": a C/H other than the track's (" + std::to_string(track_ / 2) +
            ", " + std::to_string(track_ % 2) + ")");
    add("duplicate_id", duplicates_,
        Records(duplicates_) + ": the sector ID of an earlier record, which is the one cut");
    if (!walked) {
      add("walk_past_file", past_file_, Records(past_file_) + ": data past the end of the file");
      return;
    }
    add("walk_past_disk", past_disk_, Records(past_disk_) + ": past the disk's size");
    if (past_file_ > 0 || cut_short_) {
      anomalies.push_back({"walk_past_file", track_, past_file_,
                           "the walk runs past the end of the file" +
                               (past_file_ > 0 ? ", " + Records(past_file_) + " of it" : "")});
    }
  }

 private:
  const int track_;
  const int cylinder_;
  const int head_;
  const std::int64_t disk_end_;
  const std::int64_t file_size_;
  SeenIds& seen_;
  std::int64_t records_ = 0;
  int first_count_ = 0;
  std::int64_t counts_disagree_ = 0, sizes_wrong_ = 0, ids_elsewhere_ = 0, duplicates_ = 0;
  std::int64_t past_disk_ = 0, past_file_ = 0;
  bool cut_short_ = false;
  std::int64_t end_ = 0;
};

// Walks every track of the selected disk into the sink; false when reading
// the image failed.
bool DescribeDisk(d88::D88Image& reader, int index, Sink& sink, SeenIds& seen) {
  DiskInfo disk;
  disk.index = index;
  disk.offset = reader.DiskOffset(index);
  disk.name = reader.DiskName();
  disk.write_protect = reader.WriteProtect();
  disk.media_type = reader.MediaType();
  disk.size = reader.DiskSize();
  disk.decoded = reader.Decoded();
  const std::int64_t room = reader.FileSize() - disk.offset;
  disk.bytes_in_file = std::max<std::int64_t>(0, std::min<std::int64_t>(disk.size, room));
  for (int track = 0; track < d88::kTrackCount; ++track) {
    if (reader.TrackReadable(track)) ++disk.tracks_stored;
  }
  sink.BeginDisk(disk);
  // Of a disk that a decoder read, the track table and the disk's bounds are
  // the reader's own making; what the format's own tables hold wrong, the
  // decoder has noted.
  const bool is_d88 = disk.decoded == nullptr;

  std::vector<Anomaly> anomalies;
  struct Extent {
    std::int64_t start = -1;
    std::int64_t end = -1;
  } extents[d88::kTrackCount];
  const std::int64_t disk_end = disk.offset + disk.size;
  bool beyond_83 = false;
  for (int track = 0; track < d88::kTrackCount; ++track) {
    const std::int64_t offset = reader.TrackOffset(track);
    if (!reader.TrackReadable(track)) {
      if (!is_d88 || offset == 0) continue;
      if (offset < 0) {
        anomalies.push_back({"track_offset_negative", track, 0,
                             "offset " + Grouped(offset) + " is negative; the track is ignored"});
      } else {
        anomalies.push_back(
            {"track_beyond_disk", track, 0,
             "offset " + Grouped(offset) + " lies beyond the disk's size; the track is ignored"});
      }
      continue;
    }
    const std::int64_t start = disk.offset + offset;
    const bool beyond_file = is_d88 && start >= reader.FileSize();
    if (beyond_file) {
      anomalies.push_back({"track_beyond_file", track, 0,
                           "starts at " + Grouped(start) + ", beyond the end of the file"});
    } else if (is_d88 && offset < d88::kDiskHeaderSize) {
      anomalies.push_back({"track_inside_header", track, 0,
                           "offset " + Grouped(offset) + " lies inside the disk header"});
    }
    sink.BeginTrack(track, offset);
    TrackChecks checks(track, disk_end, reader.FileSize(), seen);
    int records = 0;
    const d88::WalkEnd end = reader.WalkTrack(track, [&](const d88::RecordView& record) {
      sink.Sector(record);
      checks.Add(record);
      ++records;
      return false;
    });
    if (end == d88::WalkEnd::kReadFailed || reader.ReadFailed()) return false;
    if (end == d88::WalkEnd::kCutShort && !beyond_file) checks.CutShort();
    sink.EndTrack(end);
    checks.Report(anomalies, is_d88);
    if (is_d88) extents[track] = {start, std::max(checks.End(), start + 1)};
    if (track > 83 && records > 0) beyond_83 = true;
  }

  // A track that starts inside the bytes of another, or where an earlier one
  // starts, is read from the other's records.
  for (int track = 0; track < d88::kTrackCount; ++track) {
    const Extent& mine = extents[track];
    if (mine.start < 0) continue;
    for (int other = 0; other < d88::kTrackCount; ++other) {
      const Extent& theirs = extents[other];
      if (other == track || theirs.start < 0) continue;
      const bool inside = mine.start > theirs.start && mine.start < theirs.end;
      const bool shared = mine.start == theirs.start && other < track;
      if (inside || shared) {
        const std::string other_name = "track " + std::to_string(other);
        anomalies.push_back(
            {"track_inside_track", track, 0,
             inside ? "starts inside " + other_name : "starts where " + other_name + " starts"});
        break;
      }
    }
  }
  // The next disk starts where this one's size says, so a size below a
  // header's makes it start inside this one (at the same offset, for 0).
  if (is_d88 && disk.size < d88::kDiskHeaderSize) {
    anomalies.push_back({"disk_size_below_header", -1, 0,
                         disk.size < 0 ? "the size field is negative: the next disk starts "
                                         "before this one"
                                       : "the size field is below a disk header's " +
                                             Grouped(d88::kDiskHeaderSize) +
                                             " bytes: the next disk starts inside this one"});
  }
  if (!is_d88) {
    for (const d88::FormatNote& note : disk.decoded->notes()) {
      anomalies.push_back({"format_note", note.track, 0, note.text});
    }
  }
  std::stable_sort(anomalies.begin(), anomalies.end(),
                   [](const Anomaly& a, const Anomaly& b) { return a.track < b.track; });
  const int media = disk.media_type;
  if (is_d88 && beyond_83 && (media == 0x00 || media == 0x30 || media == 0x40)) {
    anomalies.push_back({"media_type_note", -1, 0,
                         std::string("note: the media type says ") + MediaName(media) +
                             ", yet tracks beyond index 83 are stored (a common mislabel)"});
  }
  sink.EndDisk(anomalies);
  return true;
}

// The state of every item as the cut would find it; false when reading the
// image failed, and then the item whose read failed is not shown.
bool DescribeItems(d88::D88Image& reader, Sink& sink, Totals& totals) {
  reader.SetSectorRange(cut::kFirstSector, cut::kLastSector);
  static unsigned char buffer[cut::LargestItemRun()];
  cut::ForEachItem([&](const cut::Item& item) {
    if (reader.ReadFailed()) return;
    ItemInfo info(item);
    SectorRecord records[cut::kLastSector];
    info.run.records = records;
    info.run.record_capacity = cut::kLastSector;
    const int wanted = item.skip + item.length;
    reader.ReadSectors(item.track, item.c, item.h, item.r, item.n, buffer, wanted, &info.run);
    if (reader.ReadFailed()) return;
    info.state = cut::StateOf(info.run);
    info.bytes_from_image = cut::BytesFromImage(info.run, item.skip, item.length);
    switch (info.state) {
      case cut::ItemState::kWhole:
        ++totals.whole;
        break;
      case cut::ItemState::kPartial:
        ++totals.partial;
        break;
      case cut::ItemState::kMissing:
        ++totals.missing;
        break;
    }
    ++totals.items;
    sink.Item(info);
  });
  return !reader.ReadFailed();
}

// The report stops where it is: what it printed stands.
int Fail(std::FILE* out, std::FILE* err, const char* path, d88::D88Image& reader) {
  const std::string reason = cut::ReadFailure(reader);
  reader.Open(nullptr);
  std::fflush(out);
  std::fprintf(err, "zorvex: %s: %s\n", path, reason.c_str());
  return 1;
}

// The report of the image that `reader` has open, into `sink`.
int Report(d88::D88Image& reader, const ReportOptions& options, Sink& sink, std::FILE* out,
           std::FILE* err) {
  static SeenIds seen;
  const char* path = options.source.image;
  const int selected = options.source.disk;
  ImageInfo image;
  image.path = path;
  image.format = reader.Format();
  image.format_label = reader.Decoded() != nullptr ? reader.Decoded()->label : "D88";
  image.size = reader.FileSize();
  image.disks = reader.DiskCount();
  sink.BeginImage(image);
  std::int64_t last_end = 0;
  for (int index = 0; index < reader.DiskCount(); ++index) {
    if (!reader.SelectDisk(index) || !DescribeDisk(reader, index, sink, seen)) {
      return Fail(out, err, path, reader);
    }
    last_end = std::max(last_end, reader.DiskOffset(index) + reader.DiskSize());
  }
  std::vector<Anomaly> anomalies;
  if (reader.DiskCount() > 0 && reader.FileSize() > last_end) {
    const std::int64_t extra = reader.FileSize() - last_end;
    anomalies.push_back({"bytes_after_last_disk", -1, 0,
                         Grouped(extra) + " bytes after the last disk belong to no disk"});
  }
  sink.EndDisks(anomalies);

  sink.BeginItems(selected);
  if (!reader.SelectDisk(selected) && reader.ReadFailed()) return Fail(out, err, path, reader);
  Totals totals;
  if (!DescribeItems(reader, sink, totals)) return Fail(out, err, path, reader);
  reader.Open(nullptr);
  sink.End(totals);
  return totals.whole == totals.items ? 0 : 2;
}

}  // namespace

int Run(const ReportOptions& options, std::FILE* out, std::FILE* err) {
  static d88::D88Image reader;
  if (!cut::OpenImage(reader, options.source, false, err)) return 1;
  if (options.json) {
    JsonSink json(out);
    return Report(reader, options, json, out, err);
  }
  TextSink text(out);
  return Report(reader, options, text, out, err);
}

}  // namespace report
