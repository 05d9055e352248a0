// The README and the manual page list every key of the JSON report, object
// by object, and every kind of anomaly: what the reports of built images
// hold is checked against both lists, the lists against each other, and
// every name listed against those reports, so that a key or kind added,
// renamed or dropped cannot leave the documents behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

// The keys of each object, by its place as a path: "." is the report,
// ".disks[]" every disk, ".items[].stopped_at" every item's.
using Keys = std::map<std::string, std::set<std::string>>;

struct Names {
  Keys keys;
  std::set<std::string> kinds;
  // Of a list: the paths under one heading, by each of them. The image's
  // anomalies and a disk's share one, though only a disk's have a track.
  std::map<std::string, std::vector<std::string>> headings;
};

std::vector<std::string> Lines(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  EXPECT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

bool StartsWith(const std::string& text, const std::string& start) {
  return text.compare(0, start.size(), start) == 0;
}

// The `quoted` words of `text`, in order.
std::vector<std::string> Quoted(const std::string& text) {
  std::vector<std::string> words;
  for (std::size_t at = text.find('`'); at != std::string::npos;) {
    const std::size_t end = text.find('`', at + 1);
    if (end == std::string::npos) break;
    words.push_back(text.substr(at + 1, end - at - 1));
    at = text.find('`', end + 1);
  }
  return words;
}

// `text` split at ", ".
std::vector<std::string> Split(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t at = 0;
  for (std::size_t comma; (comma = text.find(", ", at)) != std::string::npos; at = comma + 2) {
    parts.push_back(text.substr(at, comma - at));
  }
  parts.push_back(text.substr(at));
  return parts;
}

// The README's lists, after the JSON report's example: a heading "An item
// (`.items[]`):" and a bullet for one or more keys, "- `c`, `h` (integers):
// ...", wrapped onto indented lines; and the table of kinds, a row each.
Names ReadmeNames() {
  Names names;
  const std::vector<std::string> lines = Lines(ZORVEX_README);
  std::size_t at = 0;
  while (at < lines.size() && !StartsWith(lines[at], "Every key, object by object")) ++at;
  EXPECT_LT(at, lines.size()) << "the README lists no keys";
  std::vector<std::string> paths;
  for (; at < lines.size() && !StartsWith(lines[at], "## "); ++at) {
    const std::string& line = lines[at];
    if (line.size() > 3 && line.compare(line.size() - 3, 3, "`):") == 0) {
      const std::size_t open = line.rfind(" (`");
      paths = Quoted(line.substr(open));
      for (const std::string& path : paths) names.headings[path] = paths;
    } else if (StartsWith(line, "- `")) {
      std::string bullet = line;
      while (at + 1 < lines.size() && StartsWith(lines[at + 1], "  ")) bullet += lines[++at];
      for (const std::string& key : Quoted(bullet.substr(0, bullet.find(" (")))) {
        for (const std::string& path : paths) names.keys[path].insert(key);
      }
    } else if (StartsWith(line, "| `") && !StartsWith(line, "| `kind`")) {
      names.kinds.insert(Quoted(line).front());
    }
  }
  return names;
}

// The manual page's section JSON REPORT: a subsection '.SS "An item
// (.items[])"' and a tag '.B key' or '.B "c, h"' for one or more keys; the
// subsection "Anomaly kinds", a tag for each.
Names ManualNames() {
  Names names;
  const std::vector<std::string> lines = Lines(ZORVEX_MANUAL);
  std::size_t at = 0;
  while (at < lines.size() && lines[at] != ".SH JSON REPORT") ++at;
  EXPECT_LT(at, lines.size()) << "the manual page has no section JSON REPORT";
  std::vector<std::string> paths;
  bool kinds = false;
  for (++at; at < lines.size() && !StartsWith(lines[at], ".SH "); ++at) {
    const std::string& line = lines[at];
    if (StartsWith(line, ".SS ")) {
      kinds = line == ".SS \"Anomaly kinds\"";
      const std::size_t open = line.rfind('(');
      const std::size_t close = line.rfind(')');
      paths.clear();
      if (!kinds && open != std::string::npos && close > open) {
        paths = Split(line.substr(open + 1, close - open - 1));
      }
    } else if (line == ".TP" && at + 1 < lines.size() && StartsWith(lines[at + 1], ".B ")) {
      std::string tag = lines[++at].substr(3);
      if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"') {
        tag = tag.substr(1, tag.size() - 2);
      }
      for (const std::string& name : Split(tag)) {
        if (kinds) names.kinds.insert(name);
        for (const std::string& path : paths) names.keys[path].insert(name);
      }
    }
  }
  return names;
}

// What a report holds: every key under the path of its object, and every
// anomaly's kind.
void Collect(const Json& value, const std::string& path, Names& names) {
  if (value.kind() == Json::kArray) {
    for (const Json& element : value.array()) Collect(element, path + "[]", names);
  } else if (value.kind() == Json::kObject) {
    for (const auto& [key, member] : value.object()) {
      names.keys[path].insert(key);
      Collect(member, (path == "." ? "" : path) + "." + key, names);
    }
    if (path == ".anomalies[]" || path == ".disks[].anomalies[]") {
      names.kinds.insert(value["kind"].string());
    }
  }
}

// An NFD revision 1 image whose one table holds `entries` zeroed entries,
// with no sector data.
Bytes NfdR1OfZeroEntries(int entries) {
  Bytes bytes(0x3c0 + 16 + static_cast<std::size_t>(entries) * 16);
  const std::string signature = "T98FDDIMAGE.R1";
  std::copy(signature.begin(), signature.end(), bytes.begin());
  PutLe32(bytes, 0x110, static_cast<std::int32_t>(bytes.size()));
  PutLe32(bytes, 0x120, 0x3c0);
  PutLe16(bytes, 0x3c0, static_cast<std::uint16_t>(entries));
  return bytes;
}

struct Image {
  const char* what;
  Bytes bytes;
  std::vector<std::string> options;
};

// Images that together give every key and kind, each in the formats and
// ways that the documents say they come about.
std::vector<Image> Images() {
  const Bytes sample = SampleImage();
  const std::size_t track6 = static_cast<std::size_t>(GetLe32(sample, TrackEntry(6)));
  Disk odd_records = FourTracks();
  {
    std::vector<SectorRecord>& track = odd_records.tracks.at(2);
    track[0].sector_count = 9;   // sector counts that disagree
    track[1].data.resize(1000);  // a data size other than 128 << N
    track[2].c = 7;              // a C of another track
    track[4].r = track[3].r;     // a duplicate ID
  }
  Disk other_layout;
  for (int track = 0; track < 4; ++track) other_layout.tracks[track] = Track(track, 4, 1, 256, 0);
  Disk mislabelled;
  mislabelled.tracks[90] = Track(90, 2, 3, 1024, 90);
  const Disk four = FourTracks();
  const Bytes fdi = *ToFdi(four);
  const Bytes nfd1 = *ToNfdR1(four);
  const Bytes fdd = *ToFdd(four);
  const Bytes dim = *ToDim(four);
  const Bytes dip = *ToDip(Full2hdDisk());
  const Bytes imd = *ToImd(four);
  const Bytes hfe = *ToHfe(four);
  HfeOptions overstated;
  overstated.overstated_cylinder = 1;
  HfeOptions cut;
  cut.cut_cylinder = 1;
  // Cylinder 0's cells, from block 2 on: side 0 of no flux turn.
  const Bytes hfe_no_marks = Edited(hfe, [](Bytes& b) {
    for (std::size_t block = 2; block < 2 + 81; ++block) {
      std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(block * 512), 256, 0x55);
    }
  });
  // The first track record of the IMD, after its header text, and that
  // track's first sector record.
  const std::size_t imd_track = 50;
  const std::size_t imd_record = imd_track + 5 + 8;
  const Bytes imd_n9 = {'I', 'M', 'D', ' ', 0x1a, 3, 0, 0, 1, 9, 1, 2, 0xe5};
  // The TD0's first track record, after its header and comment, and the
  // size of a sector's header and raw block.
  const Bytes td0 = *ToTd0(four);
  const std::size_t td0_track = 12 + 10 + 16;
  const std::size_t td0_sector = 6 + 3 + 1024;
  // Tracks of 254 sectors of 16 KiB, each a word repeated: more data than
  // a disk holds from a file of 20,000 bytes or so.
  Bytes td0_large = Td0Header("TD", 21);
  const unsigned large_crc = Td0Crc(Bytes(16384, 0xe5));
  for (int track = 0; track < 5; ++track) {
    Bytes head = {254, static_cast<unsigned char>(track / 2),
                  static_cast<unsigned char>(track % 2)};
    head.push_back(static_cast<unsigned char>(Td0Crc(head)));
    td0_large.insert(td0_large.end(), head.begin(), head.end());
    for (int r = 1; r <= 254; ++r) {
      const Bytes sector = {head[1], head[2], static_cast<unsigned char>(r),
                            7,       0,       static_cast<unsigned char>(large_crc),
                            5,       0,       1,
                            0,       0x20,    0xe5,
                            0xe5};
      td0_large.insert(td0_large.end(), sector.begin(), sector.end());
    }
  }
  td0_large.push_back(0xff);
  const std::size_t r1_table = static_cast<std::size_t>(GetLe32(nfd1, 0x120 + 4 * 2));
  const Bytes fdi_whole = Edited(fdi, [](Bytes& b) {
    PutLe32(b, 12, 2 * 2 * 8 * 1024);
    PutLe32(b, 28, 2);
  });
  const Bytes four_d88 = Build({four});
  const std::size_t last_record = four_d88.size() - 1040;
  Disk no_mus10 = SampleDisk();
  no_mus10.tracks.erase(67);
  const std::string text = "This is a text file, not a disk image.\n";
  return {
      {"the sample", sample, {}},
      {"a disk missing an item before one that holds them all",
       Build({no_mus10, SampleDisk()}),
       {}},
      {"a text file", Bytes(text.begin(), text.end()), {}},
      {"zeros a byte short of a raw 2HD dump", Bytes(77 * 2 * 8 * 1024 - 1), {}},
      {"a raw 2HD dump", *ToHdm(Full2hdDisk()), {}},
      {"a raw 2HD dump a sector short",
       Truncated(*ToHdm(Full2hdDisk()), 1261568 - 1024),
       {"-f", "hdm"}},
      {"items partial and missing",
       Build({[&] {
         Disk disk = SampleWithout({{63, 3}, {2, 1}});
         disk.tracks.at(64).at(2).data.resize(500);
         return disk;
       }()}),
       {}},
      {"records of odd fields", Build({odd_records}), {}},
      {"another layout", Build({other_layout}), {}},
      {"a size field of 0, repeated", Edited(sample, [](Bytes& b) { PutLe32(b, 28, 0); }), {}},
      {"zero bytes after the sample",
       Edited(sample, [](Bytes& b) { b.resize(b.size() + 688); }),
       {}},
      {"a mislabelled 2D disk", Build({mislabelled}), {}},
      {"D88 track table entries out of place",
       Edited(sample,
              [&](Bytes& b) {
                PutLe32(b, TrackEntry(3), -1);
                PutLe32(b, TrackEntry(4), 100);
                PutLe32(b, TrackEntry(5), 0x7fff0000);
                PutLe32(b, TrackEntry(7), static_cast<std::int32_t>(track6 + 1040));
              }),
       {}},
      {"a D88 track that starts beyond the file",
       Edited(sample,
              [](Bytes& b) {
                PutLe32(b, 28, 50000);
                PutLe32(b, TrackEntry(5), 40000);
              }),
       {}},
      {"a D88 walk past the disk's size",
       Edited(four_d88,
              [&](Bytes& b) { PutLe32(b, 28, static_cast<std::int32_t>(last_record + 100)); }),
       {}},
      {"a D88 walk past the end of the file", Truncated(four_d88, last_record + 10), {}},
      {"D88 data past the end of the file", Truncated(four_d88, four_d88.size() - 100), {}},
      {"an FDI", fdi_whole, {}},
      {"an FDI with its header size past the file",
       Edited(fdi, [](Bytes& b) { PutLe32(b, 8, 0x7fffffff); }),
       {"-f", "fdi"}},
      {"an FDI with its header size inside its fields",
       Edited(fdi, [](Bytes& b) { PutLe32(b, 8, 16); }),
       {"-f", "fdi"}},
      {"an FDI of odd fields",
       Edited(fdi,
              [](Bytes& b) {
                PutLe32(b, 0, 5);
                PutLe32(b, 12, 1000);
              }),
       {"-f", "fdi"}},
      {"an FDI shorter than its geometry", fdi, {}},
      {"an FDI longer than its geometry",
       Edited(fdi_whole, [](Bytes& b) { b.resize(b.size() + 7); }),
       {}},
      {"an FDI of three heads, 300 sectors and 100 cylinders",
       Edited(fdi_whole,
              [](Bytes& b) {
                PutLe32(b, 20, 300);
                PutLe32(b, 24, 3);
                PutLe32(b, 28, 100);
              }),
       {"-f", "fdi"}},
      {"a DIM", dim, {}},
      {"a DIM of 2HS media", Edited(dim, [](Bytes& b) { b[0] = 0x01; }), {}},
      {"a DIM shorter than its flagged tracks", Truncated(dim, dim.size() - 100), {}},
      {"a DIM longer than its flagged tracks",
       Edited(dim, [](Bytes& b) { b.resize(b.size() + 100); }),
       {}},
      {"a DCP of some tracks", *ToDcp(four), {}},
      {"a DIP", dip, {}},
      {"a DIP cut short and without its mark",
       Edited(Truncated(dip, 5000), [](Bytes& b) { b[0] = 0; }),
       {"-f", "dip"}},
      {"an IMD", imd, {}},
      {"an IMD without its mark, cut short",
       Edited(Truncated(imd, imd.size() - 100), [](Bytes& b) { b[0] = 'X'; }),
       {"-f", "imd"}},
      {"an IMD of an unknown mode and record type",
       Edited(imd,
              [&](Bytes& b) {
                b[imd_track] = 7;
                b[imd_record] = 9;
              }),
       {"-f", "imd"}},
      {"an IMD of head 2", Edited(imd, [&](Bytes& b) { b[imd_track + 2] = 2; }), {"-f", "imd"}},
      {"an IMD of N 9", imd_n9, {"-f", "imd"}},
      {"a TD0", td0, {}},
      {"a TD0 of every CRC wrong, data with no ID, and no end, forced",
       Edited(Truncated(td0, td0.size() - 4),
              [&](Bytes& b) {
                b[10] ^= 1;
                b[12] ^= 1;
                b[td0_track + 3] ^= 1;
                b[td0_track + 4 + 5] ^= 1;
                b[td0_track + 4 + td0_sector + 4] = 0x40;
              }),
       {"-f", "td0"}},
      {"a TD0 of a block of an unknown method",
       Edited(td0, [&](Bytes& b) { b[td0_track + 8268 + 4 + 6 + 2] = 3; }),
       {}},
      {"a TD0 of an LZW code not yet known",
       [] {
         // Two codes: 'A', then 300 where only 256 could come next.
         Bytes bytes = Td0Header("td", 11);
         bytes.insert(bytes.end(), {6, 0, 0x41, 0xc0, 0x12});
         return bytes;
       }(),
       {}},
      {"a TD0 whose blocks expand past 16 MiB", td0_large, {}},
      {"an HFE", hfe, {}},
      {"an HFE of 3 sides without its mark, cut inside its cells",
       Edited(Truncated(hfe, hfe.size() - 3000),
              [](Bytes& b) {
                b[0] = 'X';
                b[10] = 3;
              }),
       {"-f", "hfe"}},
      {"an HFE whose IDs state N 6, their fields overlapping", *ToHfe(four, overstated), {}},
      {"an HFE whose cells end inside a sector's data", *ToHfe(four, cut), {}},
      {"an HFE track of no mark", hfe_no_marks, {}},
      {"an NFD revision 0 cut inside its table",
       Truncated(*ToNfdR0(four), 0x120 + 416 * 2 + 20),
       {}},
      {"an NFD revision 1 cut inside its header", Truncated(nfd1, 0x200), {}},
      {"an NFD with its header size inside its header",
       Edited(nfd1, [](Bytes& b) { PutLe32(b, 0x110, 0x100); }),
       {}},
      {"an NFD with its header size past the file",
       Edited(nfd1, [](Bytes& b) { PutLe32(b, 0x110, 0x7fffffff); }),
       {}},
      {"NFD tables in the data, in the header, shared and past the file",
       Edited(nfd1,
              [&](Bytes& b) {
                PutLe32(b, 0x120 + 4 * 3, static_cast<std::int32_t>(b.size() - 16));
                PutLe32(b, 0x120 + 4 * 4, 0x3b0);
                PutLe32(b, 0x120 + 4 * 5, static_cast<std::int32_t>(r1_table));
                PutLe32(b, 0x120 + 4 * 6, 0x7ffffff0);
              }),
       {}},
      {"an NFD table counting more than its room",
       Edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table, 9); }),
       {}},
      {"an NFD sector of N 9", Edited(nfd1, [&](Bytes& b) { b[r1_table + 16 + 3] = 9; }), {}},
      {"an NFD of more records than the reader keeps", NfdR1OfZeroEntries(32769), {}},
      {"an FDD with data inside its header",
       Edited(fdd, [](Bytes& b) { PutLe32(b, 0xdc + 2 * 26 * 12 + 8, 0x100); }),
       {}},
  };
}

class DocumentsTest : public ::testing::Test {
 protected:
  TempDir images_;
  TempDir work_;
};

TEST_F(DocumentsTest, TheReadmeAndTheManualListEveryKeyAndKindOfTheJsonReport) {
  const Names readme = ReadmeNames();
  const Names manual = ManualNames();
  EXPECT_EQ(readme.keys, manual.keys);
  EXPECT_EQ(readme.kinds, manual.kinds);

  Names reported;
  for (const Image& image : Images()) {
    SCOPED_TRACE(image.what);
    std::vector<std::string> args = {"-l", "--json"};
    args.insert(args.end(), image.options.begin(), image.options.end());
    args.push_back(images_.Write("image", image.bytes).string());
    const RunResult result = RunTool(work_.path(), args);
    std::string error;
    const std::optional<Json> json = Json::Parse(result.out, &error);
    ASSERT_TRUE(json.has_value()) << error;
    Collect(*json, ".", reported);
  }
  for (const auto& [path, keys] : reported.keys) {
    for (const std::string& key : keys) {
      EXPECT_EQ(readme.keys.count(path) ? readme.keys.at(path).count(key) : 0u, 1u)
          << "the README lists no key " << key << " of " << path;
      EXPECT_EQ(manual.keys.count(path) ? manual.keys.at(path).count(key) : 0u, 1u)
          << "the manual page lists no key " << key << " of " << path;
    }
  }
  for (const std::string& kind : reported.kinds) {
    EXPECT_EQ(readme.kinds.count(kind), 1u) << "the README lists no kind " << kind;
    EXPECT_EQ(manual.kinds.count(kind), 1u) << "the manual page lists no kind " << kind;
  }
  // Every name listed is one that a report holds, under one of the paths
  // of its heading: the images above give them all, and a name that no
  // report holds any longer is left behind.
  for (const auto& [path, keys] : readme.keys) {
    for (const std::string& key : keys) {
      bool held = false;
      for (const std::string& sibling : readme.headings.at(path)) {
        held = held || (reported.keys.count(sibling) && reported.keys.at(sibling).count(key));
      }
      EXPECT_TRUE(held) << "no report holds the key " << key << " of " << path;
    }
  }
  EXPECT_EQ(readme.kinds, reported.kinds);
}

}  // namespace
}  // namespace testing_d88
