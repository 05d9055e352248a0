/*
 * Streams a report as one JSON object, printing pieces as they arrive, so the calls have to follow
 * the nesting: BeginImage, then for each disk BeginDisk, its tracks and EndDisk, then EndDisks,
 * BeginItems, the items and End. A bracket opened by one call is often closed by a later one, and
 * the first_ flags put a comma before each element but the first of its array. The layout is
 * gathered aside in layout_json_ meanwhile, since it is printed after the disk's tracks. NotImage
 * instead writes a whole object alone.
 */
#include <cinttypes>
#include <cstring>

#include "report/report_sink.h"
#include "report/writing.h"

namespace report {
namespace {

const char* WalkEndName(d88::WalkEnd end) {
  switch (end) {
    case d88::WalkEnd::kSectorCount:
      return "sector_count";
    case d88::WalkEnd::kZeroCount:
      return "zero_count";
    case d88::WalkEnd::kCutShort:
      return "cut_short";
    // A walk that ends on a failed read does not come here: DescribeDisk returns before it calls
    // EndTrack.
    default:
      return "other";
  }
}

const char* StateName(cut::ItemState state) {
  switch (state) {
    case cut::ItemState::kWhole:
      return "whole";
    case cut::ItemState::kPartial:
      return "partial";
    case cut::ItemState::kMissing:
      break;
  }
  return "missing";
}

// [{"label": ..., "text": ...}, ...]
std::string LinesJson(const std::vector<Line>& lines) {
  std::string json = "[";
  for (const Line& line : lines) {
    // The opening bracket is already in json, so a size over 1 means that an element came before
    // and a comma is due.
    json += (json.size() > 1 ? ", " : "") + std::string("{\"label\": ") +
            JsonString(line.label.c_str()) + ", \"text\": " + JsonString(line.text.c_str()) + "}";
  }
  return json + "]";
}

}  // namespace

void JsonSink::BeginImage(const ImageInfo& image) {
  // Kept for WriteSector, which measures each record's data against the end of the file.
  file_size_ = image.size;
  out_.Print("{\"image\": %s, \"format\": %s, \"size\": %" PRId64 ", \"disk_count\": %d,\n",
             JsonString(image.path).c_str(), JsonString(image.format).c_str(), image.size,
             image.disks);
  if (!image.format_hint.empty()) {
    out_.Print(" \"format_hint\": %s,\n", JsonString(image.format_hint.c_str()).c_str());
  }
  runs_.SetFileSize(image.size);
  // ImageLines has to give at least one line, since front() of an empty vector is undefined. That
  // line's text goes out twice, as the format label and among the facts.
  const std::vector<Line> lines = ImageLines(image);
  out_.Print(" \"format_label\": %s, \"facts\": %s,\n",
             JsonString(lines.front().text.c_str()).c_str(), LinesJson(lines).c_str());
  out_.Put(" \"disks\": [");
}

void JsonSink::NotImage(const ImageInfo& image) {
  // Every key a script reads of an image is there, as of an image with no
  // disk: every item missing.
  out_.Print("{\"image\": %s, \"format\": null, \"size\": %" PRId64 ", \"disk_count\": 0,\n",
             JsonString(image.path).c_str(), image.size);
  out_.Print(" \"not_image\": %s,\n", JsonString(image.not_image.c_str()).c_str());
  // The one line of the text report's beside these two.
  out_.Print(" \"facts\": %s,\n",
             LinesJson({{"size", Plural(image.size, "byte", "bytes")}}).c_str());
  if (!image.format_hint.empty()) {
    out_.Print(" \"format_hint\": %s,\n", JsonString(image.format_hint.c_str()).c_str());
  }
  // Ends the object itself: Report returns right after NotImage, so no call to End follows.
  out_.Print(
      " \"disks\": [],\n \"anomalies\": [],\n \"selected_disk\": %d,\n \"items\": [],\n"
      " \"whole\": 0, \"partial\": 0, \"missing\": %d}\n",
      image.selected, cut::ItemCount());
}

bool JsonSink::BeginDisk(const DiskInfo& disk) {
  // The name goes out as hex, so bytes that are not valid text cannot break the JSON; strlen ends
  // it at its first zero byte.
  out_.Print("%s\n  {\"index\": %d, \"offset\": %" PRId64
             ", \"name_hex\": \"%s\", \"media_type\": %d, \"write_protect\": %d, \"size\": %d, "
             "\"bytes_in_file\": %" PRId64 ",",
             first_disk_ ? "" : ",", disk.index, disk.offset,
             HexBytes(disk.name, std::strlen(disk.name)).c_str(), disk.media_type,
             disk.write_protect, static_cast<int>(disk.size), disk.bytes_in_file);
  if (disk.repeat_of >= 0) out_.Print(" \"repeat_of\": %d,", disk.repeat_of);
  if (disk.zero_header) out_.Put(" \"zero_header\": true,");
  for (const auto& number : *disk.number_fields) {
    out_.Print(" \"%s\": %" PRId64 ",", number.key, number.value);
  }
  for (const auto& text : *disk.byte_fields) {
    out_.Print(" \"%s_hex\": \"%s\",", text.key,
               HexBytes(text.bytes.data(), text.bytes.size()).c_str());
  }
  out_.Print("\n   \"heading\": %s,", JsonString(DiskHeading(disk).c_str()).c_str());
  // A repeat or a disk with a zero header gets a heading but no facts, so a script has to allow
  // for the key's absence.
  if (disk.repeat_of < 0 && !disk.zero_header) {
    out_.Print(" \"facts\": %s,", LinesJson(DiskLines(disk)).c_str());
  }
  out_.Put("\n   \"tracks\": [");
  // EndDisk prints this text but leaves it in place; without the clear, the layout of one disk
  // would show again under the next.
  layout_json_.clear();
  first_disk_ = false;
  first_track_ = true;
  // Scripts index the disks as -d does: every disk the reader counts is
  // here in full.
  return true;
}

void JsonSink::BeginTrack(int track, std::int64_t offset) {
  out_.Print("%s\n    {\"track\": %d, \"offset\": %" PRId64 ", \"sectors\": [",
             first_track_ ? "" : ",", track, offset);
  first_track_ = false;
  first_sector_ = true;
  runs_.BeginTrack(track);
}

void JsonSink::Sectors(const d88::TrackRecords& records, int from, int to) {
  // A track's records may come in several calls, so first_sector_ carries over from one to the
  // next and only BeginTrack sets it again. The range stops before `to`: from 0 to 3 writes
  // records 0, 1 and 2.
  for (int i = from; i < to; ++i) WriteSector(records.View(i));
  runs_.Sectors(records, from, to);
}

namespace {

// One run of the "layout" array.
void AddRun(std::string& json, int first, int last, const LayoutWords& words) {
  // The text gathered so far tells whether a comma is due, so EndTrack and EndDisk can both add
  // runs without a flag of their own.
  json += std::string(json.empty() ? "" : ",") + "\n    {\"first\": " + std::to_string(first) +
          ", \"last\": " + std::to_string(last) +
          ", \"tracks\": " + JsonString(TrackRange(first, last).c_str()) +
          ", \"sectors\": " + JsonString(words.sectors.c_str()) +
          ", \"r\": " + JsonString(words.r.c_str()) + ", \"n\": " + JsonString(words.n.c_str()) +
          ", \"bytes\": " + JsonString(words.bytes.c_str()) +
          ", \"flags\": " + JsonString(words.flags.c_str()) +
          ", \"text\": " + JsonString(LayoutText(words).c_str()) + "}";
}

}  // namespace

void JsonSink::WriteSector(const d88::RecordView& record) {
  out_.Print(
      "%s{\"c\": %d, \"h\": %d, \"r\": %d, \"n\": %d, \"data_size\": %d, "
      "\"density\": %d, \"deleted\": %d, \"status\": %d, \"sector_count\": %d, "
      "\"offset\": %" PRId64,
      first_sector_ ? "" : ", ", record.c(), record.h(), record.r(), record.n(), record.data_size(),
      record.density(), record.deleted(), record.status(), record.sector_count(), record.offset());
  // Only of a record whose data the file's end cuts short: the header's
  // data size stays what it says.
  const int in_file = DataInFile(record, file_size_);
  // If 100 of a record's 256 bytes lie before the file's end, data_size stays 256 and data_in_file
  // is 100; a record held whole has no such key.
  if (in_file < record.data_size()) out_.Print(", \"data_in_file\": %d", in_file);
  out_.Put("}");
  first_sector_ = false;
}

void JsonSink::EndTrack(d88::WalkEnd end) {
  out_.Print("], \"walk_end\": \"%s\"}", WalkEndName(end));
  // Runs handed over here go to layout_json_ and not to the output, which is still inside the
  // tracks array.
  runs_.EndTrack([this](int first, int last, const LayoutWords& words) {
    AddRun(layout_json_, first, last, words);
  });
}

void JsonSink::Anomalies(const std::vector<Anomaly>& anomalies) {
  out_.Put("[");
  const char* separator = "";
  for (const Anomaly& anomaly : anomalies) {
    out_.Print("%s{\"kind\": \"%s\", ", separator, anomaly.kind);
    // Track 0 is a real track, so only a negative number leaves the key out.
    if (anomaly.track >= 0) out_.Print("\"track\": %d, ", anomaly.track);
    out_.Print("\"records\": %" PRId64 ", \"text\": %s}", anomaly.records,
               JsonString(anomaly.text.c_str()).c_str());
    separator = ", ";
  }
  out_.Put("]");
}

void JsonSink::EndDisk(const std::vector<Anomaly>& anomalies, const Totals* verdict) {
  // Takes the runs that are handed over only once the disk's tracks are done, so it has to come
  // before layout_json_ is printed.
  runs_.EndDisk([this](int first, int last, const LayoutWords& words) {
    AddRun(layout_json_, first, last, words);
  });
  out_.Put("],\n   \"layout\": [");
  out_.Put(layout_json_);
  out_.Put("],\n   \"anomaly_lines\": [");
  const char* separator = "";
  for (const std::string& line : AnomalyLines(anomalies)) {
    out_.Print("%s%s", separator, JsonString(line.c_str()).c_str());
    separator = ", ";
  }
  out_.Put("],\n   \"anomalies\": ");
  Anomalies(anomalies);
  // DescribeDisk passes null for a repeated disk or one with a zero header, so such a disk has no
  // verdict key.
  if (verdict != nullptr) {
    out_.Print(",\n   \"verdict\": {\"whole\": %d, \"partial\": %d, \"missing\": %d, \"text\": %s}",
               verdict->whole, verdict->partial, verdict->missing,
               JsonString(cut::CountsText(*verdict).c_str()).c_str());
  }
  out_.Put("}");
}

void JsonSink::EndDisks(const std::vector<Anomaly>& image_anomalies) {
  out_.Put("],\n \"anomalies\": ");
  Anomalies(image_anomalies);
  // The comma is owed to the selected_disk key, which BeginItems prints next.
  out_.Put(",\n");
}

void JsonSink::BeginItems(int disk) { out_.Print(" \"selected_disk\": %d,\n \"items\": [", disk); }

void JsonSink::Item(const ItemInfo& info) {
  const cut::Item& item = info.item;
  const d88::RunOutcome& run = info.run;
  out_.Print(
      "%s\n  {\"name\": \"%s\", \"track\": %d, \"c\": %d, \"h\": %d, \"r\": %d, "
      "\"n\": %d, \"skip\": %d, \"length\": %d, \"state\": \"%s\", "
      "\"bytes_from_image\": %d",
      first_item_ ? "" : ",", item.name, item.track, item.c, item.h, item.r, item.n, item.skip,
      item.length, StateName(info.state), info.bytes_from_image);
  // None of these methods sets the flag back, so one sink serves one report.
  first_item_ = false;
  out_.Print(", \"place\": %s, \"flags_text\": %s", JsonString(ItemPlace(item).c_str()).c_str(),
             JsonString(ItemFlags(info).c_str()).c_str());
  if (!info.reason.empty()) {
    out_.Print(", \"reason\": %s", JsonString(info.reason.c_str()).c_str());
  }
  if (run.stopped) {
    out_.Print(
        ", \"stopped_at\": {\"track\": %d, \"c\": %d, \"h\": %d, \"r\": %d, "
        "\"n\": %d, \"cause\": \"%s\", \"short_bytes\": %d",
        run.track, run.c, run.h, run.r, run.n, run.missing ? "missing" : "short", run.short_bytes);
    if (run.missing) {
      // These records share the R sought but differ elsewhere in the ID, so r itself is not
      // repeated. With C 1 H 0 R 1 N 3 sought and only N 1 held under that R, the one entry is c
      // 1, h 0, n 1. The array is empty when the track holds no such R.
      out_.Put(", \"same_r\": [");
      for (int i = 0; i < info.same_r_count; ++i) {
        const d88::SectorRecord& record = info.same_r[i];
        out_.Print("%s{\"c\": %d, \"h\": %d, \"n\": %d}", i == 0 ? "" : ", ", record.c, record.h,
                   record.n);
      }
      out_.Put("]");
    }
    out_.Put("}");
  }
  out_.Put(", \"sectors\": [");
  for (int i = 0; i < run.record_count; ++i) {
    const d88::SectorRecord& record = run.records[i];
    out_.Print(
        "%s{\"c\": %d, \"h\": %d, \"r\": %d, \"n\": %d, \"data_size\": %d, "
        "\"density\": %d, \"deleted\": %d, \"status\": %d}",
        i == 0 ? "" : ", ", record.c, record.h, record.r, record.n, record.data_size,
        record.density, record.deleted, record.status);
  }
  out_.Put("]}");
}

void JsonSink::End(const Totals& totals, const Closing& closing) {
  out_.Put("],\n");
  if (!closing.layout_note.empty()) {
    out_.Print(" \"layout_note\": %s,\n", JsonString(closing.layout_note.c_str()).c_str());
  }
  if (closing.better.index >= 0) {
    out_.Print(" \"better_disk\": {\"index\": %d, \"whole\": %d, \"text\": %s},\n",
               closing.better.index, closing.better.whole,
               JsonString(cut::BetterDiskText(closing.better).c_str()).c_str());
  }
  // These keys are always written and close the object with no comma after them, so an optional
  // key has to go before them.
  out_.Print(" \"whole\": %d, \"partial\": %d, \"missing\": %d, \"totals_text\": %s}\n",
             totals.whole, totals.partial, totals.missing,
             JsonString(cut::CountsText(totals).c_str()).c_str());
}

}  // namespace report
