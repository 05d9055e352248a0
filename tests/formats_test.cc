// The same logical disk stored in every format the tool reads cuts the same
// bytes, with the same messages and statuses, and lists as the same report
// but for where its bytes lie and its format's own fields; the format of a
// file is told by its content; and the reader fuzzer forces each format.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz/reader_ops.h"
#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

struct Writer {
  const char* what;
  const char* format;  // as --format takes it
  std::function<std::optional<Bytes>(const Disk&)> write;
  // A raw dump is told only by its size: the file must be whole for that.
  std::size_t told_at_size = 0;  // 0: at any size
};

const Writer kWriters[] = {
    {"raw 2HD", "hdm", ToHdm, 1261568},
    {"FDI", "fdi", [](const Disk& disk) { return ToFdi(disk); }},
    {"FDI of a 32-byte header, its fields alone", "fdi",
     [](const Disk& disk) {
       return ToFdi(disk, {{77, 8, 3}, 32});
     }},
    {"DIM", "dim", [](const Disk& disk) { return ToDim(disk); }},
    {"NFD revision 0", "nfd", [](const Disk& disk) { return ToNfdR0(disk); }},
    {"NFD revision 1", "nfd", [](const Disk& disk) { return ToNfdR1(disk); }},
    {"NFD revision 1, re-reads, extra records, tables from the last track down", "nfd",
     [](const Disk& disk) {
       return ToNfdR1(disk, {true, true, true});
     }},
    {"FDD", "fdd", [](const Disk& disk) { return ToFdd(disk); }},
    {"FDD, data from the last sector down", "fdd",
     [](const Disk& disk) { return ToFdd(disk, {true}); }},
    {"DCU", "dcp", [](const Disk& disk) { return ToDcp(disk); }},
    {"DCP, the byte after its map 0", "dcp",
     [](const Disk& disk) {
       return ToDcp(disk, {0x01, false});
     }},
    {"DIP", "dip", [](const Disk& disk) { return ToDip(disk); }, 1261824},
    {"IMD", "imd", [](const Disk& disk) { return ToImd(disk); }},
    {"IMD with maps and a size table on every track", "imd",
     [](const Disk& disk) {
       return ToImd(disk, {true, true});
     }},
    {"TD0", "td0", [](const Disk& disk) { return ToTd0(disk); }},
    {"TD0 of packed blocks, no comment, a one-byte end", "td0",
     [](const Disk& disk) {
       return ToTd0(disk, {Td0Compression::kNone, true, nullptr, true});
     }},
    {"TD0 compressed with LZW", "td0",
     [](const Disk& disk) { return ToTd0(disk, {Td0Compression::kLzw}); }},
    {"TD0 compressed with LZSS, of packed blocks", "td0",
     [](const Disk& disk) {
       return ToTd0(disk, {Td0Compression::kLzss, true});
     }},
    {"HFE v1", "hfe", [](const Disk& disk) { return ToHfe(disk); }},
    {"HFE v3, its opcodes among the cells", "hfe",
     [](const Disk& disk) { return ToHfe(disk, {3}); }},
    {"HFE v1, FM cells doubled the other way", "hfe",
     [](const Disk& disk) {
       HfeOptions options;
       options.fm_cell_first = true;
       return ToHfe(disk, options);
     }},
};

SectorRecord& RecordOf(Disk& disk, int track, int r) {
  return disk.tracks.at(track).at(static_cast<std::size_t>(r - 1));
}

struct Variant {
  const char* what;
  Disk disk;
  bool clean = true;  // false: a D88 and the other formats note its faults each in their own way
};

std::vector<Variant> Variants() {
  std::vector<Variant> variants;
  variants.push_back({"whole", Full2hdDisk()});

  Disk missing = Full2hdDisk();
  auto& driver = missing.tracks.at(2);
  driver.erase(driver.begin() + 2);
  variants.push_back({"a missing sector", missing});

  Disk no_track = Full2hdDisk();
  no_track.tracks.erase(64);
  variants.push_back({"a track not stored", no_track});

  // The file ends 500 bytes into R 2 of track 64: MUS02 is partial, and
  // every item beyond it missing.
  Disk cut_short = Full2hdDisk();
  RecordOf(cut_short, 64, 2).data.resize(500);
  RecordOf(cut_short, 64, 2).data_size = 1024;
  auto& track64 = cut_short.tracks.at(64);
  track64.erase(track64.begin() + 2, track64.end());
  cut_short.tracks.erase(cut_short.tracks.upper_bound(64), cut_short.tracks.end());
  variants.push_back({"a short file", cut_short, false});

  Disk fm = Full2hdDisk();
  RecordOf(fm, 63, 2).unread[0] = 0x40;
  variants.push_back({"an FM sector", fm});

  Disk deleted = Full2hdDisk();
  RecordOf(deleted, 65, 1).unread[1] = 0x10;
  RecordOf(deleted, 66, 3).unread[2] = 0xb0;
  variants.push_back({"deleted data and a CRC error", deleted});

  Disk id_error = Full2hdDisk();
  RecordOf(id_error, 66, 2).unread[2] = 0xa0;
  variants.push_back({"an ID CRC error", id_error});

  Disk one_byte = Full2hdDisk();
  RecordOf(one_byte, 65, 2).data = Bytes(1024, 0xe5);
  variants.push_back({"a sector of one byte repeated", one_byte});

  // What IMD holds beyond the table formats: a whole track of FM, a record
  // not read, deleted data with a data error, and IDs of another track.
  Disk imd_kinds = Full2hdDisk();
  imd_kinds.tracks[100] = Track(100, 26, 0, 128, 100);
  for (SectorRecord& record : imd_kinds.tracks[100]) record.unread[0] = 0x40;
  RecordOf(imd_kinds, 101, 4).data.clear();
  RecordOf(imd_kinds, 101, 4).unread[2] = 0xf0;
  RecordOf(imd_kinds, 101, 5).unread[1] = 0x10;
  RecordOf(imd_kinds, 101, 5).unread[2] = 0xb0;
  RecordOf(imd_kinds, 102, 1).c = 7;
  RecordOf(imd_kinds, 102, 2).h = 1;
  // Both note the IDs of another track, each in its own words.
  variants.push_back({"an FM track, a record not read, IDs of another track", imd_kinds, false});

  // What TD0 holds besides: a record not read for want of allocation, and
  // a record whose ID the track held before, which the first one wins.
  Disk td0_kinds = Full2hdDisk();
  RecordOf(td0_kinds, 101, 6).data.clear();
  auto& track103 = td0_kinds.tracks.at(103);
  track103.push_back(track103.at(2));
  track103.back().data = Bytes(1024, 0x11);
  // Both note the duplicate ID.
  variants.push_back({"a record not allocated, an ID twice", td0_kinds, false});
  return variants;
}

// What a run left: its streams, its status and the files it wrote.
struct Outcome {
  RunResult result;
  std::vector<std::pair<std::string, Bytes>> files;
};

Outcome Cut(const fs::path& image, const std::vector<std::string>& options) {
  TempDir work;
  std::vector<std::string> args = options;
  args.push_back(image.string());
  Outcome outcome{RunTool(work.path(), args), {}};
  // The summary of what was left out names the image, whose name differs
  // from format to format.
  std::string& err = outcome.result.err;
  for (std::size_t at = err.find(image.string()); at != std::string::npos;
       at = err.find(image.string(), at)) {
    err.replace(at, image.string().size(), "IMAGE");
  }
  for (const ExpectedItem& item : kExpectedItems) {
    if (fs::exists(work.path() / item.name)) {
      outcome.files.emplace_back(item.name, ReadFile(work.path() / item.name));
    }
  }
  return outcome;
}

// The keys of a JSON report whose values differ from format to format:
// where the image and its bytes lie, its size, and the format's own fields.
bool OfTheFormat(const std::string& key) {
  static const std::set<std::string> keys = {
      "image",           "format",       "format_label",      "size",           "offset",
      "bytes_in_file",   "fdi_media",    "dim_media",         "nfd_pda",        "nfd_comment_hex",
      "dcp_media",       "dcp_kind_hex", "dip_comment_hex",   "imd_header_hex", "td0_version",
      "td0_comment_hex", "hfe_revision", "hfe_cylinders",     "hfe_sides",      "hfe_encoding",
      "hfe_bit_rate",    "hfe_rpm",      "hfe_interface_mode"};
  return keys.count(key) > 0;
}

// Of the report's lines in words (`facts`), those that say the same of one
// disk in every format: not its format, size, size field or own fields.
bool FactOfEveryFormat(const Json& fact) {
  static const std::set<std::string> labels = {"disks", "name", "write protect", "media type",
                                               "tracks"};
  return fact.Has("label") && labels.count(fact["label"].string()) > 0;
}

// A JSON report as text, a value a line, without the keys of the format,
// and without the anomalies unless `anomalies`: what must be the same of
// one disk in every format.
std::string Comparable(const Json& value, bool anomalies) {
  switch (value.kind()) {
    case Json::kNull:
      return "null";
    case Json::kBool:
      return value.boolean() ? "true" : "false";
    case Json::kNumber:
      return std::to_string(value.integer());
    case Json::kString:
      return "\"" + value.string() + "\"";
    case Json::kArray: {
      std::string text = "[\n";
      for (const Json& element : value.array()) text += Comparable(element, anomalies) + "\n";
      return text + "]";
    }
    case Json::kObject:
      break;
  }
  std::string text = "{\n";
  for (const auto& [key, member] : value.object()) {
    if (OfTheFormat(key)) continue;
    if (!anomalies && (key == "anomalies" || key == "anomaly_lines")) continue;
    if (key == "facts") {
      text += key + ": [\n";
      for (const Json& fact : member.array()) {
        if (FactOfEveryFormat(fact)) text += Comparable(fact, anomalies) + "\n";
      }
      text += "]\n";
      continue;
    }
    text += key + ": " + Comparable(member, anomalies) + "\n";
  }
  return text + "}";
}

bool StartsWith(const std::string& line, const char* start) { return line.rfind(start, 0) == 0; }

// The text report without the lines that differ from format to format:
// the image's path, format and size, and the disk's lines between its
// media type and its tracks (its size and the format's own fields); and
// without the anomalies unless `anomalies`.
std::string ComparableText(const std::string& report, bool anomalies) {
  std::istringstream lines(report);
  std::string kept;
  bool in_fields = false;
  bool in_anomalies = false;
  for (std::string line; std::getline(lines, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (StartsWith(line, "image: ") || StartsWith(line, "format: ") || StartsWith(line, "size: ")) {
      continue;
    }
    if (StartsWith(line, "  tracks: ")) in_fields = false;
    if (in_fields) continue;
    if (StartsWith(line, "  media type: ")) in_fields = true;
    if (!anomalies) {
      if (StartsWith(line, "  anomalies") || StartsWith(line, "image anomalies")) {
        in_anomalies = true;
        continue;
      }
      if (in_anomalies && StartsWith(line, "  ")) continue;
      in_anomalies = false;
    }
    kept += line + "\n";
  }
  return kept;
}

// The reports of an image, as JSON read back (a failed test when it is not
// JSON) and as text, and the list mode's status.
struct Listing {
  Json json;
  std::string text;
  int status;
};

Listing List(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> json_args = args;
  json_args.insert(json_args.begin(), {"-l", "--json"});
  const RunResult listed = RunTool(dir, json_args);
  std::string error;
  std::optional<Json> json = Json::Parse(listed.out, &error);
  EXPECT_TRUE(json.has_value()) << error;
  std::vector<std::string> text_args = args;
  text_args.insert(text_args.begin(), "-l");
  return {json.value_or(Json()), RunTool(dir, text_args).out, listed.status};
}

// The reports of an image are its D88 twin's but for the format's own
// fields; a clean disk has no anomaly in either.
void ExpectSameReport(const Listing& listed, const Listing& as_d88, bool clean) {
  EXPECT_NE(listed.json["format"].string(), "d88");
  EXPECT_EQ(listed.status, as_d88.status);
  EXPECT_EQ(Comparable(listed.json, clean), Comparable(as_d88.json, clean));
  if (clean) {
    EXPECT_EQ(listed.json["anomalies"].size(), 0u);
    EXPECT_EQ(listed.json["disks"][0]["anomalies"].size(), 0u)
        << Comparable(listed.json["disks"][0]["anomalies"], true);
    EXPECT_EQ(as_d88.json["disks"][0]["anomalies"].size(), 0u) << "the D88 itself is clean";
  }
  EXPECT_EQ(ComparableText(listed.text, clean), ComparableText(as_d88.text, clean));
}

TEST(FormatsTest, SameDiskInEveryFormatCutsTheSame) {
  TempDir images;
  std::set<std::string> held_variants;
  std::set<std::string> writers_holding_whole;
  for (const Variant& variant : Variants()) {
    SCOPED_TRACE(variant.what);
    const fs::path d88 = images.Write("disk.d88", Build({variant.disk}));
    const Outcome expected = Cut(d88, {"--format", "d88"});
    const Listing as_d88 = List(images.path(), {d88.string()});
    for (const Writer& writer : kWriters) {
      SCOPED_TRACE(writer.what);
      const std::optional<Bytes> bytes = writer.write(variant.disk);
      if (!bytes) continue;
      held_variants.insert(variant.what);
      if (std::string(variant.what) == "whole") writers_holding_whole.insert(writer.what);
      const fs::path image = images.Write(std::string("disk.") + writer.format, *bytes);
      const Outcome outcome = Cut(image, {"--format", writer.format});
      EXPECT_EQ(outcome.result.status, expected.result.status);
      EXPECT_EQ(outcome.result.out, expected.result.out);
      EXPECT_EQ(outcome.result.err, expected.result.err);
      EXPECT_EQ(outcome.files, expected.files);
      // Told by its content, where it can be.
      const bool told = writer.told_at_size == 0 || writer.told_at_size == bytes->size();
      std::vector<std::string> list_args = {image.string()};
      if (!told) list_args.insert(list_args.begin(), {"--format", writer.format});
      const Listing listed = List(images.path(), list_args);
      ExpectSameReport(listed, as_d88, variant.clean);
      const std::string format = listed.json["format"].string();
      EXPECT_EQ(format.rfind(writer.format, 0), 0u) << format;
    }
  }
  // A writer that held nothing, or a variant that no format holds, would
  // let the comparisons above pass unseen.
  for (const Variant& variant : Variants()) {
    EXPECT_EQ(held_variants.count(variant.what), 1u) << variant.what << ": no format holds it";
  }
  for (const Writer& writer : kWriters) {
    EXPECT_EQ(writers_holding_whole.count(writer.what), 1u) << writer.what << " holds no disk";
  }
}

// The layouts besides 2HD that FDI, DIM and FDD hold, up to the last track
// each can hold, sectors of the largest sizes, and the drive modes (PDA)
// that tell an NFD's media type: each cut and listed as the same disk
// stored as a D88 of that media type.
TEST(FormatsTest, EveryLayoutReadsAsItsD88) {
  // 2HDE holds the items' sectors (1,024 bytes, R 1 to 9): its items cut.
  const Disk two_hde = RawDisk({80, 9, 3}, 0x20);
  const Disk two_hc = RawDisk({80, 15, 2}, 0x20);
  // 80 tracks of 16 x 256 bytes: a double-density track's worth.
  const Disk small = RawDisk({40, 16, 1}, 0x10);
  // Every track index a disk has: 82 cylinders of 2HD, and of two small
  // sectors, one of them without its last track for NFD revision 0.
  const Disk every_track = RawDisk({82, 8, 3}, 0x20);
  const Disk every_small_track = RawDisk({82, 2, 0}, 0x20);
  Disk revision0_tracks = every_small_track;
  revision0_tracks.tracks.erase(163);
  // 160 tracks, FDD's table, of a double-density track's worth or less.
  const Disk fdd_tracks = RawDisk({80, 2, 1}, 0x10);
  // Sectors of 16,384 bytes, the largest of FDI, and of 32,768, the
  // largest a record states.
  const Disk n7 = RawDisk({2, 1, 7}, 0x20);
  const Disk n8 = RawDisk({2, 1, 8}, 0x20);
  // DCP's BASIC layout: 26 FM sectors of 128 bytes on track 0, 26 of 256
  // on the rest, which no raw writer holds.
  Disk basic;
  basic.media_type = 0x20;
  Bytes basic_dcp(0xa2);
  basic_dcp[0] = 0x11;
  for (int track = 0; track < 154; ++track) {
    basic.tracks[track] = track == 0 ? Track(0, 26, 0, 128, 0) : Track(track, 26, 1, 256, track);
    basic_dcp[1 + static_cast<std::size_t>(track)] = 1;
    for (SectorRecord& record : basic.tracks[track]) {
      if (track == 0) record.unread[0] = 0x40;
      basic_dcp.insert(basic_dcp.end(), record.data.begin(), record.data.end());
    }
  }
  // IMD's other modes, of the first track record, after the header text.
  auto mode = [](std::optional<Bytes> bytes, unsigned char value) {
    if (bytes) bytes->at(50) = value;
    return bytes;
  };
  Disk fm_small = RawDisk({40, 16, 1}, 0x10);
  for (auto& [track, records] : fm_small.tracks) {
    for (SectorRecord& record : records) record.unread[0] = 0x40;
  }
  Disk fm_first = RawDisk({40, 16, 1}, 0x10);
  for (SectorRecord& record : fm_first.tracks[0]) record.unread[0] = 0x40;
  // A track of records of three sizes, stated one by one.
  Disk mixed = RawDisk({2, 4, 1}, 0x10);
  mixed.tracks[1] = {Track(1, 1, 1, 256, 1)[0], Track(1, 2, 2, 512, 1)[1],
                     Track(1, 3, 3, 1024, 1)[2]};
  const struct {
    const char* what;
    std::optional<Bytes> image;
    Disk disk;  // with the media type the format's layout calls for
  } cases[] = {
      {"DCP of BASIC's layout, its track 0 of FM", basic_dcp, basic},
      {"IMD whose first track is FM at 250 kbps (mode 2)", mode(ToImd(fm_first), 2), fm_first},
      {"IMD whose first track is FM at 300 kbps (mode 1)", mode(ToImd(fm_first), 1), fm_first},
      {"IMD whose first track is MFM at 250 kbps (mode 5)", mode(ToImd(small), 5), small},
      {"IMD of records of three sizes on a track", ToImd(mixed, {false, true}), mixed},
      {"FDI of 82 cylinders", ToFdi(every_track, {{82, 8, 3}}), every_track},
      {"FDI of 2DD tracks", ToFdi(RawDisk({80, 9, 2}, 0x10), {{80, 9, 2}}),
       RawDisk({80, 9, 2}, 0x10)},
      {"FDI of 16,384-byte sectors", ToFdi(n7, {{2, 1, 7}}), n7},
      {"DIM 2HC", ToDim(two_hc, 0x02), two_hc},
      {"DIM 2HDE", ToDim(two_hde, 0x03), two_hde},
      {"DIM 2HQ", ToDim(RawDisk({80, 18, 2}, 0x20), 0x09), RawDisk({80, 18, 2}, 0x20)},
      {"DIM 26 x 256", ToDim(RawDisk({77, 26, 1}, 0x20), 0x11), RawDisk({77, 26, 1}, 0x20)},
      {"FDD of 160 tracks", ToFdd(fdd_tracks), fdd_tracks},
      {"FDD of 32,768-byte sectors", ToFdd(n8), n8},
      {"NFD revision 0 of 163 tracks", ToNfdR0(revision0_tracks), revision0_tracks},
      {"NFD revision 1 of 164 tracks", ToNfdR1(every_small_track), every_small_track},
      {"NFD revision 0 of 32,768-byte sectors", ToNfdR0(n8), n8},
      {"NFD revision 1 of 32,768-byte sectors", ToNfdR1(n8), n8},
      {"NFD revision 0 read in 2DD mode", ToNfdR0(two_hde, 0x10), RawDisk({80, 9, 3}, 0x10)},
      {"NFD revision 1 read in 1.44 MB mode", ToNfdR1(small, {false, false, false, 0x30}),
       RawDisk({40, 16, 1}, 0x20)},
      {"NFD revision 1 of no known mode, double-density tracks",
       ToNfdR1(small, {false, false, false, 0x00}), small},
      {"NFD revision 0 of no known mode, high-density tracks", ToNfdR0(two_hde, 0x00), two_hde},
      {"DCP 15 x 512", ToDcp(two_hc, {0x02}), two_hc},
      {"DCP 18 x 512", ToDcp(RawDisk({80, 18, 2}, 0x20), {0x03}), RawDisk({80, 18, 2}, 0x20)},
      {"DCP 8 x 512, double density", ToDcp(RawDisk({80, 8, 2}, 0x10), {0x04}),
       RawDisk({80, 8, 2}, 0x10)},
      {"DCP 9 x 512, double density", ToDcp(RawDisk({80, 9, 2}, 0x10), {0x05}),
       RawDisk({80, 9, 2}, 0x10)},
      {"DCP 9 x 1,024", ToDcp(RawDisk({80, 9, 3}, 0x20), {0x08}), RawDisk({80, 9, 3}, 0x20)},
      {"DCP 16 x 256, double density", ToDcp(RawDisk({80, 16, 1}, 0x10), {0x19}),
       RawDisk({80, 16, 1}, 0x10)},
      {"DCP 26 x 256", ToDcp(RawDisk({80, 26, 1}, 0x20), {0x21}), RawDisk({80, 26, 1}, 0x20)},
      {"IMD of 82 cylinders", ToImd(every_track), every_track},
      {"TD0 of 82 cylinders", ToTd0(every_track), every_track},
      {"TD0 of FM tracks, marked in its header",
       ToTd0(fm_small, {Td0Compression::kNone, false, nullptr, false, true}), fm_small},
      {"IMD of double-density tracks", ToImd(small), small},
      {"IMD of 8,192-byte sectors", ToImd(RawDisk({2, 1, 6}, 0x20)), RawDisk({2, 1, 6}, 0x20)},
      {"HFE of BASIC's layout, its track 0 of FM", ToHfe(basic), basic},
      {"HFE v3 of BASIC's layout", ToHfe(basic, {3}), basic},
      {"HFE of double-density tracks at 250 kbit/s", ToHfe(small), small},
      {"HFE of 82 cylinders", ToHfe(every_track), every_track},
      {"HFE of 8,192-byte sectors", ToHfe(RawDisk({2, 1, 6}, 0x20)), RawDisk({2, 1, 6}, 0x20)},
  };
  TempDir images;
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    ASSERT_TRUE(test.image.has_value());
    const fs::path d88 = images.Write("disk.d88", Build({test.disk}));
    const fs::path image = images.Write("disk.image", *test.image);
    const Outcome expected = Cut(d88, {"-d", "0"});
    const Outcome outcome = Cut(image, {"-d", "0"});
    EXPECT_EQ(outcome.result.status, expected.result.status);
    EXPECT_EQ(outcome.result.out, expected.result.out);
    EXPECT_EQ(outcome.result.err, expected.result.err);
    EXPECT_EQ(outcome.files, expected.files);
    ExpectSameReport(List(images.path(), {image.string()}), List(images.path(), {d88.string()}),
                     true);
  }
}

// The format field of a JSON report: "nfd-r1".
std::string FormatOf(const std::string& json) {
  const std::string key = "\"format\": \"";
  const std::size_t start = json.find(key);
  if (start == std::string::npos) return "";
  const std::size_t end = json.find('"', start + key.size());
  return json.substr(start + key.size(), end - start - key.size());
}

Bytes WithName(const std::string& name) {
  Disk disk = Full2hdDisk();
  disk.name = name;
  return Build({disk});
}

struct Detection {
  const char* what;
  std::function<Bytes()> image;
  const char* file_name;
  const char* forced;  // null: told by the content
  const char* format;  // as the report names it; null when it must fail
  const char* why;     // what the failure says
  int disks = 1;       // as the report counts them, when it reads the file; -1: any
};

constexpr std::size_t k2hdSize = 1261568;

// A D88 of exactly a raw 2HD dump's size: the sample's tracks, then bytes
// that belong to the disk, its size field the whole file.
Bytes D88Of2hdSize() {
  Bytes bytes = SampleImage();
  bytes.resize(k2hdSize, 0xe5);
  PutLe32(bytes, 28, static_cast<std::int32_t>(k2hdSize));
  return bytes;
}

// A raw 2HD dump whose boot sector starts as the real ones do: its bytes
// 28..31 pass for a D88 size field, its next ones not for a track table.
Bytes RawWithBootSector() {
  Bytes bytes = *ToHdm(Full2hdDisk());
  const unsigned char boot[] = {0x49, 0x50, 0x4c, 0x34, 0xeb, 0x4d, 0x06, 0x20, 0x20,
                                0x20, 0x20, 0x00, 0x04, 0x01, 0x01, 0x00, 0x02, 0xc0,
                                0x00, 0xd0, 0x04, 0xfe, 0x02, 0x00, 0x08, 0x00, 0x02,
                                0x00, 0x00, 0x00, 0x0b, 0x00, 0x04, 0x01, 0x00, 0x00};
  std::copy(std::begin(boot), std::end(boot), bytes.begin());
  return bytes;
}

// The raw dump's size as two D88 disks: an empty one of a bare header, then
// the sample padded to the end of the file.
Bytes EmptyDiskThenSample() {
  Disk empty;
  empty.name = "EMPTY";
  Bytes bytes = Build({empty, SampleDisk()});
  bytes.resize(k2hdSize, 0xe5);
  PutLe32(bytes, 688 + 28, static_cast<std::int32_t>(k2hdSize - 688));
  return bytes;
}

// An FDI of the raw dump's size: 4,096 header bytes, then 307 cylinders of
// one head and eight 512-byte sectors.
Bytes FdiOf2hdSize() {
  Bytes bytes(k2hdSize);
  const std::int32_t fields[] = {0, 0x90, 4096, 512 * 8 * 307, 512, 8, 1, 307};
  for (std::size_t i = 0; i < 8; ++i) PutLe32(bytes, 4 * i, fields[i]);
  return bytes;
}

TEST(FormatsTest, FormatIsToldByContentOrForced) {
  const Disk disk = Full2hdDisk();
  auto fdi_with_data_size = [disk](std::int32_t data_size) {
    Bytes bytes = *ToFdi(disk);
    PutLe32(bytes, 12, data_size);
    return bytes;
  };
  auto truncated = [](Bytes bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const Detection cases[] = {
      {"a D88", [&] { return Build({disk}); }, "disk.d88", nullptr, "d88", nullptr},
      {"a raw 2HD dump", [&] { return *ToHdm(disk); }, "disk.hdm", nullptr, "hdm", nullptr},
      {"an FDI", [&] { return *ToFdi(disk); }, "disk.fdi", nullptr, "fdi", nullptr},
      {"an FDI cut short", [&] { return truncated(*ToFdi(disk), 70000); }, "disk.fdi", nullptr,
       "fdi", nullptr},
      {"a DIM", [&] { return *ToDim(disk); }, "disk.dim", nullptr, "dim", nullptr},
      {"an NFD revision 0", [&] { return *ToNfdR0(disk); }, "disk.nfd", nullptr, "nfd-r0", nullptr},
      {"an NFD revision 1", [&] { return *ToNfdR1(disk); }, "disk.nfd", nullptr, "nfd-r1", nullptr},
      {"an FDD", [&] { return *ToFdd(disk); }, "disk.fdd", nullptr, "fdd", nullptr},
      {"a DCU", [&] { return *ToDcp(disk); }, "disk.dcu", nullptr, "dcp", nullptr},
      {"a DCP of some tracks, read by its map",
       [&] {
         Disk sparse = disk;
         sparse.tracks.erase(10);
         sparse.tracks.erase(11);
         return *ToDcp(sparse, {0x01, false});
       },
       "disk.dcp", nullptr, "dcp", nullptr},
      {"a DCP of every track whose map marks none",
       [&] {
         Bytes bytes = *ToDcp(disk);
         std::fill(bytes.begin() + 1, bytes.begin() + 0xa2, 0);
         return bytes;
       },
       "disk.dcp", nullptr, "dcp", nullptr},
      {"a DCP a byte longer than its media's tracks",
       [&] {
         Bytes bytes = *ToDcp(disk);
         bytes.push_back(0);
         return bytes;
       },
       "disk.dcp", nullptr, "", nullptr, 0},
      {"a DCP of an unknown media byte",
       [&] {
         Bytes bytes = *ToDcp(disk);
         bytes[0] = 0x07;
         return bytes;
       },
       "disk.dcp", nullptr, "", nullptr, 0},
      {"a DIP", [&] { return *ToDip(disk); }, "disk.dip", nullptr, "dip", nullptr},
      {"a DIM of a DIP's size", [&] { return *ToDim(disk); }, "disk.dip", nullptr, "dim", nullptr},
      {"a DIM of a DIP's size and first bytes",
       [&] {
         Bytes bytes = *ToDim(disk);
         const Bytes dip = *ToDip(disk);
         std::copy(dip.begin(), dip.begin() + 8, bytes.begin());
         return bytes;
       },
       "disk.dip", nullptr, "dim", nullptr},
      {"a DIP a byte short", [&] { return truncated(*ToDip(disk), 1261823); }, "disk.dip", nullptr,
       "", nullptr, 0},
      {"a DIP a byte short, forced", [&] { return truncated(*ToDip(disk), 1261823); }, "disk.dip",
       "dip", "dip", nullptr},
      {"an IMD", [&] { return *ToImd(disk); }, "disk.imd", nullptr, "imd", nullptr},
      {"an IMD whose first track is cut short", [&] { return truncated(*ToImd(disk), 2000); },
       "disk.imd", nullptr, "", nullptr, 0},
      {"an IMD whose first track is cut short, forced",
       [&] { return truncated(*ToImd(disk), 2000); }, "disk.imd", "imd", "imd", nullptr},
      {"a D88 named like IMD, then a track record of head 2",
       [] { return WithName("IMD \x1a\x03\x01\x02\x01\x01\x01\x02\x55"); }, "disk.imd", nullptr,
       "d88", nullptr},
      {"a D88 of a DCU's size, its name empty as a media byte 0",
       [] {
         Bytes bytes = SampleImage();
         std::fill(bytes.begin(), bytes.begin() + 17, 0);
         bytes.resize(1261730, 0xe5);
         PutLe32(bytes, 28, 1261730);
         return bytes;
       },
       "disk.dcu", nullptr, "d88", nullptr},
      {"a TD0", [&] { return *ToTd0(disk); }, "disk.td0", nullptr, "td0", nullptr},
      {"a TD0 compressed with LZSS", [&] { return *ToTd0(disk, {Td0Compression::kLzss}); },
       "disk.td0", nullptr, "td0", nullptr},
      {"a TD0 compressed with LZW", [&] { return *ToTd0(disk, {Td0Compression::kLzw}); },
       "disk.td0", nullptr, "td0", nullptr},
      {"a TD0 whose header's CRC does not match",
       [&] {
         Bytes bytes = *ToTd0(disk);
         bytes[11] ^= 0x80;
         return bytes;
       },
       "disk.td0", nullptr, "", nullptr, 0},
      {"a TD0 whose header's CRC does not match, forced",
       [&] {
         Bytes bytes = *ToTd0(disk);
         bytes[11] ^= 0x80;
         return bytes;
       },
       "disk.td0", "td0", "td0", nullptr},
      {"a TD0 of \"tD\", its header's CRC made to match",
       [&] {
         Bytes bytes = *ToTd0(disk);
         bytes[0] = 't';
         PutLe16(bytes, 10, static_cast<std::uint16_t>(Td0Crc(bytes, 0, 10)));
         return bytes;
       },
       "disk.td0", nullptr, "", nullptr, 0},
      {"a D88 named like TD0", [] { return WithName("TD0 image disk"); }, "disk.td0", nullptr,
       "d88", nullptr},
      // A header's ten bytes, then a CRC that does not match them.
      {"a D88 named like a compressed TD0's header",
       [] { return WithName(std::string("td\x00\x12\x15\x02\x01\x00\x00\x02xy", 12)); }, "disk.td0",
       nullptr, "d88", nullptr},
      {"a short file forced as TD0", [] { return Bytes(11); }, "disk.td0", "td0", nullptr,
       "shorter than its 12-byte header"},
      {"a D88 named like IMD", [] { return WithName("IMD 1.18: 25/12/2026"); }, "disk.imd", nullptr,
       "d88", nullptr},
      {"a D88 named like IMD, a 0x1a after it",
       [] {
         Bytes bytes = WithName("IMD 1.18:\x1a");
         return bytes;
       },
       "disk.imd", nullptr, "d88", nullptr},
      {"an HFE v1", [&] { return *ToHfe(disk); }, "disk.hfe", nullptr, "hfe", nullptr},
      {"an HFE v3", [&] { return *ToHfe(disk, {3}); }, "disk.hfe", nullptr, "hfe", nullptr},
      {"an HFE cut inside its cells", [&] { return truncated(*ToHfe(disk), 100000); }, "disk.hfe",
       nullptr, "hfe", nullptr},
      {"a D88 named like HFE, its cylinders and sides after the signature",
       [] { return WithName("HXCPICFE\x00\x4d\x02\x00\xf4\x01"); }, "disk.hfe", nullptr, "d88",
       nullptr},
      {"an HFE of 3 sides", [&] { return Edited(*ToHfe(disk), [](Bytes& b) { b[10] = 3; }); },
       "disk.hfe", nullptr, "", nullptr, 0},
      {"an HFE of 3 sides, forced",
       [&] { return Edited(*ToHfe(disk), [](Bytes& b) { b[10] = 3; }); }, "disk.hfe", "hfe", "hfe",
       nullptr},
      {"an HFE whose first cylinder lies inside its track table",
       [&] { return Edited(*ToHfe(disk), [](Bytes& b) { PutLe16(b, 512, 1); }); }, "disk.hfe",
       nullptr, "", nullptr, 0},
      {"an HFE whose first cylinder lies past the file",
       [&] {
         Bytes bytes = *ToHfe(disk);
         PutLe16(bytes, 512, static_cast<std::uint16_t>(bytes.size() / 512));
         return bytes;
       },
       "disk.hfe", nullptr, "", nullptr, 0},
      {"an HFE cut inside its track table", [&] { return truncated(*ToHfe(disk), 600); },
       "disk.hfe", nullptr, "d88", nullptr, -1},
      {"an HFE cut inside its track table, forced", [&] { return truncated(*ToHfe(disk), 600); },
       "disk.hfe", "hfe", "hfe", nullptr},
      {"a D88 forced as HFE", [&] { return Build({disk}); }, "disk.d88", "hfe", "hfe", nullptr},
      {"a short file forced as HFE", [] { return Bytes(511); }, "disk.hfe", "hfe", nullptr,
       "shorter than its 512-byte header"},
      {"a raw dump named .fdi", [&] { return *ToHdm(disk); }, "disk.fdi", nullptr, "hdm", nullptr},
      {"a raw dump whose boot sector holds a plausible size field", RawWithBootSector, "disk.d88",
       nullptr, "hdm", nullptr},
      {"a raw dump whose boot sector is forced as D88", RawWithBootSector, "disk.d88", "d88", "d88",
       nullptr, -1},
      {"a D88 of the raw size, its track 0 absent and its size field the file's", D88Of2hdSize,
       "disk.d88", nullptr, "d88", nullptr},
      {"a D88 of the raw size whose table ends after 160 entries",
       [] {
         // Its first record, of track 2, where the entries of tracks 160
         // to 163 would be.
         Bytes bytes = D88Of2hdSize();
         PutLe32(bytes, TrackEntry(2), 672);
         std::copy(bytes.begin() + 688, bytes.begin() + 688 + 16, bytes.begin() + 672);
         return bytes;
       },
       "disk.d88", nullptr, "d88", nullptr},
      {"a D88 of the raw size whose first track lies inside its table",
       [] {
         Bytes bytes = D88Of2hdSize();
         PutLe32(bytes, TrackEntry(2), 671);
         return bytes;
       },
       "disk.d88", nullptr, "hdm", nullptr},
      {"a D88 of the raw size whose first track lies at its size",
       [] {
         Bytes bytes = D88Of2hdSize();
         PutLe32(bytes, TrackEntry(2), static_cast<std::int32_t>(k2hdSize));
         return bytes;
       },
       "disk.d88", nullptr, "hdm", nullptr},
      {"a D88 of the raw size whose size field lies past the file",
       [] {
         Bytes bytes = D88Of2hdSize();
         PutLe32(bytes, 28, static_cast<std::int32_t>(k2hdSize + 1));
         return bytes;
       },
       "disk.d88", nullptr, "d88", nullptr},
      {"the raw size as an empty disk of a bare header and a second disk", EmptyDiskThenSample,
       "disk.d88", nullptr, "d88", nullptr, 2},
      {"an FDI of the raw size", FdiOf2hdSize, "disk.fdi", nullptr, "fdi", nullptr},
      {"a raw dump whose first bytes pass for FDI fields but the data size",
       [&] {
         Bytes bytes = *ToHdm(disk);
         const Bytes fields = *ToFdi(disk);
         std::copy(fields.begin(), fields.begin() + 32, bytes.begin());
         PutLe32(bytes, 12, 1000);
         return bytes;
       },
       "disk.fdi", nullptr, "hdm", nullptr},
      // Read as a D88, these headers make no disk: the report names no format.
      {"an FDI whose first field is not 0",
       [&] {
         Bytes bytes = *ToFdi(disk);
         PutLe32(bytes, 0, 1);
         return bytes;
       },
       "disk.fdi", nullptr, "", nullptr, 0},
      {"an FDI whose header size lies past the file",
       [&] {
         Bytes bytes = *ToFdi(disk);
         PutLe32(bytes, 8, static_cast<std::int32_t>(bytes.size() + 1));
         return bytes;
       },
       "disk.fdi", nullptr, "", nullptr, 0},
      {"an FDI whose data size disagrees", [&] { return fdi_with_data_size(1261567); }, "disk.fdi",
       nullptr, "", nullptr, 0},
      {"an FDI whose data size disagrees, forced", [&] { return fdi_with_data_size(1261567); },
       "disk.fdi", "fdi", "fdi", nullptr},
      {"a D88 named like NFD revision 2", [] { return WithName("T98FDDIMAGE.R2"); }, "disk.nfd",
       nullptr, "d88", nullptr},
      {"a D88 named like NFD without the NUL", [] { return WithName("T98FDDIMAGE.R0X"); },
       "disk.nfd", nullptr, "d88", nullptr},
      {"a D88 named like VFD2", [] { return WithName("VFD2.0"); }, "disk.fdd", nullptr, "d88",
       nullptr},
      {"a D88 named like VFD1", [] { return WithName("VFD1"); }, "disk.fdd", nullptr, "d88",
       nullptr},
      {"an NFD read as a D88", [&] { return *ToNfdR0(disk); }, "disk.nfd", "d88", "d88", nullptr},
      {"an FDI read as raw 2HD", [&] { return *ToFdi(disk); }, "disk.fdi", "hdm", "hdm", nullptr},
      {"a D88 read as raw 2HD", [&] { return Build({disk}); }, "disk.d88", "hdm", "hdm", nullptr},
      {"an FDI forced", [&] { return *ToFdi(disk); }, "disk.fdi", "fdi", "fdi", nullptr},
      {"a DIM forced", [&] { return *ToDim(disk); }, "disk.dim", "dim", "dim", nullptr},
      {"an NFD forced", [&] { return *ToNfdR1(disk); }, "disk.nfd", "nfd", "nfd-r1", nullptr},
      {"an FDD forced", [&] { return *ToFdd(disk); }, "disk.fdd", "fdd", "fdd", nullptr},
      {"a D88 forced as NFD", [&] { return Build({disk}); }, "disk.d88", "nfd", nullptr,
       "no T98FDDIMAGE.R0 or .R1 signature"},
      {"a D88 forced as FDD", [&] { return Build({disk}); }, "disk.d88", "fdd", nullptr,
       "no VFD1.0 signature"},
      {"a D88 forced as DIM", [&] { return Build({disk}); }, "disk.d88", "dim", nullptr,
       "no DIFC HEADER mark at 0xab"},
      {"a short file forced as DIM", [] { return Bytes(255); }, "disk.dim", "dim", nullptr,
       "shorter than its 256-byte header"},
      {"a short file forced as DIP", [] { return Bytes(255); }, "disk.dip", "dip", nullptr,
       "shorter than its 256-byte header"},
      {"a short file forced as DCP", [] { return Bytes(161); }, "disk.dcp", "dcp", nullptr,
       "shorter than its 162-byte header"},
      {"a D88 forced as DCP", [&] { return Build({disk}); }, "disk.d88", "dcp", nullptr,
       "media byte 0x00 is none that DCP or DCU writes"},
      {"a DCP a byte long forced",
       [&] {
         Bytes bytes = *ToDcp(disk);
         bytes.push_back(0);
         return bytes;
       },
       "disk.dcp", "dcp", nullptr,
       "1,261,731 bytes fit neither every track of media 0x01 (1,261,730) nor the tracks its map "
       "marks stored (1,261,730)"},
      {"zeros forced as IMD", [] { return Bytes(1000); }, "disk.imd", "imd", nullptr,
       "no 0x1a ends a header text"},
      {"a short file forced as FDI", [] { return Bytes(31); }, "disk.fdi", "fdi", nullptr,
       "shorter than its 32-byte header"},
      {"a raw dump forced as FDI",
       [&] {
         Bytes bytes = *ToHdm(disk);
         PutLe32(bytes, 16, 1000);
         return bytes;
       },
       "disk.fdi", "fdi", nullptr, "sector size 1,000 is not 128 << N for N 0 to 7"},
      {"an FDI of no cylinders forced",
       [&] {
         Bytes bytes = *ToFdi(disk);
         PutLe32(bytes, 28, 0);
         return bytes;
       },
       "disk.fdi", "fdi", nullptr, "its geometry holds no sectors"},
  };
  TempDir dir;
  for (const Detection& test : cases) {
    SCOPED_TRACE(test.what);
    const fs::path image = dir.Write(test.file_name, test.image());
    std::vector<std::string> args = {"-l", "--json"};
    if (test.forced != nullptr) args.insert(args.end(), {"--format", test.forced});
    args.push_back(image.string());
    const RunResult result = RunTool(dir.path(), args);
    if (test.format != nullptr) {
      EXPECT_EQ(FormatOf(result.out), test.format);
      EXPECT_EQ(result.err, "");
      const std::optional<Json> json = Json::Parse(result.out);
      ASSERT_TRUE(json.has_value());
      if (test.disks >= 0) {
        EXPECT_EQ((*json)["disk_count"].integer(), test.disks);
      }
    } else {
      const std::map<std::string, std::string> names = {
          {"nfd", "an NFD"}, {"fdd", "an FDD"},    {"dim", "a DIM"},
          {"fdi", "an FDI"}, {"dcp", "a DCP/DCU"}, {"dip", "a DIP"},
          {"imd", "an IMD"}, {"td0", "a TD0"},     {"hfe", "an HFE"}};
      EXPECT_EQ(result.status, 1);
      EXPECT_EQ(result.out, "");
      EXPECT_EQ(result.err, ConsoleLine("zorvex: " + image.string() + ": not " +
                                        names.at(test.forced) + " image: " + test.why));
      // The cut says the same.
      const RunResult cut = RunTool(dir.path(), {"--format", test.forced, image.string()});
      EXPECT_EQ(cut.status, 1);
      EXPECT_EQ(cut.err, result.err);
    }
  }
  // The second of the two disks is the sample.
  const fs::path two_disks = dir.Write("two.d88", EmptyDiskThenSample());
  const RunResult second = RunTool(dir.path(), {"-l", "-d", "1", two_disks.string()});
  EXPECT_EQ(second.status, 0) << second.out;
}

TEST(ReaderFuzzerTest, ItsChoicesForceEveryFormatOnce) {
  EXPECT_EQ(fuzz::FormatOfChoice(0), nullptr);
  std::vector<std::string> forced;
  for (int choice = 1; choice < fuzz::kFormatCount; ++choice) {
    forced.push_back(fuzz::FormatOfChoice(choice));
  }
  EXPECT_EQ(forced, (std::vector<std::string>{"d88", "nfd", "fdd", "dim", "dip", "imd", "td0",
                                              "hfe", "fdi", "dcp", "hdm"}));
}

}  // namespace
}  // namespace testing_d88
