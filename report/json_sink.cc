#include <cinttypes>
#include <cstring>

#include "report/report_format.h"
#include "report/report_sink.h"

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

}  // namespace

void JsonSink::BeginImage(const ImageInfo& image) {
  std::fprintf(out_, "{\"image\": %s, \"format\": %s, \"size\": %" PRId64 ", \"disk_count\": %d,\n",
               JsonString(image.path).c_str(), JsonString(image.format).c_str(), image.size,
               image.disks);
  std::fputs(" \"disks\": [", out_);
}

bool JsonSink::BeginDisk(const DiskInfo& disk) {
  std::fprintf(out_,
               "%s\n  {\"index\": %d, \"offset\": %" PRId64
               ", \"name_hex\": \"%s\", \"media_type\": %d, \"write_protect\": %d, \"size\": %d, "
               "\"bytes_in_file\": %" PRId64 ",",
               first_disk_ ? "" : ",", disk.index, disk.offset,
               HexBytes(disk.name, std::strlen(disk.name)).c_str(), disk.media_type,
               disk.write_protect, static_cast<int>(disk.size), disk.bytes_in_file);
  if (disk.repeat_of >= 0) std::fprintf(out_, " \"repeat_of\": %d,", disk.repeat_of);
  if (disk.zero_header) std::fputs(" \"zero_header\": true,", out_);
  for (const auto& number : *disk.numbers) {
    std::fprintf(out_, " \"%s\": %" PRId64 ",", number.key, number.value);
  }
  for (const auto& text : *disk.texts) {
    std::fprintf(out_, " \"%s_hex\": \"%s\",", text.key,
                 HexBytes(text.bytes.data(), text.bytes.size()).c_str());
  }
  std::fputs("\n   \"tracks\": [", out_);
  first_disk_ = false;
  first_track_ = true;
  // Scripts index the disks as -d does: every disk the reader counts is
  // here in full.
  return true;
}

void JsonSink::BeginTrack(int track, std::int64_t offset) {
  std::fprintf(out_, "%s\n    {\"track\": %d, \"offset\": %" PRId64 ", \"sectors\": [",
               first_track_ ? "" : ",", track, offset);
  first_track_ = false;
  first_sector_ = true;
}

void JsonSink::Sector(const d88::RecordView& record) {
  std::fprintf(out_,
               "%s{\"c\": %d, \"h\": %d, \"r\": %d, \"n\": %d, \"data_size\": %d, "
               "\"density\": %d, \"deleted\": %d, \"status\": %d, \"sector_count\": %d, "
               "\"offset\": %" PRId64 "}",
               first_sector_ ? "" : ", ", record.c(), record.h(), record.r(), record.n(),
               record.data_size(), record.density(), record.deleted(), record.status(),
               record.sector_count(), record.offset());
  first_sector_ = false;
}

void JsonSink::EndTrack(d88::WalkEnd end) {
  std::fprintf(out_, "], \"walk_end\": \"%s\"}", WalkEndName(end));
}

void JsonSink::Anomalies(const std::vector<Anomaly>& anomalies) {
  std::fputs("[", out_);
  const char* separator = "";
  for (const Anomaly& anomaly : anomalies) {
    std::fprintf(out_, "%s{\"kind\": \"%s\", ", separator, anomaly.kind);
    if (anomaly.track >= 0) std::fprintf(out_, "\"track\": %d, ", anomaly.track);
    std::fprintf(out_, "\"records\": %" PRId64 ", \"text\": %s}", anomaly.records,
                 JsonString(anomaly.text.c_str()).c_str());
    separator = ", ";
  }
  std::fputs("]", out_);
}

void JsonSink::EndDisk(const std::vector<Anomaly>& anomalies) {
  std::fputs("],\n   \"anomalies\": ", out_);
  Anomalies(anomalies);
  std::fputs("}", out_);
}

void JsonSink::EndDisks(const std::vector<Anomaly>& image_anomalies) {
  std::fputs("],\n \"anomalies\": ", out_);
  Anomalies(image_anomalies);
  std::fputs(",\n", out_);
}

void JsonSink::BeginItems(int disk) {
  std::fprintf(out_, " \"selected_disk\": %d,\n \"items\": [", disk);
}

void JsonSink::Item(const ItemInfo& info) {
  const cut::Item& item = info.item;
  const d88::RunOutcome& run = info.run;
  std::fprintf(out_,
               "%s\n  {\"name\": \"%s\", \"track\": %d, \"c\": %d, \"h\": %d, \"r\": %d, "
               "\"n\": %d, \"skip\": %d, \"length\": %d, \"state\": \"%s\", "
               "\"bytes_from_image\": %d",
               first_item_ ? "" : ",", item.name, item.track, item.c, item.h, item.r, item.n,
               item.skip, item.length, StateName(info.state), info.bytes_from_image);
  first_item_ = false;
  if (!info.reason.empty()) {
    std::fprintf(out_, ", \"reason\": %s", JsonString(info.reason.c_str()).c_str());
  }
  if (run.stopped) {
    std::fprintf(out_,
                 ", \"stopped_at\": {\"track\": %d, \"c\": %d, \"h\": %d, \"r\": %d, "
                 "\"n\": %d, \"cause\": \"%s\", \"short_bytes\": %d",
                 run.track, run.c, run.h, run.r, run.n, run.missing ? "missing" : "short",
                 run.short_bytes);
    if (run.missing) {
      std::fputs(", \"same_r\": [", out_);
      for (int i = 0; i < info.same_r_count; ++i) {
        const d88::SectorRecord& record = info.same_r[i];
        std::fprintf(out_, "%s{\"c\": %d, \"h\": %d, \"n\": %d}", i == 0 ? "" : ", ", record.c,
                     record.h, record.n);
      }
      std::fputs("]", out_);
    }
    std::fputs("}", out_);
  }
  std::fputs(", \"sectors\": [", out_);
  for (int i = 0; i < run.record_count; ++i) {
    const d88::SectorRecord& record = run.records[i];
    std::fprintf(out_,
                 "%s{\"c\": %d, \"h\": %d, \"r\": %d, \"n\": %d, \"data_size\": %d, "
                 "\"density\": %d, \"deleted\": %d, \"status\": %d}",
                 i == 0 ? "" : ", ", record.c, record.h, record.r, record.n, record.data_size,
                 record.density, record.deleted, record.status);
  }
  std::fputs("]}", out_);
}

void JsonSink::End(const Totals& totals, const std::string& layout_note) {
  std::fputs("],\n", out_);
  if (!layout_note.empty()) {
    std::fprintf(out_, " \"layout_note\": %s,\n", JsonString(layout_note.c_str()).c_str());
  }
  std::fprintf(out_, " \"whole\": %d, \"partial\": %d, \"missing\": %d}\n", totals.whole,
               totals.partial, totals.missing);
}

}  // namespace report
