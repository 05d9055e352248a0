#include <algorithm>
#include <cinttypes>
#include <cstring>

#include "report/report_sink.h"
#include "report/writing.h"

namespace report {
namespace {

using d88::RecordCountText;

constexpr int kFm = 0x40;
constexpr int kDeletedData = 0x10;
// Beyond these, a line says how many more there are.
constexpr std::size_t kMaxRunsShown = 12;
constexpr std::size_t kMaxSectorsNamed = 8;
constexpr int kMaxShortNamed = 1;
// A track's line stays within 300 characters: its list of sector numbers
// stops past this many, its size codes after this many, and its flags
// stop where the line would pass kMostLayoutChars.
constexpr std::size_t kMostNumberChars = 100;
constexpr int kMaxCodesNamed = 8;
constexpr std::size_t kMostLayoutChars = 230;
// The most offsets named in the line of repeated disks, and the bytes of a
// format's text field shown.
constexpr std::size_t kMaxOffsetsNamed = 8;
constexpr std::size_t kMostFieldChars = 160;
// An item's line: its state and the flags of its sectors together.
constexpr std::size_t kMostItemChars = 215;

// A path as it is, but for the bytes that would move the terminal: those
// are written as \xNN.
std::string Printable(const char* path) {
  std::string text;
  for (const char* p = path; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    if (byte < 0x20 || byte == 0x7f) {
      text += "\\x" + HexBytes(p, 1);
    } else {
      text += *p;
    }
  }
  return text;
}

// A key of the JSON report as words: "fdi_media" is "fdi media".
std::string Words(const char* key) {
  std::string words = key;
  for (char& ch : words) {
    if (ch == '_') ch = ' ';
  }
  return words;
}

// The records of a layout.
std::int64_t RecordCount(const std::vector<Layout>& layout) {
  std::int64_t count = 0;
  for (const Layout& entry : layout) count += entry.count;
  return count;
}

// The sector numbers in stored order, runs folded: "1-8", "1, 3, 5",
// "0 x65530, 1-5". A run is either R rising by one from record to record
// or one R again and again.
std::string SectorNumbers(const std::vector<Layout>& layout) {
  // The R of each record in a row of records alike, those of one R merged.
  struct Same {
    int r;
    std::int64_t count;
  };
  // A run takes at most 256 of them, R rising from 0 to 255, and no more
  // runs are shown than kMaxRunsShown: those past that many are not needed.
  constexpr std::size_t kMostSame = (kMaxRunsShown + 1) * 257;
  std::vector<Same> rs;
  for (const Layout& entry : layout) {
    if (!rs.empty() && rs.back().r == entry.r) {
      rs.back().count += entry.count;
    } else if (rs.size() == kMostSame) {
      break;
    } else {
      rs.push_back({entry.r, entry.count});
    }
  }
  std::string text;
  std::size_t runs = 0;
  std::int64_t left = RecordCount(layout);
  // The run starts at record `used` of rs[i].
  std::int64_t used = 0;
  for (std::size_t i = 0; i < rs.size();) {
    if (runs == kMaxRunsShown || text.size() > kMostNumberChars) {
      return text + ", and " + Plural(left, "more", "more");
    }
    if (runs++ > 0) text += ", ";
    const int first = rs[i].r;
    const std::int64_t copies = rs[i].count - used;
    if (copies > 1) {
      text += std::to_string(first) + " x" + Grouped(copies);
      left -= copies;
      ++i;
      used = 0;
      continue;
    }
    // A rising run goes on through the first record of each R after it.
    std::size_t last = i;
    while (last + 1 < rs.size() && rs[last + 1].r == rs[last].r + 1 &&
           (last == i || rs[last].count == 1)) {
      ++last;
    }
    text += std::to_string(first);
    if (last > i) text += "-" + std::to_string(rs[last].r);
    left -= static_cast<std::int64_t>(last - i) + 1;
    if (last > i && rs[last].count > 1) {
      i = last;
      used = 1;
    } else {
      i = last + 1;
      used = 0;
    }
  }
  return text;
}

// "on R 3, 5" for the records that `has` picks, or "" when it picks them all.
template <typename Has>
std::string Where(const std::vector<Layout>& layout, Has has) {
  std::string named;
  std::int64_t count = 0;
  for (const Layout& entry : layout) {
    if (!has(entry)) continue;
    for (std::int64_t named_here = 0;
         named_here < entry.count && count + named_here < std::int64_t{kMaxSectorsNamed};
         ++named_here) {
      named += (count + named_here > 0 ? ", " : "") + std::to_string(entry.r);
    }
    count += entry.count;
  }
  if (count == RecordCount(layout)) return "";
  if (count > std::int64_t{kMaxSectorsNamed}) {
    named += " and " + Grouped(count - std::int64_t{kMaxSectorsNamed}) + " more";
  }
  return " on R " + named;
}

std::string DensityName(int density) {
  if (density == 0) return "MFM";
  if (density == kFm) return "FM";
  return "density " + Hex(density);
}

std::string DeletedName(int deleted) {
  return deleted == kDeletedData ? "deleted data" : "deleted-data byte " + Hex(deleted);
}

std::string StatusWords(int status) {
  const char* name = StatusName(status);
  return name != nullptr ? std::string(name) : "status " + Hex(status);
}

// The values of one flag, in the order the records first show them.
class FlagValues {
 public:
  void Add(int value) {
    if (!seen_[value]) values_.push_back(value);
    seen_[value] = true;
  }
  const std::vector<int>& values() const { return values_; }

 private:
  bool seen_[256] = {};
  std::vector<int> values_;
};

// Every flag the records carry, in a word, with the sectors it is on, as
// many as fit in `room` characters; then how many more there are.
std::string Flags(const std::vector<Layout>& layout, std::size_t room) {
  FlagValues densities, deleted, statuses;
  for (const Layout& record : layout) {
    densities.Add(record.density);
    deleted.Add(record.deleted);
    statuses.Add(record.status);
  }
  std::string text;
  std::int64_t more = 0;
  // The first always fits: a line says at least what one flag is.
  auto add = [&](auto words) {
    if (more > 0) {
      ++more;
      return;
    }
    const std::string phrase = words();
    if (!text.empty() && text.size() + 2 + phrase.size() > room) {
      more = 1;
      return;
    }
    text += (text.empty() ? "" : ", ") + phrase;
  };
  // Every record has a density, so MFM is said too; the other flags are
  // named only where they are set.
  for (int value : densities.values()) {
    const auto has = [&](const Layout& r) { return r.density == value; };
    add([&] {
      return DensityName(value) + (densities.values().size() == 1 ? "" : Where(layout, has));
    });
  }
  for (int value : deleted.values()) {
    const auto has = [&](const Layout& r) { return r.deleted == value; };
    if (value != 0) add([&] { return DeletedName(value) + Where(layout, has); });
  }
  for (int value : statuses.values()) {
    const auto has = [&](const Layout& r) { return r.status == value; };
    if (value != 0) add([&] { return StatusWords(value) + Where(layout, has); });
  }
  if (more > 0) text += ", and " + Plural(more, "more flag", "more flags");
  return text;
}

// A record's flags for an item's line: "" for a plain MFM sector.
std::string RecordFlags(const d88::SectorRecord& record) {
  std::string text;
  auto add = [&](const std::string& words) { text += (text.empty() ? "" : ", ") + words; };
  if (record.density != 0) add(DensityName(record.density));
  if (record.deleted != 0) add(DeletedName(record.deleted));
  if (record.status != 0) add(StatusWords(record.status));
  return text;
}

}  // namespace

LayoutWords DescribeLayoutWords(const std::vector<Layout>& layout) {
  LayoutWords words;
  if (layout.empty()) {
    words.sectors = "no sectors";
    return words;
  }
  bool codes[256] = {};
  int smallest = layout.front().data_size;
  int largest = smallest;
  for (const Layout& record : layout) {
    codes[record.n] = true;
    smallest = std::min<int>(smallest, record.data_size);
    largest = std::max<int>(largest, record.data_size);
  }
  words.sectors = Plural(RecordCount(layout), "sector", "sectors");
  words.r = SectorNumbers(layout);
  int named = 0, more = 0;
  for (int n = 0; n < 256; ++n) {
    if (!codes[n]) continue;
    if (named == kMaxCodesNamed) {
      ++more;
      continue;
    }
    words.n += (named == 0 ? "" : "/") + std::to_string(n);
    ++named;
  }
  if (more > 0) words.n += " and " + std::to_string(more) + " more";
  words.bytes = Grouped(smallest) + (smallest == largest ? "" : " to " + Grouped(largest)) +
                (largest == 1 ? " byte" : " bytes");
  // The flags take what room the line has left after the words before them.
  const std::size_t before =
      words.sectors.size() + 3 + words.r.size() + 4 + words.n.size() + 2 + words.bytes.size() + 2;
  words.flags = Flags(layout, before < kMostLayoutChars ? kMostLayoutChars - before : 0);
  // The records whose data the file's end cuts short: the last of a D88's
  // track, as a rule.
  std::int64_t short_records = 0;
  for (const Layout& record : layout) {
    if (record.in_file >= record.data_size) continue;
    if (short_records < std::int64_t{kMaxShortNamed}) {
      words.flags += "; R " + std::to_string(record.r) +
                     (record.count > 1 ? " x" + Grouped(record.count) : "") + ": " +
                     Grouped(record.in_file) + " of " + Grouped(record.data_size) +
                     " bytes in the file";
    }
    short_records += record.count;
  }
  if (short_records > std::int64_t{kMaxShortNamed}) {
    words.flags +=
        "; and " + Grouped(short_records - std::int64_t{kMaxShortNamed}) + " more cut short";
  }
  return words;
}

std::string LayoutText(const LayoutWords& words) {
  if (words.r.empty()) return words.sectors;
  return words.sectors + " R " + words.r + ", N " + words.n + ", " + words.bytes + ", " +
         words.flags;
}

std::vector<Line> ImageLines(const ImageInfo& image) {
  std::vector<Line> lines;
  if (image.disks == 0 && image.read_as_default && !image.format_forced) {
    // Read as a D88 only because no other format claims it.
    lines.push_back(
        {"format", "none: no format claims the file, and it is too short for a D88 disk"});
  } else {
    lines.push_back({"format", image.format_label});
  }
  lines.push_back({"size", Plural(image.size, "byte", "bytes")});
  if (image.disks == 0) {
    lines.push_back({"disks", "none"});
  } else if (image.real_disks == image.disks) {
    lines.push_back({"disks", std::to_string(image.disks)});
  } else {
    lines.push_back({"disks", std::to_string(image.disks) + " counted, " +
                                  (image.real_disks == 0 ? std::string("none")
                                                         : std::to_string(image.real_disks)) +
                                  " real"});
  }
  return lines;
}

std::string DiskHeading(const DiskInfo& disk) {
  const std::string at =
      "disk " + std::to_string(disk.index) + " at offset " + Grouped(disk.offset);
  if (disk.repeat_of >= 0) {
    return "disk " + std::to_string(disk.index) + ": the same header again at offset " +
           Grouped(disk.offset);
  }
  if (disk.zero_header) {
    return at + ": " + Grouped(d88::kDiskHeaderSize) + " zero bytes, not a disk header";
  }
  return at;
}

std::vector<Line> DiskLines(const DiskInfo& disk) {
  std::vector<Line> lines;
  lines.push_back({"name", "\"" + Escaped(disk.name, std::strlen(disk.name)) + "\""});
  const char* protection = disk.write_protect == 0x00   ? "not protected"
                           : disk.write_protect == 0x10 ? "protected"
                                                        : "unknown";
  lines.push_back(
      {"write protect", std::string(protection) + " (" + Hex(disk.write_protect) + ")"});
  const char* media = d88::MediaName(disk.media_type);
  lines.push_back({"media type", std::string(media != nullptr ? media : "unknown") + " (" +
                                     Hex(disk.media_type) + ")"});
  if (!disk.has_size_field) {
    lines.push_back({"size", Plural(disk.size, "byte", "bytes") + ", the whole file"});
    for (const auto& number : *disk.number_fields) {
      lines.push_back({Words(number.key), Grouped(number.value) + " (" + Hex(number.value) + ")"});
    }
    for (const auto& text : *disk.byte_fields) {
      // As many of its bytes as fit, and how many more there are.
      std::string shown;
      std::size_t bytes = 0;
      for (; bytes < text.bytes.size(); ++bytes) {
        const std::string one = Escaped(text.bytes.data() + bytes, 1);
        if (shown.size() + one.size() > kMostFieldChars) break;
        shown += one;
      }
      const std::size_t more = text.bytes.size() - bytes;
      lines.push_back(
          {Words(text.key), "\"" + shown + "\"" +
                                (more == 0 ? ""
                                           : " and " + Plural(static_cast<std::int64_t>(more),
                                                              "more byte", "more bytes"))});
    }
  } else if (disk.size < 0) {
    lines.push_back({"size field", Grouped(disk.size) + ", negative: no track can be read"});
  } else if (disk.bytes_in_file == disk.size) {
    lines.push_back({"size field", Plural(disk.size, "byte", "bytes") + ", all in the file"});
  } else {
    lines.push_back({"size field", Plural(disk.size, "byte", "bytes") +
                                       ", of which the file holds " + Grouped(disk.bytes_in_file)});
  }
  lines.push_back({"tracks", std::to_string(disk.tracks_stored) + " of " +
                                 std::to_string(d88::kTrackCount) + " stored"});
  return lines;
}

std::string TrackRange(int first, int last) {
  if (first == last) return "track " + std::to_string(first);
  return "tracks " + std::to_string(first) + "-" + std::to_string(last);
}

std::vector<std::string> AnomalyLines(const std::vector<Anomaly>& anomalies) {
  std::vector<std::string> lines;
  // Tracks in a row with the same kind of anomaly fold into one line; the
  // anomalies come in track order.
  std::vector<bool> shown(anomalies.size());
  for (std::size_t i = 0; i < anomalies.size(); ++i) {
    if (shown[i]) continue;
    const Anomaly& first = anomalies[i];
    if (first.track < 0) {
      lines.push_back(first.text);
      continue;
    }
    const auto folds = [&first](const Anomaly& other) {
      return std::strcmp(other.kind, first.kind) == 0 &&
             (first.run_text != nullptr || other.text == first.text);
    };
    int last = first.track;
    std::int64_t records = first.records;
    std::vector<std::size_t> run = {i};
    for (std::size_t j = i + 1; j < anomalies.size() && anomalies[j].track <= last + 1; ++j) {
      if (shown[j] || anomalies[j].track != last + 1 || !folds(anomalies[j])) continue;
      run.push_back(j);
      last = anomalies[j].track;
      records += anomalies[j].records;
    }
    for (std::size_t k : run) shown[k] = true;
    const std::string tracks = TrackRange(first.track, last) + ": ";
    if (run.size() == 1 || first.run_text == nullptr) {
      lines.push_back(tracks + first.text);
    } else {
      lines.push_back(tracks + first.run_text +
                      (records > 0 ? " (" + RecordCountText(records) + ")" : ""));
    }
  }
  return lines;
}

std::string ItemPlace(const cut::Item& item) {
  const int last = cut::ItemLastSector(item.r, item.skip, item.length);
  char where[64];
  std::snprintf(where, sizeof where, "track %d (%d, %d) R %d", item.track, item.c, item.h, item.r);
  return last == item.r ? where : where + ("-" + std::to_string(last));
}

std::string ItemState(const ItemInfo& info) {
  switch (info.state) {
    case cut::ItemState::kWhole:
      break;
    case cut::ItemState::kPartial:
      return "partial: " + info.reason;
    case cut::ItemState::kMissing:
      return "missing: " + info.reason;
  }
  return "whole";
}

std::string ItemFlags(const ItemInfo& info) {
  // The flags of the sectors read, as many as keep the line within 300
  // characters.
  const d88::RunOutcome& run = info.run;
  const std::size_t state = ItemState(info).size();
  std::string flags;
  int more = 0;
  const std::size_t room = kMostItemChars > state ? kMostItemChars - state : 0;
  for (int i = 0; i < run.record_count; ++i) {
    const std::string words = RecordFlags(run.records[i]);
    if (words.empty()) continue;
    const std::string phrase =
        (flags.empty() ? "R " : ", R ") + std::to_string(run.records[i].r) + " " + words;
    // The "; " that puts the flags after the state counts too.
    if (more > 0 || flags.size() + 2 + phrase.size() > room) {
      ++more;
      continue;
    }
    flags += phrase;
  }
  if (more > 0) {
    flags += flags.empty() ? Plural(more, "flagged sector", "flagged sectors")
                           : ", and " + Plural(more, "more flagged sector", "more flagged sectors");
  }
  return flags;
}

void TextSink::BeginImage(const ImageInfo& image) {
  runs_.SetFileSize(image.size);
  out_.Print("image: %s\n", Printable(image.path).c_str());
  const std::vector<Line> lines = ImageLines(image);
  for (const Line& line : lines) {
    out_.Print("%s: %s\n", line.label.c_str(), line.text.c_str());
    // The hint of another format follows the size it is about.
    if (line.label == "size" && !image.format_hint.empty()) {
      out_.Print("%s\n", image.format_hint.c_str());
    }
  }
}

void TextSink::NotImage(const ImageInfo& image) {
  out_.Print("image: %s\n", Printable(image.path).c_str());
  out_.Print("size: %s\n", Plural(image.size, "byte", "bytes").c_str());
  out_.Print("%s\n", image.not_image.c_str());
  if (!image.format_hint.empty()) out_.Print("%s\n", image.format_hint.c_str());
}

void TextSink::PrintRepeats() {
  if (repeats_first_ < 0) return;
  std::string offsets;
  const std::size_t named = std::min(repeated_offsets_.size(), kMaxOffsetsNamed);
  for (std::size_t i = 0; i < named; ++i) {
    offsets += (i == 0                                                ? ""
                : i + 1 == named && named == repeated_offsets_.size() ? " and "
                                                                      : ", ") +
               Grouped(repeated_offsets_[i]);
  }
  if (named < repeated_offsets_.size()) {
    offsets += " and " + std::to_string(repeated_offsets_.size() - named) + " more";
  }
  const bool one = repeats_first_ == repeats_last_;
  const std::string disks =
      one ? "disk " + std::to_string(repeats_first_)
          : "disks " + std::to_string(repeats_first_) + "-" + std::to_string(repeats_last_);
  out_.Print("\n%s: the same %s again at offset%s %s\n", disks.c_str(),
             repeated_offsets_.size() == 1 ? "header" : "headers",
             repeated_offsets_.size() == 1 ? "" : "s", offsets.c_str());
  repeats_first_ = repeats_last_ = -1;
  repeated_offsets_.clear();
}

bool TextSink::BeginDisk(const DiskInfo& disk) {
  if (disk.repeat_of >= 0) {
    // Repeats of disks shown already fold into one line after them.
    if (repeats_first_ < 0) repeats_first_ = disk.index;
    repeats_last_ = disk.index;
    if (std::find(repeated_offsets_.begin(), repeated_offsets_.end(), disk.offset) ==
        repeated_offsets_.end()) {
      repeated_offsets_.push_back(disk.offset);
    }
    return false;
  }
  PrintRepeats();
  out_.Print("\n%s\n", DiskHeading(disk).c_str());
  if (disk.zero_header) return false;
  for (const Line& line : DiskLines(disk)) {
    out_.Print("  %s: %s\n", line.label.c_str(), line.text.c_str());
  }
  return true;
}

void TextSink::BeginTrack(int track, std::int64_t) { runs_.BeginTrack(track); }

void TextSink::EndTrack(d88::WalkEnd) {
  runs_.EndTrack(
      [this](int first, int last, const LayoutWords& words) { PrintRun(first, last, words); });
}

void TextSink::PrintRun(int first, int last, const LayoutWords& words) {
  out_.Print("    %s: %s\n", TrackRange(first, last).c_str(), LayoutText(words).c_str());
}

void TextSink::EndDisk(const std::vector<Anomaly>& anomalies, const Totals*) {
  runs_.EndDisk(
      [this](int first, int last, const LayoutWords& words) { PrintRun(first, last, words); });
  if (anomalies.empty()) {
    out_.Put("  anomalies: none\n");
    return;
  }
  out_.Put("  anomalies:\n");
  for (const std::string& line : AnomalyLines(anomalies)) out_.Print("    %s\n", line.c_str());
}

void TextSink::EndDisks(const std::vector<Anomaly>& image_anomalies) {
  PrintRepeats();
  if (image_anomalies.empty()) return;
  out_.Put("\nimage anomalies:\n");
  for (const Anomaly& anomaly : image_anomalies) out_.Print("  %s\n", anomaly.text.c_str());
}

void TextSink::BeginItems(int disk) { out_.Print("\nitems of disk %d:\n", disk); }

void TextSink::Item(const ItemInfo& info) {
  const cut::Item& item = info.item;
  const std::string flags = ItemFlags(info);
  out_.Print("  %-6s  %-24s %6s bytes  %s%s%s\n", item.name, ItemPlace(item).c_str(),
             Grouped(item.length).c_str(), ItemState(info).c_str(), flags.empty() ? "" : "; ",
             flags.c_str());
}

void TextSink::End(const Totals& totals, const Closing& closing) {
  out_.Print("%s\n", cut::CountsText(totals).c_str());
  // Why none is whole, and where the items are instead.
  if (!closing.layout_note.empty()) out_.Print("%s\n", closing.layout_note.c_str());
  if (closing.better.index >= 0) out_.Print("%s\n", cut::BetterDiskText(closing.better).c_str());
}

}  // namespace report
