// Where the report goes as the image is walked: text for people or JSON for
// scripts. Both are written as the walk goes, so a huge image costs no more
// memory than a small one.
#ifndef ZORVEX_REPORT_REPORT_SINK_H_
#define ZORVEX_REPORT_REPORT_SINK_H_

#include <cstdint>
#include <string>
#include <vector>

#include "cut/items.h"
#include "cut/verdict.h"
#include "d88/d88_image.h"
#include "pass/output.h"

namespace report {

struct ImageInfo {
  const char* path = "";
  const char* format = "";  // the format's short name
  const char* format_label = "";
  bool format_forced = false;
  // Read as the format that a file no other format claims is read as.
  bool read_as_default = false;
  std::int64_t size = 0;
  int disks = 0;       // as the reader counts them, and selects them with -d
  int real_disks = 0;  // of those, the ones that are neither repeats nor zero headers
  int selected = 0;    // the disk asked for
  // "not a disk image: ..." for a file that no format claims and whose D88
  // reading is plainly of no disk, or empty.
  std::string not_image;
  // A format's word on a file of a size close to its own, or empty.
  std::string format_hint;
};

struct DiskInfo {
  int index = 0;
  std::int64_t offset = 0;
  const char* name = "";  // up to the first NUL, at most 16 bytes
  int write_protect = 0;
  int media_type = 0;
  std::int32_t size = 0;           // the size field, as stored, or the file's size
  bool has_size_field = true;      // false: the size is the file's
  std::int64_t bytes_in_file = 0;  // of those, the ones the file holds
  int tracks_stored = 0;           // tracks that the reader reads
  int repeat_of = -1;              // the first disk at the same offset, if any
  bool zero_header = false;        // 688 zero bytes: padding, not a disk header
  // What the format says of the disk beyond the D88 fields.
  const std::vector<d88::DecodedDisk::NumberField>* number_fields = nullptr;
  const std::vector<d88::DecodedDisk::ByteField>* byte_fields = nullptr;
};

// Something in the image that is not as it should be: what the reader and
// the decoders note of the containers, and what the walk finds in records.
using Anomaly = d88::Note;

struct ItemInfo {
  explicit ItemInfo(const cut::Item& of) : item(of) {}
  const cut::Item& item;
  d88::RunOutcome run;
  cut::ItemState state = cut::ItemState::kMissing;
  int bytes_from_image = 0;
  // Of a run that stopped at a missing sector: the records of the stopped
  // track with the R sought, in the walk's order, as many as kMostSameR.
  static constexpr int kMostSameR = 8;
  d88::SectorRecord same_r[kMostSameR];
  int same_r_count = 0;
  // Why the item is not whole, in words; empty when it is.
  std::string reason;
};

using Totals = cut::ItemCounts;

// What the report says after its closing count.
struct Closing {
  // Empty, or says that the disk holds another layout than the items'.
  std::string layout_note;
  // Another disk of the image that holds more whole items, if any.
  cut::DiskChoice better;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void BeginImage(const ImageInfo& image) = 0;
  // The whole report of a file that is no disk image, in place of the rest.
  virtual void NotImage(const ImageInfo& image) = 0;
  // False when the sink shows nothing of the disk's tracks and anomalies:
  // they are then not walked.
  virtual bool BeginDisk(const DiskInfo& disk) = 0;
  virtual void BeginTrack(int track, std::int64_t offset) = 0;
  // Records `from` to `to` - 1 of the track's walk, a run at a time.
  virtual void Sectors(const d88::TrackRecords& records, int from, int to) = 0;
  virtual void EndTrack(d88::WalkEnd end) = 0;
  // `verdict` is null for a disk that is no real disk: a repeat, or a zero
  // header.
  virtual void EndDisk(const std::vector<Anomaly>& anomalies, const Totals* verdict) = 0;
  // False when the sink shows no disk's verdict at its end: only those of
  // disks other than the one reported are then counted.
  virtual bool ShowsVerdicts() const { return true; }
  virtual void EndDisks(const std::vector<Anomaly>& image_anomalies) = 0;
  virtual void BeginItems(int disk) = 0;
  virtual void Item(const ItemInfo& item) = 0;
  virtual void End(const Totals& totals, const Closing& closing) = 0;
};

// Of a record's data, the bytes that the file holds.
inline int DataInFile(const d88::RecordView& record, std::int64_t file_size) {
  const int size = record.data_size();
  // A fill sector has no data in the file: it is whole.
  if (record.data_offset() < 0) return size;
  const std::int64_t held = file_size - record.data_offset();
  return held <= 0 ? 0 : held < size ? static_cast<int>(held) : size;
}

// What a track's line shows of its records, `count` records in a row
// alike in one entry, as a track's filler is: a run of tracks folds into
// one line when their entries are all equal. LayoutRuns compares entries
// by their fields packed into one number (KeyOf): a field added here goes
// there too.
struct Layout {
  unsigned char r, n, density, deleted, status;
  std::uint16_t data_size;
  std::uint16_t count;  // a walk visits at most 65,535 records
  // Of its data, the bytes that the file holds: data_size unless the
  // file's end cuts it short.
  std::uint16_t in_file;
};

// A track layout's words in the columns of its line.
struct LayoutWords {
  std::string sectors;  // "16 sectors", "no sectors"
  std::string r;        // "1-16"; "" for no sectors
  std::string n;        // "1", "0/1"
  std::string bytes;    // "256 bytes", "0 to 512 bytes"
  std::string flags;    // "MFM", "FM, deleted data on R 3", and what the file cuts short
};
LayoutWords DescribeLayoutWords(const std::vector<Layout>& layout);
// The words of the text report for a track's layout, without the track.
std::string LayoutText(const LayoutWords& words);

// The tracks of a disk as they are walked, folded into runs of tracks in a
// row with one layout: `print(first, last, words)` is called for each run
// once it ends, with its layout's words. A track's
// layout is made over its run's, entry by entry, for as long as the two are
// alike: one huge layout's memory serves both, and a track like the run
// before it is known so without a pass of its own.
class LayoutRuns {
 public:
  // The size of the file, beyond which a record's data is cut short.
  void SetFileSize(std::int64_t size) { file_size_ = size; }
  void BeginTrack(int track) {
    track_ = track;
    made_ = 0;
    open_ = false;
    // Only a run that ends at the track before takes this one in.
    alike_ = run_first_ >= 0 && run_last_ + 1 == track;
    if (!alike_) Differ();
  }
  // Records `from` to `to` - 1 of the track's walk. An entry's fields are
  // compared as one number, not as an entry made for each record: most
  // records of a huge track are fillers that one entry counts.
  void Sectors(const d88::TrackRecords& records, int from, int to) {
    const std::int64_t file_size = file_size_;
    bool open = open_;
    std::uint64_t key = open_key_;
    int in_file = open_in_file_;
    int count = open_count_;
    for (int i = from; i < to; ++i) {
      const d88::RecordView record = records.View(i);
      const int record_in_file = DataInFile(record, file_size);
      const std::uint64_t record_key = KeyOf(record);
      if (open && record_key == key && record_in_file == in_file) {
        ++count;
        continue;
      }
      if (open) Add(key, in_file, count);
      open = true;
      key = record_key;
      in_file = record_in_file;
      count = 1;
    }
    open_ = open;
    open_key_ = key;
    open_in_file_ = in_file;
    open_count_ = count;
  }
  template <typename Print>
  void EndTrack(Print print) {
    if (open_) Add(open_key_, open_in_file_, open_count_);
    if (alike_ && made_ == layout_.size()) {
      run_last_ = track_;
      return;
    }
    Differ();
    EndDisk(print);
    run_first_ = run_last_ = track_;
  }
  // Ends the run not printed yet, if there is one.
  template <typename Print>
  void EndDisk(Print print) {
    if (run_first_ < 0) return;
    if (!run_words_made_) MakeRunWords();
    print(run_first_, run_last_, run_words_);
    run_first_ = run_last_ = -1;
    run_words_made_ = false;
  }

 private:
  // The fields of an entry but its count and the bytes in the file, as
  // one number: R, N, density, deleted, status, data size from the lowest.
  static std::uint64_t KeyOf(const d88::RecordView& record) {
    return record.PackedId() >> 16 | std::uint64_t{record.kept().density} << 16 |
           std::uint64_t{record.kept().deleted} << 24 | std::uint64_t{record.kept().status} << 32 |
           std::uint64_t{record.kept().data_size} << 40;
  }
  static std::uint64_t KeyOf(const Layout& entry) {
    return entry.r | std::uint64_t{entry.n} << 8 | std::uint64_t{entry.density} << 16 |
           std::uint64_t{entry.deleted} << 24 | std::uint64_t{entry.status} << 32 |
           std::uint64_t{entry.data_size} << 40;
  }
  // The track's next entry, made over the run's while the two are alike.
  // Its fields are stored one by one in place: an entry just made field by
  // field and copied in whole makes the processor wait, as it cannot hand
  // the small stores on to the wide loads of the copy.
  void Add(std::uint64_t key, int in_file, int count) {
    if (alike_) {
      if (made_ < layout_.size()) {
        const Layout& run = layout_[made_];
        if (KeyOf(run) == key && run.in_file == in_file && run.count == count) {
          ++made_;
          return;
        }
      }
      Differ();
    }
    Layout& entry = layout_.emplace_back();
    entry.r = static_cast<unsigned char>(key);
    entry.n = static_cast<unsigned char>(key >> 8);
    entry.density = static_cast<unsigned char>(key >> 16);
    entry.deleted = static_cast<unsigned char>(key >> 24);
    entry.status = static_cast<unsigned char>(key >> 32);
    entry.data_size = static_cast<std::uint16_t>(key >> 40);
    entry.count = static_cast<std::uint16_t>(count);
    entry.in_file = static_cast<std::uint16_t>(in_file);
    ++made_;
  }
  // The track's layout is not its run's: the run's words are made before
  // the entries that they come from are made over.
  void Differ() {
    if (run_first_ >= 0 && !run_words_made_) MakeRunWords();
    layout_.resize(made_);
    alike_ = false;
  }
  void MakeRunWords() {
    run_words_ = DescribeLayoutWords(layout_);
    run_words_made_ = true;
  }

  std::int64_t file_size_ = 0;
  int track_ = 0;
  // The track's entries, the first `made_` of them made; while the track is
  // alike its run, the run's.
  std::vector<Layout> layout_;
  std::size_t made_ = 0;
  bool alike_ = false;
  // The entry of the records that Sectors meets, not yet added.
  bool open_ = false;
  std::uint64_t open_key_ = 0;
  int open_in_file_ = 0;
  int open_count_ = 0;
  // The run of tracks with one layout not printed yet, and its words once
  // made.
  int run_first_ = -1;
  int run_last_ = -1;
  bool run_words_made_ = false;
  LayoutWords run_words_;
};

// A line of the text report as a label and its text: "media type" and
// "2HD (0x20)".
struct Line {
  std::string label;
  std::string text;
};

// The words of the text report, for the JSON report to carry the same.
// The lines of the image's summary: format, size and disks.
std::vector<Line> ImageLines(const ImageInfo& image);
// The line that opens a disk: "disk 1 at offset 1,234", or what a repeat or
// a zero header is.
std::string DiskHeading(const DiskInfo& disk);
// The lines of a real disk's fields.
std::vector<Line> DiskLines(const DiskInfo& disk);
// "track 5", "tracks 0-163"
std::string TrackRange(int first, int last);
// The lines of a disk's anomalies, tracks in a row with the same kind
// folded into one.
std::vector<std::string> AnomalyLines(const std::vector<Anomaly>& anomalies);
// "track 2 (1, 0) R 1-5"
std::string ItemPlace(const cut::Item& item);
// "whole", "partial: " and the reason, "missing: " and the reason.
std::string ItemState(const ItemInfo& info);
// The flags of the sectors an item reads, as many as its line has room
// for: "R 2 deleted data, R 3 FM"; "" for plain MFM sectors.
std::string ItemFlags(const ItemInfo& info);

class TextSink final : public Sink {
 public:
  explicit TextSink(pass::TextOut& out) : out_(out) {}
  void BeginImage(const ImageInfo& image) override;
  void NotImage(const ImageInfo& image) override;
  bool BeginDisk(const DiskInfo& disk) override;
  void BeginTrack(int track, std::int64_t offset) override;
  void Sectors(const d88::TrackRecords& records, int from, int to) override {
    runs_.Sectors(records, from, to);
  }
  void EndTrack(d88::WalkEnd end) override;
  void EndDisk(const std::vector<Anomaly>& anomalies, const Totals* verdict) override;
  bool ShowsVerdicts() const override { return false; }
  void EndDisks(const std::vector<Anomaly>& image_anomalies) override;
  void BeginItems(int disk) override;
  void Item(const ItemInfo& item) override;
  void End(const Totals& totals, const Closing& closing) override;

  using Layout = report::Layout;

 private:
  void PrintRun(int first, int last, const LayoutWords& words);
  // Prints the line of the repeated disks not printed yet.
  void PrintRepeats();

  pass::TextOut& out_;
  // The run of disks that repeat earlier ones, not printed yet, and the
  // offsets they repeat, in order of first sight.
  int repeats_first_ = -1;
  int repeats_last_ = -1;
  std::vector<std::int64_t> repeated_offsets_;
  LayoutRuns runs_;
};

class JsonSink final : public Sink {
 public:
  explicit JsonSink(pass::TextOut& out) : out_(out) {}
  void BeginImage(const ImageInfo& image) override;
  void NotImage(const ImageInfo& image) override;
  bool BeginDisk(const DiskInfo& disk) override;
  void BeginTrack(int track, std::int64_t offset) override;
  void Sectors(const d88::TrackRecords& records, int from, int to) override;
  void EndTrack(d88::WalkEnd end) override;
  void EndDisk(const std::vector<Anomaly>& anomalies, const Totals* verdict) override;
  void EndDisks(const std::vector<Anomaly>& image_anomalies) override;
  void BeginItems(int disk) override;
  void Item(const ItemInfo& item) override;
  void End(const Totals& totals, const Closing& closing) override;

 private:
  void Anomalies(const std::vector<Anomaly>& anomalies);
  void WriteSector(const d88::RecordView& record);

  pass::TextOut& out_;
  std::int64_t file_size_ = 0;
  LayoutRuns runs_;
  // The disk's "layout" array as it is made, run by run.
  std::string layout_json_;
  bool first_disk_ = true;
  bool first_track_ = true;
  bool first_sector_ = true;
  bool first_item_ = true;
};

}  // namespace report

#endif  // ZORVEX_REPORT_REPORT_SINK_H_
