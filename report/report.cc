#include "report/report.h"

#include <algorithm>
#include <bitset>
#include <cerrno>
#include <cinttypes>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "cut/items.h"
#include "cut/verdict.h"
#include "d88/d88_image.h"
#include "pass/pass.h"
#include "report/report_sink.h"
#include "report/writing.h"

namespace report {
namespace {

using d88::RecordCountText;
using d88::SectorRecord;

// Sorts a track's IDs 16 bits at a time, from the lowest: a sort that
// compares takes far longer over a hostile track's 65,535 IDs.
void SortIds(std::vector<std::uint32_t>& ids) {
  if (ids.size() < 64) {
    std::sort(ids.begin(), ids.end());
    return;
  }
  std::vector<std::uint32_t> other(ids.size());
  std::vector<std::uint32_t> starts(0x10001);
  for (int shift = 0; shift < 32; shift += 16) {
    std::fill(starts.begin(), starts.end(), 0);
    for (const std::uint32_t id : ids) ++starts[(id >> shift & 0xffff) + 1];
    for (std::size_t b = 1; b < starts.size(); ++b) starts[b] += starts[b - 1];
    for (const std::uint32_t id : ids) other[starts[id >> shift & 0xffff]++] = id;
    ids.swap(other);
  }
}

// Counts the IDs of a track that an earlier record's ID repeats, in a set
// of them that is at most half full, so that an ID finds itself or an empty
// slot in a probe or two. IDs that a file makes crowd a few slots would take
// time that grows with their count squared: past a bound of probes they are
// sorted instead, which takes as long whatever they are.
class IdSet {
 public:
  // The IDs of a track's records, as many as are to be looked for.
  std::vector<std::uint32_t> ids;

  // Of `ids`, how many an earlier one repeats.
  std::int64_t Duplicates() {
    int bits = 4;
    while ((std::size_t{1} << bits) < 2 * ids.size()) ++bits;
    const std::size_t mask = (std::size_t{1} << bits) - 1;
    slots_.assign(mask + 1, kEmpty);
    // The one ID that marks an empty slot is counted apart.
    bool empty_seen = false;
    std::int64_t repeated = 0;
    std::size_t probes_left = 8 * ids.size();
    for (const std::uint32_t id : ids) {
      if (id == kEmpty) {
        repeated += empty_seen;
        empty_seen = true;
        continue;
      }
      std::size_t at = (id * 0x9e3779b1u) >> (32 - bits);
      while (slots_[at] != id && slots_[at] != kEmpty) {
        if (probes_left-- == 0) return Sorted();
        at = (at + 1) & mask;
      }
      if (slots_[at] == id) {
        ++repeated;
      } else {
        slots_[at] = id;
      }
    }
    return repeated;
  }

 private:
  static constexpr std::uint32_t kEmpty = 0xffffffff;
  std::int64_t Sorted() {
    // The sort's room takes the place of the set's.
    std::vector<std::uint32_t>().swap(slots_);
    SortIds(ids);
    return static_cast<std::int64_t>(ids.end() - std::unique(ids.begin(), ids.end()));
  }
  std::vector<std::uint32_t> slots_;
};

// Counts of one track's records that look wrong, as the walk finds them,
// and the size codes they carry. They hold for records of any format: what
// a container holds wrong, the reader and the decoders note where its
// layout is known.
class TrackChecks {
 public:
  // `id_set` counts the track's records whose ID an earlier one has;
  // `codes` gets the size codes of its records.
  TrackChecks(int track, std::int64_t disk_end, std::int64_t file_size, IdSet& id_set,
              cut::SizeCodes& codes)
      : track_(track),
        cylinder_(track / 2),
        head_(track % 2),
        disk_end_(disk_end),
        file_size_(file_size),
        id_set_(id_set),
        codes_(codes) {
    id_set_.ids.clear();
  }

  // Records `from` to `to` - 1 of the walk, in one pass that keeps its
  // counts in locals: a report of a huge track must not take much longer
  // than a cut. A record whose ID is the one's before it again, as a
  // track's filler's is, is a duplicate without a look in the set.
  void AddRun(const d88::TrackRecords& records, int from, int to) {
    if (from == 0) first_count_ = records.View(0).sector_count();
    const int first_count = first_count_;
    const std::int64_t disk_end = disk_end_, file_size = file_size_;
    const auto own = static_cast<std::uint32_t>(cylinder_ | head_ << 8);
    std::int64_t disagree = 0, wrong = 0, elsewhere = 0, past_disk = 0, past_file = 0;
    std::int64_t repeats = 0;
    std::uint32_t last_id = last_id_;
    int last_n = -1;
    std::vector<std::uint32_t>& set_ids = id_set_.ids;
    std::size_t stored = set_ids.size();
    set_ids.resize(stored + static_cast<std::size_t>(to - from));
    std::uint32_t* const ids = set_ids.data();
    for (int i = from; i < to; ++i) {
      const d88::RecordView record = records.View(i);
      const std::uint32_t id = record.PackedId();
      if (i > 0 && id == last_id) {
        ++repeats;
      } else {
        ids[stored++] = id;
        last_id = id;
      }
      const int n = record.n();
      disagree += record.sector_count() != first_count;
      // N past 15 is wrong whatever the size; `& 15` keeps the shift defined.
      wrong += (n > 15) | (record.data_size() != 128 << (n & 15));
      elsewhere += (id & 0xffff) != own;
      // A fill sector has no data in the file.
      const std::int64_t data_end =
          record.data_offset() < 0 ? record.offset() : record.data_offset() + record.data_size();
      past_disk += data_end > disk_end;
      past_file += data_end > file_size;
      if (n != last_n) {
        codes_.set(static_cast<std::size_t>(n));
        last_n = n;
      }
    }
    set_ids.resize(stored);
    last_id_ = last_id;
    counts_disagree_ += disagree;
    sizes_wrong_ += wrong;
    ids_elsewhere_ += elsewhere;
    duplicates_ += repeats;
    past_disk_ += past_disk;
    past_file_ += past_file;
  }

  // The walk ended at a header that the file does not hold whole.
  void CutShort() { cut_short_ = true; }

  void Report(std::vector<Anomaly>& anomalies) {
    duplicates_ += id_set_.Duplicates();
    auto add = [&](const char* kind, std::int64_t count, std::string text, const char* run) {
      if (count > 0) anomalies.push_back({kind, track_, count, std::move(text), run});
    };
    add("sector_counts_disagree", counts_disagree_,
        RecordCountText(counts_disagree_) + ": a sector count other than the first record's (" +
            std::to_string(first_count_) + ")",
        "records with a sector count other than their track's first record's");
    add("data_size_not_nominal", sizes_wrong_,
        RecordCountText(sizes_wrong_) + ": a data size other than 128 << N",
        "records with a data size other than 128 << N");
    add("id_not_of_track", ids_elsewhere_,
        RecordCountText(ids_elsewhere_) + ": a C/H other than the track's (" +
            std::to_string(cylinder_) + ", " + std::to_string(head_) + ")",
        "records with a C/H other than their track's");
    add("duplicate_id", duplicates_,
        RecordCountText(duplicates_) + ": the sector ID of an earlier record, which is the one cut",
        "records with the sector ID of an earlier record, which is the one cut");
    add("walk_past_disk", past_disk_, RecordCountText(past_disk_) + ": past the disk's size",
        "records past the disk's size");
    if (cut_short_) {
      anomalies.push_back(
          {"walk_past_file", track_, past_file_,
           "the walk runs past the end of the file" +
               (past_file_ > 0 ? ", " + RecordCountText(past_file_) + " of it" : ""),
           "the walk runs past the end of the file"});
    } else {
      add("data_past_file", past_file_,
          RecordCountText(past_file_) + ": data past the end of the file",
          "data past the end of the file");
    }
  }

 private:
  const int track_;
  const int cylinder_;
  const int head_;
  const std::int64_t disk_end_;
  const std::int64_t file_size_;
  IdSet& id_set_;
  cut::SizeCodes& codes_;
  int first_count_ = 0;
  std::uint32_t last_id_ = 0;  // of the last record looked at
  std::int64_t counts_disagree_ = 0, sizes_wrong_ = 0, ids_elsewhere_ = 0, duplicates_ = 0;
  std::int64_t past_disk_ = 0, past_file_ = 0;
  bool cut_short_ = false;
};

using cut::SizeCodes;

// What an item's line tells of a track where its run missed a sector,
// noted as the tracks of the disk reported are walked, so that no track is
// walked again for it: how many records the track holds, and its records
// with each R that an item reads there, in walk order, as many as an
// item's line shows.
class NearRecords {
 public:
  NearRecords() {
    cut::ForEachItemSector([&](int track, int, int, int r, int) {
      wanted_[static_cast<std::size_t>(track)].set(static_cast<std::size_t>(r));
    });
  }
  void BeginTrack(int track) {
    track_ = track;
    Track& noted = tracks_[static_cast<std::size_t>(track)];
    noted = Track();
  }
  // Records `from` to `to` - 1 of the walk of the track.
  void AddRun(const d88::TrackRecords& records, int from, int to) {
    Track& noted = tracks_[static_cast<std::size_t>(track_)];
    const std::bitset<256>& wanted = wanted_[static_cast<std::size_t>(track_)];
    noted.records += to - from;
    for (int i = from; i < to; ++i) {
      const d88::RecordView record = records.View(i);
      const int r = record.r();
      if (wanted.test(static_cast<std::size_t>(r)) && noted.per_r[r] < ItemInfo::kMostSameR) {
        ++noted.per_r[r];
        noted.same_r.push_back(record.Record());
      }
    }
  }
  void EndTrack() { tracks_[static_cast<std::size_t>(track_)].known = true; }
  // False when the track was not walked whole.
  bool Tell(int track, ItemInfo& info, int* records) const {
    const Track& noted = tracks_[static_cast<std::size_t>(track)];
    if (!noted.known) return false;
    *records = noted.records;
    for (const d88::SectorRecord& record : noted.same_r) {
      if (record.r == info.run.r) info.same_r[info.same_r_count++] = record;
    }
    return true;
  }

 private:
  struct Track {
    bool known = false;
    int records = 0;
    std::vector<d88::SectorRecord> same_r;
    unsigned char per_r[256] = {};  // of same_r, how many hold each R
  };
  // On the heap: the page's stack is small.
  std::vector<std::bitset<256>> wanted_ = std::vector<std::bitset<256>>(d88::kTrackCount);
  std::vector<Track> tracks_ = std::vector<Track>(d88::kTrackCount);
  int track_ = 0;
};

// Walks every track of the selected disk into the sink, unless the sink
// shows none of it; false when reading the image failed. `codes` gets the
// size codes of the records walked, and `verdict` the items as the cut would
// find them on a real disk (not a repeat, not a zero header), when it is
// `counted` or the sink shows verdicts.
// `near`, if not null, notes what the items' lines may need of the tracks.
// A template over the sink, so that a sink's Sectors, called for every run
// of records walked, is inlined into the walk.
template <typename SinkType>
bool DescribeDisk(d88::D88Image& reader, int index, bool counted, SinkType& sink, IdSet& id_set,
                  NearRecords* near, SizeCodes& codes, cut::ItemCounts& verdict) {
  DiskInfo disk;
  disk.index = index;
  disk.offset = reader.DiskOffset(index);
  disk.name = reader.DiskName();
  disk.write_protect = reader.WriteProtect();
  disk.media_type = reader.MediaType();
  disk.size = reader.DiskSize();
  disk.has_size_field = reader.HasSizeField();
  disk.repeat_of = reader.DiskRepeatOf(index);
  disk.zero_header = reader.DiskHeaderZero(index);
  disk.number_fields = &reader.NumberFields();
  disk.byte_fields = &reader.ByteFields();
  const std::int64_t room = reader.FileSize() - disk.offset;
  disk.bytes_in_file = std::max<std::int64_t>(0, std::min<std::int64_t>(disk.size, room));
  for (int track = 0; track < d88::kTrackCount; ++track) {
    if (reader.TrackReadable(track)) ++disk.tracks_stored;
  }
  if (!sink.BeginDisk(disk)) return true;

  std::vector<Anomaly> anomalies;
  for (int track = 0; track < d88::kTrackCount; ++track) {
    if (!reader.TrackReadable(track)) continue;
    const std::int64_t offset = reader.TrackOffset(track);
    sink.BeginTrack(track, offset);
    TrackChecks checks(track, reader.DiskEnd(), reader.FileSize(), id_set, codes);
    if (near != nullptr) near->BeginTrack(track);
    const d88::WalkEnd end =
        reader.WalkRuns(track, [&](const d88::TrackRecords& records, int from, int to) {
          checks.AddRun(records, from, to);
          sink.Sectors(records, from, to);
          if (near != nullptr) near->AddRun(records, from, to);
          return -1;
        });
    if (end == d88::WalkEnd::kReadFailed || reader.ReadFailed()) return false;
    if (near != nullptr) near->EndTrack();
    // A track that starts past the end of the file is noted as such; there
    // is no walk past the end to speak of.
    if (end == d88::WalkEnd::kCutShort && disk.offset + offset < reader.FileSize()) {
      checks.CutShort();
    }
    sink.EndTrack(end);
    checks.Report(anomalies);
  }
  const std::vector<Anomaly> notes = reader.DiskNotes();
  anomalies.insert(anomalies.end(), notes.begin(), notes.end());
  std::stable_sort(anomalies.begin(), anomalies.end(),
                   [](const Anomaly& a, const Anomaly& b) { return a.track < b.track; });
  // The reader keeps the items' records as the tracks are walked: their
  // lookups walk none of them again.
  const bool real = disk.repeat_of < 0 && !disk.zero_header;
  if (real && (counted || sink.ShowsVerdicts())) {
    verdict = cut::CountItems(reader);
    if (reader.ReadFailed()) return false;
  }
  sink.EndDisk(anomalies, real && sink.ShowsVerdicts() ? &verdict : nullptr);
  return true;
}

// "C 1 H 0 R 1 N 3": a sector ID as the items' lines name it.
std::string SectorId(int c, int h, int r, int n) {
  return "C " + std::to_string(c) + " H " + std::to_string(h) + " R " + std::to_string(r) + " N " +
         std::to_string(n);
}

// What the stopped track holds in place of the sector sought: "track 2
// holds R 1 with N 1 (256 bytes), not N 3", "track 2 is not stored".
std::string NearMiss(d88::D88Image& reader, const ItemInfo& info, int track_records) {
  const d88::RunOutcome& run = info.run;
  const std::string track = "track " + std::to_string(run.track);
  if (!reader.TrackReadable(run.track)) return track + " is not stored";
  if (track_records == 0) return track + " holds no sector";
  if (info.same_r_count == 0) return track + " holds no sector with R " + std::to_string(run.r);
  std::vector<std::string> phrases;
  for (int i = 0; i < info.same_r_count; ++i) {
    const d88::SectorRecord& record = info.same_r[i];
    std::string with, instead;
    auto differs = [&](const std::string& held, const std::string& wanted) {
      with += (with.empty() ? "" : " and ") + held;
      instead += (instead.empty() ? "" : " and ") + wanted;
    };
    if (record.c != run.c) differs("C " + std::to_string(record.c), "C " + std::to_string(run.c));
    if (record.h != run.h) differs("H " + std::to_string(record.h), "H " + std::to_string(run.h));
    if (record.n != run.n) {
      differs("N " + std::to_string(record.n) + " (" + cut::NominalSize(record.n) + " bytes)",
              "N " + std::to_string(run.n));
    }
    const std::string phrase = "with " + with + ", not " + instead;
    if (std::find(phrases.begin(), phrases.end(), phrase) == phrases.end()) {
      phrases.push_back(phrase);
    }
  }
  // As many as keep an item's line within 300 characters, the first always.
  constexpr std::size_t kMostPhraseChars = 100;
  std::string text = track + " holds R " + std::to_string(run.r) + " ";
  std::string said;
  std::size_t i = 0;
  for (; i < phrases.size(); ++i) {
    const std::string phrase = (i > 0 ? "; and " : "") + phrases[i];
    if (i > 0 && said.size() + phrase.size() > kMostPhraseChars) break;
    said += phrase;
  }
  if (i < phrases.size()) {
    said += "; and " + std::to_string(phrases.size() - i) + " more";
  }
  return text + said;
}

// The words for why an item is not whole.
std::string Reason(d88::D88Image& reader, const ItemInfo& info, int track_records) {
  const d88::RunOutcome& run = info.run;
  const std::string sector =
      "sector " + SectorId(run.c, run.h, run.r, run.n) + " of track " + std::to_string(run.track);
  std::string stop = run.missing
                         ? sector + " not found: " + NearMiss(reader, info, track_records)
                         : sector + " short (" + Plural(run.short_bytes, "byte", "bytes") + ")";
  if (info.state == cut::ItemState::kPartial) {
    stop += "; " + Grouped(info.bytes_from_image) + " of " + Grouped(info.item.length) +
            " bytes from the image";
  }
  return stop;
}

// The state of every item as the cut would find it; false when reading the
// image failed, and then the item whose read failed is not shown.
bool DescribeItems(pass::PassContext& context, const NearRecords& near, Sink& sink,
                   Totals& totals) {
  d88::D88Image& reader = context.reader;
  unsigned char* const buffer = context.read_buffer;
  static_assert(cut::LargestItemRun() <= pass::kReadBufferSize);
  reader.SetSectorRange(cut::kFirstSector, cut::kLastSector);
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
    int track_records = 0;
    if (info.run.stopped && info.run.missing && !near.Tell(info.run.track, info, &track_records)) {
      // The records that hold the R sought, to tell what differs.
      reader.WalkTrack(info.run.track, [&](const d88::RecordView& record) {
        ++track_records;
        if (record.r() == info.run.r && info.same_r_count < ItemInfo::kMostSameR) {
          info.same_r[info.same_r_count++] = record.Record();
        }
        return false;
      });
      if (reader.ReadFailed()) return;
    }
    if (info.state != cut::ItemState::kWhole) info.reason = Reason(reader, info, track_records);
    totals.Add(info.state);
    sink.Item(info);
  });
  return !reader.ReadFailed();
}

// The report stops where it is: what it printed stands.
int Fail(pass::TextOut& out, pass::TextOut& err, const char* path, d88::D88Image& reader) {
  const std::string reason = pass::ReadFailure(reader);
  reader.Open(nullptr);
  int ignored;
  out.Flush(&ignored);
  err.Print("zorvex: %s: %s\n", path, reason.c_str());
  return 1;
}

// The report of the image that `reader` has open, into `sink`.
template <typename SinkType>
int Report(pass::PassContext& context, const ReportOptions& options, SinkType& sink,
           pass::TextOut& out, pass::TextOut& err) {
  d88::D88Image& reader = context.reader;
  cut::KeepItemRecords(reader);
  IdSet id_set;
  NearRecords near;
  const char* path = options.source.image;
  const int selected = options.source.disk;
  ImageInfo image;
  image.path = path;
  image.format = reader.Format();
  image.format_label = reader.FormatLabel();
  image.format_forced = options.source.format != nullptr;
  image.read_as_default = reader.ReadAsDefault();
  image.size = reader.FileSize();
  image.disks = reader.DiskCount();
  for (int index = 0; index < reader.DiskCount(); ++index) {
    if (reader.DiskRepeatOf(index) < 0 && !reader.DiskHeaderZero(index)) ++image.real_disks;
  }
  image.selected = selected;
  const bool forced = options.source.format != nullptr;
  image.not_image = cut::NotImageText(reader, forced);
  image.format_hint = cut::FormatHintText(reader, forced);
  if (reader.ReadFailed()) return Fail(out, err, path, reader);
  if (!image.not_image.empty()) {
    // No item of it can be cut, and nothing of it is worth a line more.
    reader.Open(nullptr);
    sink.NotImage(image);
    return 2;
  }
  sink.BeginImage(image);
  // The size codes of the selected disk, or of the disk it repeats.
  const int repeated = reader.DiskRepeatOf(selected);
  const int described = repeated >= 0 ? repeated : selected;
  SizeCodes selected_codes;
  std::vector<cut::ItemCounts> verdicts(static_cast<std::size_t>(reader.DiskCount()));
  for (int index = 0; index < reader.DiskCount(); ++index) {
    SizeCodes codes;
    if (!reader.SelectDisk(index) ||
        // The items of the disk reported are counted after the disks.
        !DescribeDisk(reader, index, index != described, sink, id_set,
                      index == described ? &near : nullptr, codes,
                      verdicts[static_cast<std::size_t>(index)])) {
      return Fail(out, err, path, reader);
    }
    if (index == described) selected_codes = codes;
  }
  sink.EndDisks(reader.ImageNotes());

  sink.BeginItems(selected);
  // The disk described last is selected still, with what its walks found:
  // the items' lookups then walk none of its tracks again.
  const bool still_selected = selected == reader.DiskCount() - 1;
  if (!still_selected && !reader.SelectDisk(selected) && reader.ReadFailed()) {
    return Fail(out, err, path, reader);
  }
  Totals totals;
  if (!DescribeItems(context, near, sink, totals)) return Fail(out, err, path, reader);
  reader.Open(nullptr);
  Closing closing;
  closing.layout_note = cut::LayoutNote(totals.whole, selected_codes);
  closing.better = cut::BetterDisk(verdicts, totals.whole);
  sink.End(totals, closing);
  return totals.whole == totals.items ? 0 : 2;
}

}  // namespace

int Run(pass::PassContext& context, const ReportOptions& options, pass::TextOut& out,
        pass::TextOut& err) {
  if (!pass::OpenImage(context.reader, options.source, false, err)) return 1;
  if (options.json) {
    JsonSink json(out);
    return Report(context, options, json, out, err);
  }
  TextSink text(out);
  return Report(context, options, text, out, err);
}

}  // namespace report
