// What each format's own layout can get wrong: where every sector's data is
// found, and every fault of a format's tables, each named in the report and
// read as far as it can be.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// File offsets of the layouts, written out here rather than taken from the
// code under test.
constexpr std::size_t kNfdHeaderSize = 0x110;
constexpr std::size_t kNfdWriteProtect = 0x114;
constexpr std::size_t kNfdR0Table = 0x120;
constexpr std::size_t kNfdR0HeaderEnd = 0x120 + 163 * 26 * 16;
constexpr std::size_t kNfdR1TrackOffsets = 0x120;
constexpr std::size_t kFddTable = 0xdc;

constexpr std::size_t NfdR0Entry(int track, int entry) {
  return kNfdR0Table +
         (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 16;
}
constexpr std::size_t NfdR1TrackOffset(int track) {
  return kNfdR1TrackOffsets + 4 * static_cast<std::size_t>(track);
}
constexpr std::size_t FddEntry(int track, int entry) {
  return kFddTable + (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 12;
}

// The full 2HD disk with a sector of one byte repeated, which FDD stores as
// a fill byte.
Disk TestDisk() {
  Disk disk = Full2hdDisk();
  disk.tracks.at(65).at(1).data = Bytes(1024, 0xe5);
  return disk;
}

// Only the tracks that the items read.
Disk ItemTracksOnly() {
  Disk disk = Full2hdDisk();
  for (auto it = disk.tracks.begin(); it != disk.tracks.end();) {
    const int track = it->first;
    const bool items = track == 2 || track == 6 || (track >= 63 && track <= 67);
    it = items ? std::next(it) : disk.tracks.erase(it);
  }
  return disk;
}

// The tracks of 40 cylinders, heads 0 and 1.
Disk FortyCylinders() {
  Disk disk;
  for (int track = 0; track < 80; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  return disk;
}

// FortyCylinders as an FDI of three heads: head 2 of each cylinder lies
// between head 1 and the next cylinder's head 0.
Bytes ThreeHeadFdi() {
  const Disk disk = FortyCylinders();
  Bytes bytes(4096);
  const std::int32_t fields[] = {0, 0x90, 4096, 3 * 8192 * 40, 1024, 8, 3, 40};
  for (std::size_t field = 0; field < 8; ++field) PutLe32(bytes, 4 * field, fields[field]);
  for (int cylinder = 0; cylinder < 40; ++cylinder) {
    for (int head = 0; head < 3; ++head) {
      const std::vector<SectorRecord> records =
          head < 2 ? disk.tracks.at(cylinder * 2 + head) : Track(0, 8, 3, 1024, 999);
      for (const SectorRecord& record : records) {
        bytes.insert(bytes.end(), record.data.begin(), record.data.end());
      }
    }
  }
  return bytes;
}

struct Layout {
  const char* what;
  const char* format;  // as the reader names it
  std::function<std::optional<Bytes>()> image;
  const Disk* disk;  // what every sector must read as
};

// Every sector of the disk reads as written, and a sector the disk lacks is
// not found: the data offsets of every track, not only of the items'.
TEST(FormatTrapsTest, EverySectorReadsAsWritten) {
  const Disk disk = TestDisk();
  const Disk sparse = ItemTracksOnly();
  const Disk forty = FortyCylinders();
  const Layout layouts[] = {
      {"FDI of three heads", "fdi", [] { return ThreeHeadFdi(); }, &forty},
      {"raw 2HD", "hdm", [&] { return ToHdm(disk); }, &disk},
      {"FDI", "fdi", [&] { return ToFdi(disk); }, &disk},
      {"DIM, every track", "dim", [&] { return ToDim(disk); }, &disk},
      {"DIM, every track, no flag set", "dim",
       [&] {
         Bytes bytes = *ToDim(disk);
         std::fill(bytes.begin() + 1, bytes.begin() + 0xab, 0);
         return bytes;
       },
       &disk},
      {"DIM, the flagged tracks only", "dim", [&] { return ToDim(sparse); }, &sparse},
      {"NFD revision 0", "nfd-r0", [&] { return ToNfdR0(disk); }, &disk},
      {"NFD revision 0, an unused entry among the used", "nfd-r0",
       [&] {
         // Unused entries take no data: moving track 3's entries up past an
         // unused one changes no offset.
         Bytes bytes = *ToNfdR0(disk);
         for (int e = 8; e > 2; --e) {
           std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, e - 1)), 16,
                       bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, e)));
         }
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, 2)), 16, 0);
         bytes[NfdR0Entry(3, 2)] = 0xff;
         return bytes;
       },
       &disk},
      {"NFD revision 1", "nfd-r1", [&] { return ToNfdR1(disk); }, &disk},
      {"NFD revision 1, re-reads", "nfd-r1",
       [&] {
         return ToNfdR1(disk, {true, false, false});
       },
       &disk},
      {"NFD revision 1, extra records", "nfd-r1",
       [&] {
         return ToNfdR1(disk, {false, true, false});
       },
       &disk},
      {"NFD revision 1, tables from the last track down", "nfd-r1",
       [&] {
         return ToNfdR1(disk, {false, false, true});
       },
       &disk},
      {"NFD revision 1, some tracks", "nfd-r1",
       [&] {
         return ToNfdR1(sparse, {true, true, true});
       },
       &sparse},
      {"FDD", "fdd", [&] { return ToFdd(disk); }, &disk},
      {"FDD, data from the last sector down", "fdd", [&] { return ToFdd(disk, {true}); }, &disk},
      {"FDD, some tracks", "fdd", [&] { return ToFdd(sparse); }, &sparse},
  };
  TempDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::optional<Bytes> bytes = layout.image();
    ASSERT_TRUE(bytes.has_value());
    const std::string path = dir.Write("image", *bytes).string();
    d88::D88Image image;
    ASSERT_TRUE(image.Open(path.c_str()));
    EXPECT_STREQ(image.Format(), layout.format) << "told by its content";
    ASSERT_TRUE(image.SelectDisk(0));
    Bytes got(2048);
    for (int track = 0; track < 154; ++track) {
      const auto held = layout.disk->tracks.find(track);
      if (held == layout.disk->tracks.end()) {
        EXPECT_FALSE(image.TrackReadable(track)) << "track " << track;
        EXPECT_EQ(image.WalkTrack(track, [](const d88::RecordView&) { return false; }),
                  d88::WalkEnd::kAbsent)
            << "track " << track;
        EXPECT_EQ(image.ReadSector(track, track / 2, track % 2, 1, 3, got.data(), 2048), 0);
        continue;
      }
      for (const SectorRecord& record : held->second) {
        const int read = image.ReadSector(track, record.c, record.h, record.r, record.n, got.data(),
                                          static_cast<int>(got.size()));
        ASSERT_EQ(Bytes(got.begin(), got.begin() + read), record.data)
            << "track " << track << " R " << record.r;
      }
    }
  }
}

struct Trap {
  const char* what;
  const char* format;  // forced, or null: told by the content
  std::function<Bytes()> image;
  std::vector<std::string> lines;  // each a whole line of the text report
  int status;                      // of the list mode
};

// The text report of the image, or of the image read as `format`.
RunResult List(const TempDir& dir, const Bytes& bytes, const char* format) {
  const fs::path image = dir.Write("image", bytes);
  std::vector<std::string> args = {"-l"};
  if (format != nullptr) args.insert(args.end(), {"--format", format});
  args.push_back(image.string());
  return RunTool(dir.path(), args);
}

// True when `line` is a whole line of `text`, whichever line ends the
// platform writes.
bool HasLine(const std::string& text, const std::string& line) {
  std::string lines = "\n";
  for (char ch : text) {
    if (ch != '\r') lines += ch;
  }
  return lines.find("\n" + line + "\n") != std::string::npos;
}

Bytes Truncated(Bytes bytes, std::size_t size) {
  bytes.resize(size);
  return bytes;
}

TEST(FormatTrapsTest, FaultsOfTheTablesAreNamed) {
  const Disk disk = Full2hdDisk();
  const Bytes nfd0 = *ToNfdR0(disk);
  const Bytes nfd1 = *ToNfdR1(disk);
  const Bytes fdd = *ToFdd(disk);
  const Bytes fdi = *ToFdi(disk);
  const Bytes dim = *ToDim(disk);
  auto edited = [](Bytes bytes, auto edit) {
    edit(bytes);
    return bytes;
  };
  // The file offset of track `track`'s table in the revision-1 image.
  auto r1_table = [&](int track) {
    return static_cast<std::size_t>(GetLe32(nfd1, NfdR1TrackOffset(track)));
  };
  const std::string all_whole = "12 of 12 items whole";
  const Trap traps[] = {
      // NFD, both revisions.
      {"NFD write protected",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { b[kNfdWriteProtect] = 1; }); },
       {"  write protect: protected (0x10)", "format: NFD revision 0"},
       0},
      {"NFD revision 0 with a sector of N 9",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { b[NfdR0Entry(100, 7) + 3] = 9; }); },
       {"    track 100: 1 record with N above 8, whose data no record can state, are not read",
        "    track 100: 7 sectors R 1-7, N 3, 1,024 bytes, MFM",
        // Its 65,536 bytes still take their room.
        "    the file holds 1,329,664 bytes, not 1,394,176: the sectors past its end are short",
        all_whole},
       0},
      {"NFD revision 0 cut inside its table",
       nullptr,
       [&] { return Truncated(nfd0, 0x120 + 416 * 5 + 20); },
       {"    the file ends inside the sector table, in the entries of track 5: the tracks from "
        "there on are not read",
        "    tracks 0-4: 8 sectors R 1-8, N 3, 1,024 bytes, MFM",
        "0 of 12 items whole, 12 missing"},
       2},
      {"NFD revision 0 cut inside its data",
       nullptr,
       [&] { return Truncated(nfd0, kNfdR0HeaderEnd + 64 * 8192 + 1524); },
       {"    the file holds 593,908 bytes, not 1,329,664: the sectors past its end are short",
        "    tracks 64-153: data past the end of the file (719 records)",
        "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  partial: sector C 32 H 0 R 2 N 3 of "
        "track 64 short (500 bytes); 1,524 of 2,048 bytes from the image",
        "  MUS03   track 64 (32, 0) R 3-4    2,048 bytes  missing: sector C 32 H 0 R 3 N 3 of "
        "track 64 short (0 bytes)"},
       2},
      {"NFD header size past the file",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x7fffffff); }); },
       {"    header size 2,147,483,647 lies past the end of the file: no sector data is there"},
       2},
      {"NFD revision 0 header size inside its table",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x200); }); },
       {"    header size 512 lies inside the header and sector table, which end at 68,096; the "
        "data is read from there",
        "    67,584 bytes after the last sector"},
       0},
      {"NFD revision 1 header size inside its header",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x100); }); },
       {"    header size 256 lies inside the 960-byte header; the data is read from there"},
       0},
      {"NFD revision 1 sector count above its table's room",
       nullptr,
       [&] { return edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table(2), 9); }); },
       {"    track 2: its table counts 9 sectors and 0 extra records, 9 entries, but 8 fit before "
        "the table of track 3: only those are read",
        all_whole},
       0},
      {"NFD revision 1 last table's count above the room before the data",
       nullptr,
       [&] { return edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table(153) + 2, 3); }); },
       {"    track 153: its table counts 8 sectors and 3 extra records, 11 entries, but 8 fit "
        "before the sector data: only those are read",
        all_whole},
       0},
      {"NFD revision 1 table past the end of the file",
       nullptr,
       [&] {
         return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(153), 0x7ffffff0); });
       },
       {"    track 153: its table at 2,147,483,632 lies past the end of the file: the track is not "
        "read, and the data of the tracks after it may be misplaced",
        all_whole},
       0},
      {"NFD revision 1 table inside the header",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(150), 0x3b0); }); },
       {"    track 150: its table at 944 lies inside the 960-byte header; it is read from there",
        "    track 150: no sectors"},
       0},
      {"NFD revision 1 table in the sector data",
       nullptr,
       [&] {
         return edited(nfd1, [&](Bytes& b) {
           PutLe32(b, NfdR1TrackOffset(153), static_cast<std::int32_t>(b.size() - 16));
         });
       },
       {"    track 153: its table at 1,284,688 lies in the sector data, which starts at 23,136",
        all_whole},
       0},
      {"NFD revision 1 table shared by two tracks",
       nullptr,
       [&] {
         return edited(nfd1, [&](Bytes& b) {
           PutLe32(b, NfdR1TrackOffset(3), static_cast<std::int32_t>(r1_table(2)));
         });
       },
       {"    track 3: its table is that of track 2",
        "    track 3: 8 records: a C/H other than the track's (1, 1)"},
       0},
      {"NFD revision 1 track of offset 0",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(64), 0); }); },
       {"  tracks: 153 of 164 stored",
        "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  missing: sector C 32 H 0 R 1 N 3 of "
        "track 64 not found: track 64 is not stored"},
       2},
      // FDD.
      {"FDD data offset past the end of the file",
       nullptr,
       [&] {
         return edited(fdd, [](Bytes& b) {
           PutLe32(b, FddEntry(64, 1) + 8, 0x7ffffff0);
           PutLe32(b, FddEntry(64, 2) + 8, static_cast<std::int32_t>(b.size() - 10));
         });
       },
       {"    track 64: 2 records: data past the end of the file",
        "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  partial: sector C 32 H 0 R 2 N 3 of "
        "track 64 short (0 bytes); 1,024 of 2,048 bytes from the image"},
       2},
      {"FDD data offset inside the header",
       nullptr,
       [&] { return edited(fdd, [](Bytes& b) { PutLe32(b, FddEntry(10, 0) + 8, 0x100); }); },
       {"    track 10: 1 record with data offsets inside the header, before 50,172; they are read "
        "from there"},
       0},
      {"FDD sector of N 9",
       nullptr,
       [&] { return edited(fdd, [](Bytes& b) { b[FddEntry(64, 0) + 3] = 9; }); },
       {"    track 64: 1 record with N above 8, whose data no record can state, are not read",
        "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  missing: sector C 32 H 0 R 1 N 3 of "
        "track 64 not found: track 64 holds no sector with R 1"},
       2},
      {"FDD cut inside its table",
       nullptr,
       [&] { return Truncated(fdd, FddEntry(7, 3) + 5); },
       {"    the file ends inside the sector table, in the entries of track 7: the tracks from "
        "there on are not read",
        "    track 7: 3 sectors R 1-3, N 3, 1,024 bytes, MFM"},
       2},
      // DIM.
      {"DIM of 2HS media",
       nullptr,
       [&] { return edited(dim, [](Bytes& b) { b[0] = 0x01; }); },
       {"    unsupported DIM media 0x01", "  tracks: 0 of 164 stored",
        "0 of 12 items whole, 12 missing"},
       2},
      {"DIM of an unknown media",
       nullptr,
       [&] { return edited(dim, [](Bytes& b) { b[0] = 0xa5; }); },
       {"    unsupported DIM media 0xa5", "0 of 12 items whole, 12 missing"},
       2},
      {"DIM cut short",
       nullptr,
       [&] { return Truncated(dim, 256 + 64 * 8192 + 1524); },
       {"    the file holds 525,812 bytes of sector data; the 154 tracks marked stored take "
        "1,261,568: the sectors past its end are absent or short",
        "  MUS02   track 64 (32, 0) R 1-2    2,048 bytes  partial: sector C 32 H 0 R 2 N 3 of "
        "track 64 short (500 bytes); 1,524 of 2,048 bytes from the image"},
       2},
      {"DIM with bytes after its flagged tracks",
       nullptr,
       [&] {
         Bytes bytes = *ToDim(ItemTracksOnly());
         bytes.resize(bytes.size() + 100);
         return bytes;
       },
       {"    100 bytes after the last track marked stored (the 7 tracks marked stored take "
        "57,344)",
        all_whole},
       0},
      // FDI.
      {"FDI cut short",
       nullptr,
       [&] { return Truncated(fdi, 4096 + 64 * 8192 + 1524); },
       {"    the file holds 529,908 bytes, not 1,265,664: the sectors past its end are absent or "
        "short"},
       2},
      {"FDI with bytes after its data",
       nullptr,
       [&] { return edited(fdi, [](Bytes& b) { b.resize(b.size() + 7); }); },
       {"    7 bytes after the last sector", all_whole},
       0},
      {"FDI forced, its data size and first field wrong",
       "fdi",
       [&] {
         return edited(fdi, [](Bytes& b) {
           PutLe32(b, 0, 5);
           PutLe32(b, 12, 1000);
         });
       },
       {"    the first field is 5, not 0",
        "    the data size field says 1,000 bytes, the geometry 1,261,568: the geometry is read",
        all_whole},
       0},
      {"FDI forced, its header size past the file",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 8, 0x7fffffff); }); },
       {"    header size 2,147,483,647 lies past the end of the file: no sector is there",
        "  tracks: 0 of 164 stored"},
       2},
      {"FDI forced, its header size inside its fields",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 8, 16); }); },
       {"    header size 16 lies inside the 32-byte header; the data is read from there",
        "    4,080 bytes after the last sector"},
       0},
      {"FDI of three heads",
       nullptr,
       ThreeHeadFdi,
       {"    3 heads: only heads 0 and 1 are read",
        "    tracks 0-79: 8 sectors R 1-8, N 3, 1,024 bytes, MFM"},
       0},
      {"FDI forced, of more cylinders than a disk has",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 28, -1); }); },
       {"    tracks beyond index 163 are not read",
        "    the data size field says 1,261,568 bytes, the geometry 70,368,744,161,280: the "
        "geometry is read",
        all_whole},
       0},
  };
  TempDir dir;
  for (const Trap& trap : traps) {
    SCOPED_TRACE(trap.what);
    const RunResult result = List(dir, trap.image(), trap.format);
    EXPECT_EQ(result.status, trap.status);
    EXPECT_EQ(result.err, "");
    for (const std::string& line : trap.lines) {
      EXPECT_TRUE(HasLine(result.out, line)) << "no line \"" << line << "\" in\n" << result.out;
    }
  }
}

}  // namespace
}  // namespace testing_d88
