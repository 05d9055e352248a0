// What each format's own layout can get wrong: where every sector's data is
// found, and every fault of a format's tables, each named in the report and
// read as far as it can be; and the edges of the decoders that a fault moved
// by one place would cross.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "d88/d88_image.h"
#include "tests/expected_items.h"
#include "tests/format_writers.h"
#include "tests/image_builder.h"
#include "tests/json_reader.h"
#include "tests/list_json.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

// File offsets of the layouts, written out here rather than taken from the
// code under test.
constexpr std::size_t kNfdHeaderSize = 0x110;
// It comes right after the four-byte header size at 0x110, so the two can be edited apart from
// each other.
constexpr std::size_t kNfdWriteProtect = 0x114;
constexpr std::size_t kNfdR0Table = 0x120;
// 163 tracks of 26 entries of 16 bytes take 67,808 bytes, so the table ends at 288 + 67,808 =
// 68,096, where the sector data starts. The traps expect that number in the texts of their notes.
constexpr std::size_t kNfdR0HeaderEnd = 0x120 + 163 * 26 * 16;
// The same place in the file as the revision 0 table, but here it holds one four-byte offset per
// track: 164 of them end at 288 + 656 = 944 (0x3b0).
constexpr std::size_t kNfdR1TrackOffsets = 0x120;
constexpr std::size_t kFddTable = 0xdc;

// A track takes 26 entries whether it uses them or not, so the place follows from the indexes
// alone. Entry 7 of track 100 lies at 288 + (2,600 + 7) * 16 = 42,000, and its N three bytes
// further on.
constexpr std::size_t NfdR0Entry(int track, int entry) {
  return kNfdR0Table +
         (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 16;
}
// Gives where the offset of a track's table is stored, not where the table lies: for track 153
// that is 288 + 612 = 900, and the table's place has to be read from there with GetLe32.
constexpr std::size_t NfdR1TrackOffset(int track) {
  return kNfdR1TrackOffsets + 4 * static_cast<std::size_t>(track);
}
// As in NFD revision 0, 26 entries a track, but of 12 bytes: entry 1 of track 64 lies at 220 +
// (1,664 + 1) * 12 = 20,200. The traps change its N at byte 3 and its data offset at byte 8.
constexpr std::size_t FddEntry(int track, int entry) {
  return kFddTable + (static_cast<std::size_t>(track) * 26 + static_cast<std::size_t>(entry)) * 12;
}

// The full 2HD disk with a sector of one byte repeated, which FDD stores as
// a fill byte.
Disk TestDisk() {
  // The size stays 1,024 bytes, so that the layouts which store sectors in full keep the offsets
  // they have for the unchanged disk. `at` throws if the track or the record is not there, where
  // `[]` on the map would add an empty track.
  Disk disk = Full2hdDisk();
  disk.tracks.at(65).at(1).data = Bytes(1024, 0xe5);
  return disk;
}

// Only the tracks that the items read.
Disk ItemTracksOnly() {
  // Seven tracks stay: 2, 6 and 63 to 67, which is 57,344 bytes of data. The DIM trap that adds
  // bytes after its flagged tracks names both numbers, and the set has to follow kExpectedItems if
  // an item is moved to another track.
  Disk disk = Full2hdDisk();
  for (auto it = disk.tracks.begin(); it != disk.tracks.end();) {
    const int track = it->first;
    const bool items = track == 2 || track == 6 || (track >= 63 && track <= 67);
    // Erasing makes the erased iterator unusable, so the loop goes on from the one that `erase`
    // returns.
    it = items ? std::next(it) : disk.tracks.erase(it);
  }
  return disk;
}

// The tracks of 40 cylinders, heads 0 and 1.
Disk FortyCylinders() {
  Disk disk;
  // 40 cylinders of two heads give the indexes 0 to 79, cylinder * 2 + head. ThreeHeadFdi relies
  // on that numbering when it looks its records up.
  for (int track = 0; track < 80; ++track) disk.tracks[track] = Track(track, 8, 3, 1024, track);
  return disk;
}

// FortyCylinders as an FDI of three heads: head 2 of each cylinder lies
// between head 1 and the next cylinder's head 0.
Bytes ThreeHeadFdi() {
  const Disk disk = FortyCylinders();
  // The vector starts as zeros, so the header past its eight fields stays 0. The first sector's
  // data follows at 4,096, the header size that the third field states.
  Bytes bytes(4096);
  // Eight little-endian words from offset 0: the first field, the media, the header size, the data
  // size, the sector size, sectors a track, heads and cylinders. The data size counts the third
  // head as well: 3 * 8,192 * 40 = 983,040. Left at two heads it would disagree with the other
  // fields, and the image would carry a second fault.
  const std::int32_t fields[] = {0, 0x90, 4096, 3 * 8192 * 40, 1024, 8, 3, 40};
  for (std::size_t field = 0; field < 8; ++field) PutLe32(bytes, 4 * field, fields[field]);
  for (int cylinder = 0; cylinder < 40; ++cylinder) {
    for (int head = 0; head < 3; ++head) {
      // Head 2 gets bytes made with another last argument than those of the tracks under test, so
      // a reader that steps by two heads a cylinder gives wrong data. Cylinder 1, head 0 starts at
      // 4,096 + 3 * 8,192 = 28,672; a step of two heads would look at 20,480, which is head 2 of
      // cylinder 0.
      const std::vector<SectorRecord> records =
          head < 2 ? disk.tracks.at(cylinder * 2 + head) : Track(0, 8, 3, 1024, 999);
      for (const SectorRecord& record : records) {
        bytes.insert(bytes.end(), record.data.begin(), record.data.end());
      }
    }
  }
  return bytes;
}

// The full 2HD disk's tracks from `first` to before `end` as an IMD's
// track records, without its header text.
Bytes ImdTracks(int first, int end) {
  Disk disk = Full2hdDisk();
  // `end` is exclusive, so ImdTracks(64, 65) leaves track 64 alone and ImdTracks(65, 154) leaves
  // 65 to 153. A range past the last track just erases less.
  disk.tracks.erase(disk.tracks.lower_bound(end), disk.tracks.end());
  disk.tracks.erase(disk.tracks.begin(), disk.tracks.lower_bound(first));
  const Bytes bytes = *ToImd(disk);
  // The byte 0x1a ends an IMD's header text, and the track records follow it with no count or
  // table before them. That is why records cut out here can be put into another IMD as they are.
  // The first 0x1a is the right one as long as the header text holds none.
  const auto text_end = std::find(bytes.begin(), bytes.end(), 0x1a);
  return Bytes(text_end + 1, bytes.end());
}

// The full 2HD disk as an IMD whose record of track 64 is `middle`.
Bytes ImdWithTrack64(const Bytes& middle) {
  Disk before = Full2hdDisk();
  // Tracks 0 to 63 are written with the header text, and tracks 65 to 153 are added as bare
  // records. So `middle` starts right after track 63's record and may be one broken record, a good
  // one, or two in a row, as the traps of a repeated track 64 use it.
  before.tracks.erase(before.tracks.lower_bound(64), before.tracks.end());
  Bytes bytes = *ToImd(before);
  const Bytes after = ImdTracks(65, 154);
  bytes.insert(bytes.end(), middle.begin(), middle.end());
  bytes.insert(bytes.end(), after.begin(), after.end());
  return bytes;
}

// Track 64's record, edited.
Bytes Track64Edited(const std::function<void(Bytes&)>& edit) {
  // The record comes without header text, so that the edit can count from the record's own first
  // byte: 0 is the mode, 1 the cylinder, 2 the head, 3 the sector count, 4 the N, and the sector
  // numbers start at 5.
  Bytes track = ImdTracks(64, 65);
  edit(track);
  return track;
}

// A track record's head for cylinder 32, head 0: 8 sectors of 1,024 bytes.
const Bytes kImdTrack64Head = {3, 32, 0, 8, 3, 1, 2, 3, 4, 5, 6, 7, 8};

// `a` is taken by value: the caller's bytes stay as they were, and the same object may be given
// twice, as in Joined(record, record), without inserting a vector into itself.
Bytes Joined(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A normal TD0 of the full 2HD disk, as ToTd0 writes it: the header, the
// comment block of "zorvex test disk", then every track record of 8
// sectors, each a header and a raw block of 1,024 bytes.
constexpr std::size_t kTd0FirstTrack = 12 + 10 + 16;
// Six bytes of sector header, three of block head (a two-byte length and the method) and the raw
// data make 1,033. This holds for raw blocks alone: packed blocks are of other lengths, and the
// offsets below do not fit them.
constexpr std::size_t kTd0SectorSize = 6 + 3 + 1024;
// Four bytes of track head and 8 * 1,033 make 8,268.
constexpr std::size_t kTd0TrackSize = 4 + 8 * kTd0SectorSize;
// Track 100 starts at 38 + 100 * 8,268 = 826,838. For 154, one past the last track, it gives the
// place of the end mark, which the trap of a TD0 without its end cuts off.
constexpr std::size_t Td0Track(int track) {
  return kTd0FirstTrack + static_cast<std::size_t>(track) * kTd0TrackSize;
}
// Gives the sector header: its N is at byte 3, its flags at byte 4 and its CRC at byte 5, the
// block head follows at 6 and the data at 9. For track 64, sector index 1 (R 2), that is 530,189 +
// 4 + 1,033 - 1,033 + 1,033 - 0, that is, the track's place, its four-byte head and one sector of
// 1,033 bytes.
constexpr std::size_t Td0Sector(int track, int sector) {
  return Td0Track(track) + 4 + static_cast<std::size_t>(sector) * kTd0SectorSize;
}

// A TD0 track record of `count` sectors, its CRC byte right.
Bytes Td0TrackHead(int count, int cylinder, int head) {
  Bytes bytes = {static_cast<unsigned char>(count), static_cast<unsigned char>(cylinder),
                 static_cast<unsigned char>(head)};
  // The CRC is taken over the three bytes before it, and its low byte alone is stored. A trap that
  // wants a wrong one changes byte 3 afterwards; an edit of the count, cylinder or head needs a
  // new head made here, or the report would note a CRC mismatch besides.
  bytes.push_back(static_cast<unsigned char>(Td0Crc(bytes)));
  return bytes;
}

// A sector header of track 100 (C 50, H 0), R 1, its CRC byte `crc`.
Bytes Td0SectorHead(int n, int flags, unsigned crc) {
  // The CRC is the caller's to work out, since what it covers differs: the expanded data where the
  // sector has some, the header's first five bytes where it has none. Its upper bits are cut off
  // here.
  return {50,
          0,
          1,
          static_cast<unsigned char>(n),
          static_cast<unsigned char>(flags),
          static_cast<unsigned char>(crc)};
}

// A data block of `method` holding `encoded`.
Bytes Td0Block(int method, const Bytes& encoded) {
  Bytes bytes = {0, 0, static_cast<unsigned char>(method)};
  // The stored length counts the method byte but not itself, hence the one added: 1,024 raw bytes
  // are stored as 1,025 and take 1,027 in the file. It is written over the two zeros that the
  // vector starts with.
  PutLe16(bytes, 0, static_cast<std::uint16_t>(encoded.size() + 1));
  bytes.insert(bytes.end(), encoded.begin(), encoded.end());
  return bytes;
}

// The TD0 of the full 2HD disk with track 100's record (no item's) replaced
// by `middle`.
Bytes Td0WithTrack100(const Bytes& middle) {
  // Built from the disk with raw blocks and the default comment, which the offsets of Td0Track
  // assume. With another comment or packed blocks, head and tail would fall inside other records.
  const Bytes td0 = *ToTd0(Full2hdDisk());
  const auto head = static_cast<std::ptrdiff_t>(Td0Track(100));
  const auto tail = static_cast<std::ptrdiff_t>(Td0Track(101));
  // Copied into place: GCC's -O3 takes a range inserted into a vector
  // for one that overruns it.
  Bytes bytes(td0.size() - Td0Track(101) + Td0Track(100) + middle.size());
  // `copy` returns the place after the last byte it wrote, so the three parts follow each other
  // without offsets worked out again: tracks 0 to 99, then `middle`, then track 101 up to the
  // file's end. The size above takes off the 8,268 bytes of the old record and adds those of the
  // new.
  const auto at = std::copy(td0.begin(), td0.begin() + head, bytes.begin());
  std::copy(td0.begin() + tail, td0.end(), std::copy(middle.begin(), middle.end(), at));
  return bytes;
}

// Track 100 as one sector of N 3 with `block` as its data, the sector's CRC
// of `data`.
Bytes Td0OneSector(const Bytes& block, const Bytes& data) {
  // The CRC is that of `data`, what the sector ought to hold, and not of the block's encoded
  // bytes. For a sound block `data` must be exactly what it expands to, or the sector's CRC is
  // noted as wrong; the traps of bad blocks pass 1,024 bytes that the block fails to give.
  return Td0WithTrack100(
      Joined(Joined(Td0TrackHead(1, 50, 0), Td0SectorHead(3, 0, Td0Crc(data))), block));
}

// A TD0 whose expanded stream is `body`, compressed by the LZW of the old
// versions or the LZSS of the new.
Bytes Td0Compressed(bool lzw, const Bytes& body) {
  // The signature's case tells the two kinds apart, "td" for compressed and "TD" for normal, and
  // the version picks the method: 11 for LZW, 21 for LZSS. The 12 header bytes stay uncompressed,
  // so `body` has to start after them, at the comment block or the first track record.
  return Joined(Td0Header("td", lzw ? 11 : 21), lzw ? Td0Lzw(body) : Td0Lzss(body));
}

// A normal TD0 of `tracks` tracks of `sectors` sectors of 16 KiB, each
// the word E5 E5 repeated: 16 MiB of data takes 1,024 of them.
Bytes Td0OfRepeatedWords(int tracks, int sectors) {
  // A small file that expands to a lot: a sector takes 6 + 3 + 4 = 13 bytes here and 16,384 when
  // read. This is how the bound on expansion is reached without a compressed stream.
  Bytes bytes = Td0Header("TD", 21);
  // The sectors hold the same data, so one CRC serves for them.
  const unsigned crc = Td0Crc(Bytes(16384, 0xe5));
  for (int track = 0; track < tracks; ++track) {
    // `sectors` has to stay below 255, as a record that starts with 0xff is the end of the image.
    // The traps use 254 and 128.
    bytes = Joined(bytes, Td0TrackHead(sectors, track / 2, track % 2));
    for (int r = 1; r <= sectors; ++r) {
      bytes = Joined(bytes,
                     {static_cast<unsigned char>(track / 2), static_cast<unsigned char>(track % 2),
                      static_cast<unsigned char>(r), 7, 0, static_cast<unsigned char>(crc)});
      // Method 1 is a word count, low byte first, and the word: 0x2000 is 8,192 words of two
      // bytes, the 16,384 bytes of N 7. With 254 sectors a track, four tracks hold 1,016 sectors,
      // and the bound of 1,024 is crossed in the fifth, index 4.
      bytes = Joined(bytes, Td0Block(1, {0, 0x20, 0xe5, 0xe5}));
    }
  }
  // The end mark. Without it the image would get an `end_missing` note that has nothing to do with
  // its size.
  bytes.push_back(0xff);
  return bytes;
}

// The file offset of an HFE's cylinder, from its track table.
std::size_t HfeCylinder(const Bytes& bytes, int cylinder) {
  // Takes the track table to be the file's second 512-byte block, with four bytes a cylinder: the
  // place of its cells, then their length in bytes for both sides.
  const std::size_t entry = 512 + 4 * static_cast<std::size_t>(cylinder);
  // The place is a little-endian count of 512-byte blocks, so an entry of 2, 0 means byte 1,024.
  // The shift binds tighter than the `|`, and both bytes are widened to int first, so the high
  // byte is not lost.
  return 512 * static_cast<std::size_t>(bytes.at(entry) | bytes.at(entry + 1) << 8);
}

// The image is a function, so that it is built when its turn in the loop comes and a writer that
// cannot hold the disk shows as an empty optional under that layout's name. `disk` is a plain
// pointer: the disk it points to has to outlive the table of layouts.
struct Layout {
  const char* what;
  const char* format;  // as the reader names it
  std::function<std::optional<Bytes>()> image;
  const Disk* disk;  // what every sector must read as
};

// Every sector of the disk reads as written, and a sector the disk lacks is
// not found: the data offsets of every track, not only of the items'.
// Track 100 in two track records: it lies where the file's last record of
// it lies, as the whole file tells it, however far the reader has read
// when it is asked.
TEST(FormatTrapsTest, ATd0TrackOfTwoRecordsLiesAtItsLastWheneverAsked) {
  // The same sector is stored twice with the same bytes, so reading it cannot tell which record
  // was used; the offset that the reader gives for the track does.
  const Bytes data = Pattern(7, 1024);
  const Bytes record =
      Joined(Joined(Td0TrackHead(1, 50, 0), Td0SectorHead(3, 0, Td0Crc(data))), Td0Block(0, data));
  const Bytes bytes = Td0WithTrack100(Joined(record, record));
  // One record is 4 + 6 + 3 + 1,024 = 1,037 bytes, so the second starts at 826,838 + 1,037 =
  // 827,875.
  const auto last = static_cast<std::int64_t>(Td0Track(100) + record.size());
  for (const bool read_through : {true, false}) {
    SCOPED_TRACE(read_through ? "read through first" : "found first");
    // A new reader for each order, so that what the first pass has read cannot help the second.
    d88::D88Image reader;
    ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
    ASSERT_TRUE(reader.SelectDisk(0));
    // Asking for the media type takes the track records of the whole file, as it is the fullest of
    // them that decides. In the other pass the sector read comes first, and it could stop at the
    // first record that holds R 1.
    if (read_through) reader.MediaType();
    Bytes dest(1024);
    ASSERT_EQ(reader.ReadSector(100, 50, 0, 1, 3, dest.data(), 1024), 1024);
    EXPECT_EQ(reader.TrackOffset(100), last);
  }
}

// The CRC of an MFM ID field: CCITT, from 0xffff.
unsigned CcittCrc(const Bytes& bytes, unsigned crc = 0xffff) {
  for (const unsigned char byte : bytes) {
    // The byte enters at the top of the 16 bits and is worked off from its highest bit, with the
    // polynomial 0x1021. Bits shifted out above bit 15 stay in the wider integer for a while, but
    // the test looks at bit 15 alone, and the mask removes them after the eight steps.
    crc ^= static_cast<unsigned>(byte) << 8;
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
    crc &= 0xffff;
  }
  return crc;
}

// An HFE of 11 cylinders whose every side is 32,000 bytes of cells packed
// with IDs and no data, 1,600 a side: 35,200 records, more than a disk
// read whole keeps. An HFE holds the records of the tracks it decodes, a
// track at a time, so it is bounded by the track (65,535 records) as a D88
// is, not by that bound: every record is read and nothing is noted.
TEST(FormatTrapsTest, AnHfeOfMoreRecordsThanADiskReadWholeKeepsReadsThemAll) {
  // The bound to pass is on records, not bytes: 11 cylinders of two sides of 1,600 IDs are 35,200,
  // which an assertion further down compares with the reader's own constant.
  constexpr int kCylinders = 11;
  // 32,000 bytes are exactly 125 blocks of 256, so no block is part filled, and the two sides
  // together are 64,000 bytes, which still fits the table's 16-bit length.
  constexpr int kSideBytes = 32000;
  // Two blocks of 512 bytes, the header and the track table; the first cylinder's cells are
  // appended after them at block 2.
  Bytes bytes(1024, 0xff);
  const char signature[] = "HXCPICFE";
  std::copy(signature, signature + 8, bytes.begin());
  // The fields from here on are the format revision, the cylinders, the sides, the encoding, the
  // bit rate, the rotation speed and the interface mode.
  bytes[8] = 0;
  bytes[9] = kCylinders;
  bytes[10] = 2;
  bytes[11] = 0;
  PutLe16(bytes, 12, 500);
  PutLe16(bytes, 14, 0);
  bytes[16] = 7;
  // The track table's place in 512-byte blocks: 1, so the entries written below start at byte 512.
  PutLe16(bytes, 18, 1);
  for (int c = 0; c < kCylinders; ++c) {
    // A cylinder takes 64,000 / 512 = 125 blocks, so cylinder 0 is at block 2, cylinder 1 at 127
    // and cylinder 10 at 1,252. The cells appended later have to follow in just this order and
    // size.
    PutLe16(bytes, 512 + 4 * static_cast<std::size_t>(c),
            static_cast<std::uint16_t>(2 + c * (2 * kSideBytes / 512)));
    PutLe16(bytes, 512 + 4 * static_cast<std::size_t>(c) + 2, 2 * kSideBytes);
  }
  for (int c = 0; c < kCylinders; ++c) {
    Bytes sides[2];
    for (int h = 0; h < 2; ++h) {
      std::vector<int> cells;
      // The last data bit written, which decides the next clock cell. It is carried from byte to
      // byte, as the rule does not stop at a byte's edge.
      int previous = 0;
      const auto put = [&](int byte) {
        for (int bit = 7; bit >= 0; --bit) {
          const int data = (byte >> bit) & 1;
          // MFM puts a clock cell before each data cell and sets it only between two 0 bits. After
          // a 1, the byte 0x00 gives 00 and then seven times 10; after a 0 it gives 10 eight
          // times.
          cells.push_back(previous == 0 && data == 0 ? 1 : 0);
          cells.push_back(data);
          previous = data;
        }
      };
      // One ID takes 160 cells: three marks of 16, then the 0xfe, the four ID bytes and the two
      // CRC bytes, seven bytes of 16 cells. 256,000 cells a side hold 1,600 of them with no gap
      // and none left over.
      for (int i = 0; i < kSideBytes * 8 / 160; ++i) {
        for (int k = 0; k < 3; ++k) {
          // 0x4489 is the byte 0xa1 with one clock cell left out. `put` follows the clock rule and
          // could not make it, so its 16 cells are written as they are, highest bit first.
          for (int bit = 15; bit >= 0; --bit) cells.push_back((0x4489 >> bit) & 1);
        }
        // 0xa1 ends in a 1 bit. The cells of the marks did not go through `put`, so it has to be
        // told, or the first clock cell of the 0xfe would depend on what came before the marks.
        previous = 1;
        // R is the index cut to a byte, so it repeats after 256 IDs: the track holds many records
        // of the same ID, which a walk still has to give one by one.
        const Bytes id = {0xa1,
                          0xa1,
                          0xa1,
                          0xfe,
                          static_cast<unsigned char>(c),
                          static_cast<unsigned char>(h),
                          static_cast<unsigned char>(i & 0xff),
                          0};
        // The CRC covers the three mark bytes too, though they are written as cells of their own.
        // So `id` holds them, and the loop that writes its bytes starts at index 3.
        const unsigned crc = CcittCrc(id);
        for (std::size_t k = 3; k < id.size(); ++k) put(id[k]);
        // The CRC goes out high byte first, as the field stores it.
        put(static_cast<int>(crc >> 8));
        put(static_cast<int>(crc & 0xff));
      }
      sides[h].assign(kSideBytes, 0);
      for (std::size_t k = 0; k < cells.size(); ++k) {
        // HFE stores the cells lowest bit first: cell 0 is bit 0 of byte 0, cell 9 is bit 1 of
        // byte 1. With the order turned round, no mark would be found.
        if (cells[k] != 0) sides[h][k / 8] |= static_cast<unsigned char>(1 << (k % 8));
      }
    }
    // A block of 512 bytes holds 256 bytes of side 0 and then 256 of side 1, so the sides have to
    // be dealt out in turn, 125 times, and not appended one after the other.
    for (int block = 0; block < 2 * kSideBytes / 512; ++block) {
      for (const Bytes& side : sides) {
        const auto from = side.begin() + block * 256;
        bytes.insert(bytes.end(), from, from + 256);
      }
    }
  }
  d88::D88Image reader;
  ASSERT_TRUE(reader.Open(bytes.data(), static_cast<std::int64_t>(bytes.size()), nullptr));
  ASSERT_STREQ(reader.Format(), "hfe");
  ASSERT_TRUE(reader.SelectDisk(0));
  std::int64_t records = 0;
  int track_0 = 0;
  for (int track = 0; track < d88::kTrackCount; ++track) {
    // The callback returns false to go on with the walk, so that the records of the track are
    // counted to the last.
    reader.WalkTrack(track, [&](const d88::RecordView&) {
      ++records;
      if (track == 0) ++track_0;
      return false;
    });
  }
  // A check on the test itself: if the cells made above were not read as 1,600 IDs, the total
  // below could fail, or hold, for the wrong reason. The next line then makes sure that 35,200 is
  // more than the bound, should that constant be raised.
  ASSERT_EQ(track_0, kSideBytes * 8 / 160);  // the cells read as made
  ASSERT_GT(kCylinders * 2 * track_0, d88::DecodedDisk::kMaxSectors);
  EXPECT_EQ(records, kCylinders * 2 * track_0);
  EXPECT_TRUE(reader.DiskNotes().empty());
}

TEST(FormatTrapsTest, EverySectorReadsAsWritten) {
  // These disks stand before the table because its entries hold pointers to them and its lambdas
  // capture them by reference.
  const Disk disk = TestDisk();
  const Disk sparse = ItemTracksOnly();
  const Disk forty = FortyCylinders();
  const Disk full = Full2hdDisk();
  const Layout layouts[] = {
      {"FDI of three heads", "fdi", [] { return ThreeHeadFdi(); }, &forty},
      {"raw 2HD", "hdm", [&] { return ToHdm(disk); }, &disk},
      {"FDI", "fdi", [&] { return ToFdi(disk); }, &disk},
      {"DIM, every track", "dim", [&] { return ToDim(disk); }, &disk},
      {"DIM, every track, no flag set", "dim",
       [&] {
         Bytes bytes = *ToDim(disk);
         // Clears the flags from byte 1 up to the byte before 0xab, while the data of all 154
         // tracks stays. The tracks must still be read, at the places they have when the flags are
         // set.
         std::fill(bytes.begin() + 1, bytes.begin() + 0xab, 0);
         return bytes;
       },
       &disk},
      {"DIM, the flagged tracks only", "dim", [&] { return ToDim(sparse); }, &sparse},
      {"DIM, the flagged tracks only, a track not stored flagged 2", "dim",
       [&] {
         Bytes bytes = *ToDim(sparse);
         // Track 4 is not on the sparse disk and has no data in the file. If the 2 were taken to
         // mean stored, track 4 would read as track 6's data and the tracks after it would be off
         // by 8,192 bytes.
         bytes[1 + 4] = 2;
         return bytes;
       },
       &sparse},
      {"NFD revision 0", "nfd-r0", [&] { return ToNfdR0(disk); }, &disk},
      {"NFD revision 0, an unused entry among the used", "nfd-r0",
       [&] {
         // Unused entries take no data: moving track 3's entries up past an
         // unused one changes no offset.
         Bytes bytes = *ToNfdR0(disk);
         // Goes from the top down, so that an entry is copied before its own place is written
         // over: 7 to 8, 6 to 7, and at last 2 to 3. Entry 8 is free, as the track uses 0 to 7.
         for (int e = 8; e > 2; --e) {
           std::copy_n(bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, e - 1)), 16,
                       bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, e)));
         }
         std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(NfdR0Entry(3, 2)), 16, 0);
         // 0xff in an entry's first byte marks it as unused. Cleared to zeros alone, it would read
         // as an entry for C 0.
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
      {"DCU", "dcp", [&] { return ToDcp(disk); }, &disk},
      {"DCP, every track, no track marked stored", "dcp",
       [&] {
         Bytes bytes = *ToDcp(disk, {0x01, false});
         // Clears the map and the byte after it, bytes 1 to 0xa1, and leaves the media byte at 0.
         // The file still holds the data of the tracks in full, so they must be read although none
         // is marked.
         std::fill(bytes.begin() + 1, bytes.begin() + 0xa2, 0);
         return bytes;
       },
       &disk},
      {"DCP, the marked tracks only", "dcp", [&] { return ToDcp(sparse); }, &sparse},
      {"DCP, the marked tracks only, a track not stored marked 0xff", "dcp",
       [&] {
         Bytes bytes = *ToDcp(sparse);
         // Track 4 again, which the sparse disk lacks. Taken as stored, the 0xff would move the
         // data of track 6 and the tracks after it by one track.
         bytes[1 + 4] = 0xff;
         return bytes;
       },
       &sparse},
      {"DIP", "dip", [&] { return ToDip(disk); }, &disk},
      {"IMD", "imd", [&] { return ToImd(disk); }, &disk},
      {"IMD, maps and size tables", "imd",
       [&] {
         return ToImd(disk, {true, true});
       },
       &disk},
      {"IMD, some tracks", "imd", [&] { return ToImd(sparse); }, &sparse},
      {"HFE v1", "hfe", [&] { return ToHfe(disk); }, &disk},
      {"HFE v3", "hfe", [&] { return ToHfe(disk, {3}); }, &disk},
      {"HFE, every track's cells from a third of the way round, a sector across their end", "hfe",
       [&] {
         HfeOptions options;
         // A side has 20,736 bytes of cells, 165,888 cells, so the cells start 55,296 later than
         // usual. The sector that lies there is split between the end of the cells and their
         // start, and reads right if the decoder goes round.
         options.rotated_cells = 165888 / 3;
         return ToHfe(disk, options);
       },
       &disk},
      {"HFE, every track's cells from just after the first ID's syncs", "hfe",
       [&] {
         HfeOptions options;
         // In the usual layout the first ID's mark comes after 158 bytes: 80 of gap, 12 of sync, 4
         // of index mark, 50 of gap and 12 of sync, or 2,528 cells. 40 more fall inside the 48
         // cells of its three 0xa1 bytes, so the mark itself lies across the point where the cells
         // begin and end.
         options.rotated_cells = 16 * (80 + 12 + 4 + 50 + 12) + 40;
         return ToHfe(disk, options);
       },
       &disk},
      {"IMD, the tracks from the last down", "imd",
       [&] {
         // An empty disk gives the header text alone. The records are then added one track at a
         // time in falling order, which an IMD allows because a record carries its own cylinder
         // and head.
         Bytes bytes = *ToImd(Disk{});
         for (int track = 153; track >= 0; --track) {
           const Bytes record = ImdTracks(track, track + 1);
           bytes.insert(bytes.end(), record.begin(), record.end());
         }
         return bytes;
       },
       &full},
      {"TD0", "td0", [&] { return ToTd0(disk); }, &disk},
      {"TD0 of packed blocks", "td0",
       [&] {
         return ToTd0(disk, {Td0Compression::kNone, true});
       },
       &disk},
      {"TD0, some tracks, compressed with LZW", "td0",
       [&] { return ToTd0(sparse, {Td0Compression::kLzw}); }, &sparse},
      {"TD0 of packed blocks compressed with LZSS", "td0",
       [&] {
         return ToTd0(disk, {Td0Compression::kLzss, true});
       },
       &disk},
  };
  // One folder for the whole loop: an image is written over the one before it under the same name.
  TempDir dir;
  for (const Layout& layout : layouts) {
    SCOPED_TRACE(layout.what);
    const std::optional<Bytes> bytes = layout.image();
    ASSERT_TRUE(bytes.has_value());
    // The name has no extension, so the format can be told from nothing but the content.
    const std::string path = dir.Write("image", *bytes).string();
    d88::D88Image image;
    ASSERT_TRUE(image.Open(path.c_str()));
    EXPECT_STREQ(image.Format(), layout.format) << "told by its content";
    ASSERT_TRUE(image.SelectDisk(0));
    // Twice the size of a sector, so that a read which gives too much makes `read` differ from
    // 1,024 and is not hidden by the buffer's end.
    Bytes got(2048);
    for (int track = 0; track < 154; ++track) {
      const auto held = layout.disk->tracks.find(track);
      if (held == layout.disk->tracks.end()) {
        // A track that the disk lacks has to be absent in three ways: it is not readable, a walk
        // of it ends as kAbsent, and a read of it gives 0 bytes. An image that stores some tracks
        // would fail here if its reader took the next stored track for this one.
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
        // Comparing vectors checks the length along with the bytes. The assertion ends the test at
        // the first difference, since a wrong offset would otherwise be reported for sector after
        // sector.
        ASSERT_EQ(Bytes(got.begin(), got.begin() + read), record.data)
            << "track " << track << " R " << record.r;
      }
    }
  }
}

// A note that the JSON report must hold: its kind, its track (-1: of the
// disk), and facts (numbers, names) that its text must name; with
// `through`, every track from `track` to it holds one of that kind, and the
// first names the facts. A trap's notes are all that the report holds.
struct Noted {
  // Compared with the report's text by `std::string ==`, not as a pointer.
  const char* kind;
  int track;
  std::vector<std::string> facts;
  int through = -1;
};

// An item's state in the JSON report, and facts its reason must name.
struct ItemIs {
  // An index into the report's `items`, which the check uses directly; the names come from the
  // report itself and appear in the failure's trace.
  std::size_t index;  // in cut order: 0 DRIVER, 1 MUS00, ...
  const char* state;
  std::vector<std::string> facts;
};

// One entry is one image and what the report must say of it. `notes` is complete, so an empty list
// says that nothing may be noted, while `items` names just those worth checking.
struct Trap {
  const char* what;
  const char* format;  // forced, or null: told by the content
  std::function<Bytes()> image;
  std::vector<Noted> notes;
  std::vector<ItemIs> items;
  std::function<void(const Json&)> more;  // further facts of the report, or null
  // In the table, 0 stands wherever the items are whole, notes or no notes, and 2 wherever an item
  // is missing or partial. So a fault that is noted but costs no item does not change the status.
  int status;                             // of the list mode
};

// The JSON report of the image, or of the image read as `format`.
RunResult ListJson(const TempDir& dir, const Bytes& bytes, const char* format) {
  // Written without an extension, as a trap with a null format relies on the content being enough
  // to tell it.
  const fs::path image = dir.Write("image", bytes);
  std::vector<std::string> args = {"-l", "--json"};
  // The options are put before the path. A null format adds nothing, which is not the same as
  // forcing the format that would be told anyway: some traps have lost the mark that tells it and
  // need the name.
  if (format != nullptr) args.insert(args.end(), {"--format", format});
  args.push_back(image.string());
  return RunTool(dir.path(), args);
}

// The track of the report's disk 0 with index `track`, or null.
const Json* TrackOf(const Json& report, int track) {
  // The search goes by the entry's own `track` and not by its position, because tracks that are
  // not stored are left out of the list. The pointer is good only while `report` lives.
  for (const Json& entry : report["disks"][0]["tracks"].array()) {
    if (entry["track"].integer() == track) return &entry;
  }
  return nullptr;
}

// All items whole.
void AllWhole(const Json& report) { EXPECT_EQ(report["whole"].integer(), 12); }

TEST(FormatTrapsTest, FaultsOfTheTablesAreNamed) {
  // The images without a fault are built once here, and the traps edit or truncate copies of them.
  // The lambdas in the table capture them by reference, which holds because the loop runs in this
  // same function.
  const Disk disk = Full2hdDisk();
  const Bytes nfd0 = *ToNfdR0(disk);
  const Bytes nfd1 = *ToNfdR1(disk);
  const Bytes fdd = *ToFdd(disk);
  const Bytes fdi = *ToFdi(disk);
  const Bytes dim = *ToDim(disk);
  const Bytes hfe = *ToHfe(disk);
  // The bytes are taken by value and the edit works on that copy, so one trap's fault does not
  // reach the next.
  auto edited = [](Bytes bytes, auto edit) {
    edit(bytes);
    return bytes;
  };
  // The file offset of track `track`'s table in the revision-1 image.
  auto r1_table = [&](int track) {
    // Read from the image as built, not from the copy under edit, so it stays right even when the
    // edit changes the offsets themselves.
    return static_cast<std::size_t>(GetLe32(nfd1, NfdR1TrackOffset(track)));
  };
  auto hex = [](const std::string& text) {
    std::string out;
    const char* digits = "0123456789abcdef";
    for (const char c : text) {
      const unsigned byte = static_cast<unsigned char>(c);
      // Two digits a byte, the high half first, which is the form the report's `_hex` fields take.
      // The bytes go through unsigned char above, as a negative char would index outside the
      // digits.
      out += {digits[byte >> 4], digits[byte & 15]};
    }
    return out;
  };
  const Trap traps[] = {
      // DCP/DCU, DIP and IMD: their own fields.
      {"DCU",
       nullptr,
       [&] { return *ToDcp(disk); },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["dcp_media"].integer(), 1);
         // The kind is compared in hex because the report gives it as bytes. "DCU" comes out as
         // 444355.
         EXPECT_EQ(report["disks"][0]["dcp_kind_hex"].string(), hex("DCU"));
         AllWhole(report);
       },
       0},
      {"DCP, the byte after its map 0",
       nullptr,
       [&] {
         return *ToDcp(disk, {0x01, false});
       },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["dcp_kind_hex"].string(), hex("DCP"));
       },
       0},
      {"DCU of 160 tracks, the byte after its map the header's last",
       nullptr,
       [&] {
         return *ToDcp(RawDisk({80, 15, 2}, 0x20), {0x02, true});
       },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["dcp_media"].integer(), 2);
         EXPECT_EQ(report["disks"][0]["dcp_kind_hex"].string(), hex("DCU"));
       },
       2},
      {"DIP",
       nullptr,
       [&] { return *ToDip(disk, "a comment\r\n"); },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["dip_comment_hex"].string(), hex("a comment\r\n"));
         // The comment has a field of its own and must not turn up as the disk's name as well,
         // which stays empty.
         EXPECT_EQ(report["disks"][0]["name_hex"].string(), "");
         AllWhole(report);
       },
       0},
      {"IMD",
       nullptr,
       [&] {
         return *ToImd(disk, {false, false, "a comment\r\n"});
       },
       {},
       {},
       [&](const Json& report) {
         // The header text is given whole, from "IMD " through the date to the comment, but
         // without the 0x1a that ends it.
         EXPECT_EQ(report["disks"][0]["imd_header_hex"].string(),
                   hex("IMD 1.18: 25/12/2026 10:30:45\r\na comment\r\n"));
         EXPECT_EQ(report["disks"][0]["name_hex"].string(), "");
         AllWhole(report);
       },
       0},
      // TD0.
      {"TD0",
       nullptr,
       [&] {
         return *ToTd0(disk, {Td0Compression::kNone, false, "a comment\nline 2\n"});
       },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["td0_comment_hex"].string(), hex("a comment\nline 2\n"));
         EXPECT_EQ(report["disks"][0]["td0_version"].integer(), 21);
         EXPECT_EQ(report["disks"][0]["name_hex"].string(), "");
         AllWhole(report);
       },
       0},
      {"TD0 compressed with LZW, of version 1.1",
       nullptr,
       [&] {
         return *ToTd0(disk, {Td0Compression::kLzw});
       },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["td0_version"].integer(), 11);
         EXPECT_EQ(report["disks"][0]["td0_comment_hex"].string(), hex("zorvex test disk"));
         AllWhole(report);
       },
       0},
      {"TD0 compressed with LZSS, of version 2.0, its comment of spaces as the stream's ring "
       "starts",
       nullptr,
       [&] {
         return Edited(*ToTd0(disk, {Td0Compression::kLzss, false, "    spaced    out    "}),
                       [](Bytes& b) {
                         // Changing the version makes the header's CRC wrong, so it is worked out
                         // again over bytes 0 to 9 and put into bytes 10 and 11. Without that the
                         // report would note a header CRC mismatch, which this trap does not
                         // expect.
                         b[4] = 20;
                         PutLe16(b, 10, static_cast<std::uint16_t>(Td0Crc(b, 0, 10)));
                       });
       },
       {},
       {},
       [&](const Json& report) {
         EXPECT_EQ(report["disks"][0]["td0_comment_hex"].string(), hex("    spaced    out    "));
         EXPECT_EQ(report["disks"][0]["td0_version"].integer(), 20);
         AllWhole(report);
       },
       0},
      {"TD0, a track record's head byte with bit 1 set as well",
       nullptr,
       [&] {
         Bytes bytes = *ToTd0(disk);
         // Head 2 has bit 0 clear, so it has to be read as head 0 and the record stays track 100.
         // Td0TrackHead makes the CRC over the changed byte, so nothing is noted.
         const Bytes head = Td0TrackHead(8, 50, 2);
         std::copy(head.begin(), head.end(),
                   bytes.begin() + static_cast<std::ptrdiff_t>(Td0Track(100)));
         return bytes;
       },
       {},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 100), nullptr);
         EXPECT_EQ((*TrackOf(report, 100))["sectors"].size(), 8u);
       },
       0},
      {"TD0 compressed with LZW in blocks of 4,095 codes, a sector of a word repeated",
       nullptr,
       [&] {
         Disk words = disk;
         Bytes& data = words.tracks.at(100).at(0).data;
         // The bytes 12 34 over and over.
         for (std::size_t i = 0; i < data.size(); ++i) data[i] = i % 2 == 0 ? 0x12 : 0x34;
         const Bytes normal = *ToTd0(words);
         // The first 12 bytes are the normal image's header, which gives way to a compressed one.
         Bytes body(normal.begin() + 12, normal.end());
         // Three bytes more after the end of the image. The trap lists no note, so they must be
         // passed over.
         body.insert(body.end(), {0, 1, 2});
         return Joined(Td0Header("td", 11, 0x80), Td0Lzw(body, 4095));
       },
       {},
       {},
       [](const Json& report) {
         AllWhole(report);
         // Where the stream had come to at each track: in order, within
         // the file, the first within the first 4,096 bytes expanded.
         const Json& tracks = report["disks"][0]["tracks"];
         ASSERT_EQ(tracks.size(), 154u);
         EXPECT_LT(tracks[0]["offset"].integer(), 12 + 4096);
         for (std::size_t t = 1; t < tracks.size(); ++t) {
           EXPECT_GE(tracks[t]["offset"].integer(), tracks[t - 1]["offset"].integer());
         }
         EXPECT_LT(tracks[153]["offset"].integer(), report["disks"][0]["size"].integer());
         // The offsets do not just stay in order but move on through the file, by more than a
         // million bytes from the first track to the last.
         EXPECT_GT(tracks[153]["offset"].integer(), tracks[0]["offset"].integer() + 1000000);
       },
       0},
      {"TD0 of an LZW block whose first code is 256",
       nullptr,
       [&] { return Joined(Td0Header("td", 11), {3, 0, 0x00, 0x01}); },
       {{"stream_bad", -1, {"256"}}, {"end_missing", -1, {"expanded stream"}}},
       {},
       nullptr,
       2},
      {"TD0 of a record not read, its CRC of its header",
       nullptr,
       [&] {
         Disk unread = disk;
         // The record keeps its ID and loses its data, and its status byte says that it was not
         // read. The CRC then covers the header, and what gets noted is the size, 0 bytes where N
         // 3 stands for 1,024.
         unread.tracks.at(100).at(0).data.clear();
         unread.tracks.at(100).at(0).unread[2] = 0xf0;
         return *ToTd0(unread);
       },
       {{"data_size_not_nominal", 100, {"1 record"}}},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 100), nullptr);
         const Json& sector = (*TrackOf(report, 100))["sectors"][0];
         EXPECT_EQ(sector["status"].integer(), 0xf0);
         EXPECT_EQ(sector["data_size"].integer(), 0);
       },
       0},
      {"TD0 of a run of four-byte blocks",
       nullptr,
       [&] {
         Bytes data;
         // 256 times four bytes are the 1,024 of the sector. In the block below, 2, 128 and four
         // bytes mean a run of 2 * 2 bytes, 128 times, which is 512; the block has two such runs.
         for (int k = 0; k < 256; ++k) data.insert(data.end(), {1, 2, 3, 4});
         return Td0OneSector(Td0Block(2, {2, 128, 1, 2, 3, 4, 2, 128, 1, 2, 3, 4}), data);
       },
       {},
       {},
       AllWhole,
       0},
      {"TD0 forced, its signature lost",
       "td0",
       [&] { return Edited(*ToTd0(disk), [](Bytes& b) { b[0] = 'X'; }); },
       {{"signature_missing", -1, {"\"TD\""}}},
       {},
       AllWhole,
       0},
      {"TD0 forced, its header's CRC wrong",
       "td0",
       [&] {
         // Flipping a bit makes the byte wrong whatever it was, where a fixed value could happen
         // to be right. The first byte of the two-byte CRC is enough.
         return Edited(*ToTd0(disk), [](Bytes& b) { b[10] ^= 1; });
       },
       {{"header_crc_mismatch", -1, {"read as a TD0"}}},
       {},
       AllWhole,
       0},
      {"TD0, its comment's CRC wrong",
       nullptr,
       [&] {
         // Byte 12 is the first after the file header, the start of the comment block, which
         // begins with its CRC.
         return Edited(*ToTd0(disk), [](Bytes& b) { b[12] ^= 1; });
       },
       {{"comment_crc_mismatch", -1, {"comment"}}},
       {},
       AllWhole,
       0},
      {"TD0, a track record's CRC wrong",
       nullptr,
       [&] {
         return Edited(*ToTd0(disk), [](Bytes& b) { b[Td0Track(100) + 3] ^= 1; });
       },
       {{"track_crc_mismatch", 100, {"CRC"}}},
       {},
       AllWhole,
       0},
      {"TD0, an empty record of track 100 three times before its own, its CRC byte wrong",
       nullptr,
       [&] {
         // An empty record has a head and no sectors, so it adds four bytes and a wrong CRC to the
         // track and leaves its eight sectors as they are.
         const Bytes td0 = *ToTd0(disk);
         Bytes empty = Td0TrackHead(0, 50, 0);
         empty[3] ^= 1;
         Bytes bytes(td0.begin(), td0.begin() + static_cast<std::ptrdiff_t>(Td0Track(100)));
         for (int copy = 0; copy < 3; ++copy) bytes = Joined(bytes, empty);
         return Joined(bytes, Bytes(td0.begin() + static_cast<std::ptrdiff_t>(Td0Track(100)),
                                    td0.end()));
       },
       // Noted once for the track, however many records it has.
       {{"track_crc_mismatch", 100, {"CRC"}}},
       {},
       AllWhole,
       0},
      {"TD0, a sector's CRC wrong",
       nullptr,
       [&] {
         // Byte 5 of the sector header is its CRC byte. The data stays as it was, so the item that
         // reads this sector is still whole and the status 0.
         return Edited(*ToTd0(disk), [](Bytes& b) { b[Td0Sector(64, 1) + 5] ^= 1; });
       },
       {{"sector_crc_mismatch", 64, {"1 record"}}},
       {},
       AllWhole,
       0},
      {"TD0 compressed, a sector's CRC wrong",
       nullptr,
       [&] {
         // With no comment block, whose 26 bytes Td0Sector counts.
         const Bytes normal = Edited(*ToTd0(disk, {Td0Compression::kNone, false, nullptr}),
                                     [](Bytes& b) { b[Td0Sector(64, 1) - 26 + 5] ^= 1; });
         return Td0Compressed(false, Bytes(normal.begin() + 12, normal.end()));
       },
       {{"sector_crc_mismatch", 64, {"1 record"}}},
       {},
       AllWhole,
       0},
      {"TD0, a sector's data with no ID",
       nullptr,
       [&] {
         // Byte 4 holds the flags. With 0x40 set the data has no ID to be found by, so the record
         // is left out of the track's list, which goes from eight sectors to seven.
         return Edited(*ToTd0(disk), [](Bytes& b) { b[Td0Sector(100, 0) + 4] = 0x40; });
       },
       {{"data_without_id", 100, {"1 record"}}},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 100), nullptr);
         EXPECT_EQ((*TrackOf(report, 100))["sectors"].size(), 7u);
       },
       0},
      {"TD0, a sector of N 8",
       nullptr,
       [&] {
         // With no data block to follow, the CRC is that of these five bytes. The sector must be
         // listed in spite of its N, and it gets two notes: one for the N and one for the data it
         // does not have.
         const Bytes head = {50, 0, 1, 8, 0};
         return Td0WithTrack100(Joined(Td0TrackHead(1, 50, 0), Joined(head, {static_cast<unsigned char>(Td0Crc(head))})));
       },
       {{"size_code_too_large", 100, {"1 record", "N 8"}},
        {"data_size_not_nominal", 100, {"1 record"}}},
       {},
       AllWhole,
       0},
      {"TD0, a track of cylinder 82, the first past the last track index",
       nullptr,
       [&] {
         Bytes bytes = *ToTd0(disk);
         // Cylinder 82, head 0 would be index 164, one past 163. The eight sectors still follow,
         // so the reader has to step over them to find track 101.
         const Bytes head = Td0TrackHead(8, 82, 0);
         std::copy(head.begin(), head.end(), bytes.begin() + static_cast<std::ptrdiff_t>(Td0Track(100)));
         return bytes;
       },
       {{"tracks_not_read", -1, {"163"}}},
       {},
       AllWhole,
       0},
      {"TD0, a raw block a byte short",
       nullptr,
       [&] { return Td0OneSector(Td0Block(0, Bytes(1023, 7)), Bytes(1024, 7)); },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"R 1", "1,023"}}},
       {},
       AllWhole,
       0},
      {"TD0, a repeated word of half the sector",
       nullptr,
       [&] { return Td0OneSector(Td0Block(1, {0, 1, 0xab, 0xcd}), Bytes(1024, 7)); },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"256 times"}}},
       {},
       AllWhole,
       0},
      {"TD0, runs past the sector",
       nullptr,
       [&] {
         // Kind 1 repeats two bytes, so a run of 255 gives 510 bytes, and three of them 1,530
         // where the sector holds 1,024. The first two fit; the third crosses the sector's end.
         return Td0OneSector(Td0Block(2, {1, 255, 1, 2, 1, 255, 1, 2, 1, 255, 1, 2}), Bytes(1024, 7));
       },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"more than"}}},
       {},
       AllWhole,
       0},
      {"TD0, runs short of the sector",
       nullptr,
       [&] { return Td0OneSector(Td0Block(2, {0, 4, 1, 2, 3, 4}), Bytes(1024, 7)); },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"hold 4 bytes"}}},
       {},
       AllWhole,
       0},
      {"TD0, a run of kind 3",
       nullptr,
       [&] { return Td0OneSector(Td0Block(2, {3, 128, 1, 2, 3, 4, 5, 6, 7, 8}), Bytes(1024, 7)); },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"kind 3"}}},
       {},
       AllWhole,
       0},
      {"TD0, a block of method 3",
       nullptr,
       [&] { return Td0OneSector(Td0Block(3, {1, 2}), Bytes(1024, 7)); },
       {{"data_size_not_nominal", 100, {"1 record"}},
        {"data_block_bad", 100, {"method 3"}}},
       {},
       AllWhole,
       0},
      {"TD0 cut inside a data block",
       nullptr,
       [&] { return Truncated(*ToTd0(disk), Td0Sector(100, 2) + 500); },
       {{"track_cut_short", -1, {"data block"}}},
       {},
       AllWhole,
       0},
      {"TD0 cut inside a sector header",
       nullptr,
       [&] { return Truncated(*ToTd0(disk), Td0Sector(100, 2) + 3); },
       {{"track_cut_short", -1, {"sector header"}}},
       {},
       AllWhole,
       0},
      {"TD0 cut inside a track record",
       nullptr,
       [&] { return Truncated(*ToTd0(disk), Td0Track(100) + 2); },
       {{"track_cut_short", -1, {"track record"}}},
       {},
       AllWhole,
       0},
      {"TD0 cut inside its comment",
       nullptr,
       [&] { return Truncated(*ToTd0(disk), 30); },
       {{"track_cut_short", -1, {"comment"}}},
       {},
       nullptr,
       2},
      {"TD0 without its end",
       nullptr,
       [&] { return Truncated(*ToTd0(disk), Td0Track(154)); },
       {{"end_missing", -1, {"0xff"}}},
       {},
       AllWhole,
       0},
      {"TD0 of an LZW code not yet known",
       nullptr,
       // Two codes: 'A', then 300 where only 256 could come next.
       [&] { return Joined(Td0Header("td", 11), {6, 0, 0x41, 0xc0, 0x12}); },
       {{"stream_bad", -1, {"300"}}, {"track_cut_short", -1, {"expanded stream", "track record"}}},
       {},
       nullptr,
       2},
      {"TD0 whose LZSS stream expands past 16 MiB",
       nullptr,
       [&] { return Td0Compressed(false, Bytes((17 << 20), 0)); },
       {{"expansion_too_large", -1, {"16,777,216"}}, {"end_missing", -1, {"expanded stream"}}},
       {},
       nullptr,
       2},
      {"TD0 whose LZW stream expands past 16 MiB",
       nullptr,
       [&] { return Td0Compressed(true, Bytes((17 << 20), 0)); },
       {{"expansion_too_large", -1, {"16,777,216"}}, {"end_missing", -1, {"expanded stream"}}},
       {},
       nullptr,
       2},
      {"TD0 whose repeated words expand past 16 MiB",
       nullptr,
       // Five tracks of 254 sectors.
       [&] { return Td0OfRepeatedWords(5, 254); },
       {{"expansion_too_large", 4, {"16,777,216"}}},
       {},
       nullptr,
       2},
      {"TD0 whose repeated words fill 16 MiB exactly, then one sector more",
       nullptr,
       // Eight tracks of 128 sectors hold 16 MiB; the ninth's first is past it.
       [&] { return Td0OfRepeatedWords(9, 128); },
       {{"expansion_too_large", 8, {"16,777,216"}}},
       {},
       nullptr,
       2},
      // HFE.
      {"HFE v1, write protected",
       nullptr,
       [&] {
         HfeOptions options;
         options.write_protected = true;
         return *ToHfe(disk, options);
       },
       {},
       {},
       [](const Json& report) {
         EXPECT_EQ(report["format_label"].string(), "HFE v1");
         const Json& fields = report["disks"][0];
         EXPECT_EQ(fields["write_protect"].integer(), 0x10);
         EXPECT_EQ(fields["hfe_revision"].integer(), 0);
         // The cylinders are the header's count, 77 for 154 tracks, and the fields below it are
         // given as the header states them, without regard to what the cells hold.
         EXPECT_EQ(fields["hfe_cylinders"].integer(), 77);
         EXPECT_EQ(fields["hfe_sides"].integer(), 2);
         EXPECT_EQ(fields["hfe_encoding"].integer(), 0);
         EXPECT_EQ(fields["hfe_bit_rate"].integer(), 500);
         EXPECT_EQ(fields["hfe_rpm"].integer(), 360);
         EXPECT_EQ(fields["hfe_interface_mode"].integer(), 1);
         AllWhole(report);
       },
       0},
      {"HFE v3",
       nullptr,
       [&] { return *ToHfe(disk, {3}); },
       {},
       {},
       [](const Json& report) {
         EXPECT_EQ(report["format_label"].string(), "HFE v3");
         EXPECT_EQ(report["disks"][0]["write_protect"].integer(), 0);
         AllWhole(report);
       },
       0},
      {"HFE forced, its signature lost",
       "hfe",
       [&] { return edited(hfe, [](Bytes& b) { b[0] = 'X'; }); },
       {{"signature_missing", -1, {"HXCPICFE", "version 1"}}},
       {},
       [](const Json& report) {
         // Read as version 1, and named so.
         EXPECT_EQ(report["format_label"].string(), "HFE v1");
         AllWhole(report);
       },
       0},
      {"HFE of 3 sides, forced",
       "hfe",
       [&] { return edited(hfe, [](Bytes& b) { b[10] = 3; }); },
       {{"sides_unknown", -1, {"3"}}},
       {},
       AllWhole,
       0},
      {"HFE of 83 cylinders, the last six past the file",
       nullptr,
       [&] { return edited(hfe, [](Bytes& b) { b[9] = 83; }); },
       {{"tracks_not_read", -1, {"82 cylinders", "163"}},
        {"track_beyond_file", 154, {"33,553,920"}, 163}},
       {},
       AllWhole,
       0},
      {"HFE cut inside its track table, forced",
       "hfe",
       [&] { return Truncated(hfe, 600); },
       {{"table_cut_short", -1, {"cylinder 22"}}, {"track_beyond_file", 0, {}, 43}},
       {},
       [](const Json& report) { EXPECT_EQ(report["disks"][0]["tracks"].size(), 0u); },
       2},
      {"HFE cut inside cylinder 32's cells",
       nullptr,
       [&] { return Truncated(hfe, HfeCylinder(hfe, 32) + 26000); },
       // 50 blocks and 400 bytes: of the last, side 0's half, and 144 of side 1's.
       {{"cells_cut_short", 64, {"13,056 of their 20,736 bytes"}},
        {"cells_cut_short", 65, {"12,944 of their 20,736 bytes"}},
        {"field_cut_short", 64, {"1 record"}},
        {"field_cut_short", 65, {}},
        {"track_beyond_file", 66, {}, 153}},
       {{3, "whole", {}}},
       [](const Json& report) {
         // 26,000 bytes are 50 whole blocks, then 256 bytes of side 0 and 144 of side 1. So side 0
         // has 51 * 256 = 13,056 bytes and side 1 has 50 * 256 + 144 = 12,944, the two numbers
         // that the notes must name.
         ASSERT_NE(TrackOf(report, 64), nullptr);
         const Json& sectors = (*TrackOf(report, 64))["sectors"];
         ASSERT_EQ(sectors.size(), 6u);
         // The sixth sector is the one the cut runs through. It stays in the list with its full
         // size of 1,024 and a status that marks its data as bad, rather than being dropped.
         EXPECT_EQ(sectors[5]["status"].integer(), 0xb0);
         EXPECT_EQ(sectors[5]["data_size"].integer(), 1024);
       },
       2},
      {"HFE whose cylinder 32 ends inside R 2's data",
       nullptr,
       [&] {
         HfeOptions options;
         // The cells themselves end early here, in a file that is complete. So the cut shows as a
         // field that runs past the track's end, and no note says that cells are missing from the
         // file.
         options.cut_cylinder = 32;
         return *ToHfe(disk, options);
       },
       {{"field_cut_short", 64, {"1 record", "track's start"}}, {"field_cut_short", 65, {}}},
       {{3, "whole", {}}, {4, "missing", {"track 64"}}},
       [](const Json& report) {
         // Both sides are cut alike: R 1 is good and R 2, the last ID before the end, has its data
         // marked bad. The item that starts at R 3 of track 64 then finds no record at all.
         for (int track : {64, 65}) {
           ASSERT_NE(TrackOf(report, track), nullptr);
           const Json& sectors = (*TrackOf(report, track))["sectors"];
           ASSERT_EQ(sectors.size(), 2u);
           EXPECT_EQ(sectors[0]["status"].integer(), 0);
           EXPECT_EQ(sectors[1]["status"].integer(), 0xb0);
         }
       },
       2},
      {"HFE whose cylinder 32's IDs state N 6, their fields overlapping",
       nullptr,
       [&] {
         HfeOptions options;
         // The IDs claim 8,192 bytes a sector where 1,024 are stored, so the field of one ID runs
         // over the sectors that follow it. Reading them all would take the same cells again and
         // again.
         options.overstated_cylinder = 32;
         return *ToHfe(disk, options);
       },
       {{"decoding_stopped", 64, {"twice"}}, {"decoding_stopped", 65, {}}},
       {},
       [](const Json& report) {
         // 8,194 bytes of cells each: two fit twice a revolution's cells.
         const Json& sectors = (*TrackOf(report, 64))["sectors"];
         // With its CRC a field is 8,194 bytes. A revolution is 10,368 bytes and twice that
         // 20,736, so two fields take 16,388 and a third would reach 24,582.
         ASSERT_EQ(sectors.size(), 2u);
         EXPECT_EQ(sectors[0]["data_size"].integer(), 8192);
         EXPECT_EQ(sectors[1]["status"].integer(), 0xb0);
       },
       2},
      {"HFE whose cylinder 32's IDs state N 7, longer than a revolution",
       nullptr,
       [&] {
         HfeOptions options;
         options.overstated_cylinder = 32;
         // N 7 is 16,384 bytes, more than the 10,368 that a whole revolution holds, so here no
         // field can be read even once and none counts towards the bound of the trap before.
         options.overstated_n = 7;
         return *ToHfe(disk, options);
       },
       {{"field_cut_short", 64, {"8 records"}},
        {"field_cut_short", 65, {}},
        {"data_size_not_nominal", 64, {}},
        {"data_size_not_nominal", 65, {}}},
       {},
       [](const Json& report) {
         const Json& sectors = (*TrackOf(report, 64))["sectors"];
         // The eight IDs stay in the list with no data and a status that says so, where the trap
         // of N 6 stops after two.
         ASSERT_EQ(sectors.size(), 8u);
         EXPECT_EQ(sectors[0]["status"].integer(), 0xf0);
         EXPECT_EQ(sectors[0]["data_size"].integer(), 0);
       },
       2},
      {"HFE cylinder 40 of no cells, its length 0",
       nullptr,
       [&] { return edited(hfe, [](Bytes& b) { PutLe16(b, 512 + 4 * 40 + 2, 0); }); },
       {{"no_address_marks", 80, {}}, {"no_address_marks", 81, {}}},
       {},
       AllWhole,
       0},
      {"HFE cylinder 40 of a byte a side",
       nullptr,
       [&] { return edited(hfe, [](Bytes& b) { PutLe16(b, 512 + 4 * 40 + 2, 2); }); },
       {{"no_address_marks", 80, {}}, {"no_address_marks", 81, {}}},
       {},
       AllWhole,
       0},
      {"HFE cut where cylinder 33's cells start",
       nullptr,
       [&] { return Truncated(hfe, HfeCylinder(hfe, 33)); },
       {{"track_beyond_file", 66, {}, 153}},
       {{9, "missing", {}}},
       nullptr,
       2},
      {"HFE of one side",
       nullptr,
       [&] { return edited(hfe, [](Bytes& b) { b[10] = 1; }); },
       {},
       {{2, "missing", {}}},
       [](const Json& report) {
         // The indexes still count two sides a cylinder, so the 77 tracks are the even ones up to
         // 152. Track 63 is cylinder 31's side 1, and the item that starts there is missing.
         EXPECT_EQ(report["disks"][0]["tracks"].size(), 77u);
         EXPECT_EQ(TrackOf(report, 63), nullptr);
       },
       2},
      {"HFE whose every track's cells start 100 cells before an ID mark's syncs",
       nullptr,
       [&] {
         HfeOptions options;
         // 2,528 - 100 = 2,428 cells, which falls inside the 192 cells of zero bytes right before
         // the first ID's mark. The sync is then split between the end of the cells and their
         // start, and the ID after it must be found once: a count of 9 would mean that it was
         // taken again on going round.
         options.rotated_cells = 16 * (80 + 12 + 4 + 50 + 12) - 100;
         return *ToHfe(disk, options);
       },
       {},
       {},
       [](const Json& report) {
         AllWhole(report);
         ASSERT_NE(TrackOf(report, 64), nullptr);
         EXPECT_EQ((*TrackOf(report, 64))["sectors"].size(), 8u);
       },
       0},
      {"HFE whose cylinder 32's IDs state N 9",
       nullptr,
       [&] {
         HfeOptions options;
         options.overstated_cylinder = 32;
         // An N above 8 has no data size that the reader would take, so the records come without
         // data and nothing is tried against the length of the track.
         options.overstated_n = 9;
         return *ToHfe(disk, options);
       },
       {{"data_size_not_nominal", 64, {}}, {"data_size_not_nominal", 65, {}}},
       {},
       [](const Json& report) {
         const Json& sectors = (*TrackOf(report, 64))["sectors"];
         ASSERT_EQ(sectors.size(), 8u);
         EXPECT_EQ(sectors[0]["status"].integer(), 0xf0);
         EXPECT_EQ(sectors[0]["data_size"].integer(), 0);
       },
       2},
      {"HFE track 80 of no mark",
       nullptr,
       [&] {
         return edited(hfe, [](Bytes& b) {
           // The place is read from the image's own table, as the cells of a cylinder do not start
           // at a fixed offset.
           const std::size_t at = HfeCylinder(b, 40);
           for (std::size_t block = 0; block < 81; ++block) {
             // The first 256 bytes of a block are side 0's, and 81 blocks hold its 20,736 bytes.
             // Side 1 is left alone, so track 80 is noted and track 81 is not.
             std::fill_n(b.begin() + static_cast<std::ptrdiff_t>(at + block * 512), 256, 0x55);
           }
         });
       },
       {{"no_address_marks", 80, {"no ID address mark"}}},
       {},
       AllWhole,
       0},
      // NFD, both revisions.
      {"NFD write protected",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { b[kNfdWriteProtect] = 1; }); },
       {},
       {},
       [](const Json& report) {
         EXPECT_EQ(report["format"].string(), "nfd-r0");
         // The file's 1 is reported as 0x10, the value that a write-protected disk has in the
         // reports of the other formats too.
         EXPECT_EQ(report["disks"][0]["write_protect"].integer(), 0x10);
       },
       0},
      {"NFD revision 0 with a sector of N 9",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { b[NfdR0Entry(100, 7) + 3] = 9; }); },
       // Its 65,536 bytes still take their room.
       {{"size_code_too_large", 100, {"1 record", "N above 8"}},
        {"file_short", -1, {"1,329,664", "1,394,176"}},
        {"data_past_file", 146, {"7 records"}, 153}},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 100), nullptr);
         // The record of N 9 is left out, which leaves seven. Its 65,536 bytes in place of 1,024
         // push what follows back by 64,512 bytes, or 63 sectors: seven of track 146 and the eight
         // of each of the tracks 147 to 153 fall past the file's end. The items' tracks lie before
         // it and stay whole.
         EXPECT_EQ((*TrackOf(report, 100))["sectors"].size(), 7u);
         AllWhole(report);
       },
       0},
      {"NFD revision 1 cut inside its header",
       nullptr,
       [&] { return Truncated(nfd1, 0x200); },
       // The header's table of track offsets ends at 0x3b0; those it still
       // holds point past the file's end.
       {{"header_cut_short", -1, {}},
        {"header_size_past_file", -1, {}},
        {"table_past_file", 0, {}, 55}},
       {},
       nullptr,
       2},
      {"NFD revision 0 cut inside its table",
       nullptr,
       [&] { return Truncated(nfd0, 0x120 + 416 * 5 + 20); },
       // The table's end is where the data would start.
       {{"table_cut_short", -1, {"track 5"}},
        {"header_size_past_file", -1, {"68,096"}},
        {"data_past_file", 0, {"8 records"}, 5}},
       {{0, "missing", {"track 2"}}},
       [](const Json& report) {
         // Tracks 0-4 are read whole, track 5 as far as its entries go.
         EXPECT_EQ(report["disks"][0]["tracks"].size(), 6u);
         ASSERT_NE(TrackOf(report, 4), nullptr);
         EXPECT_EQ((*TrackOf(report, 4))["sectors"].size(), 8u);
         ASSERT_NE(TrackOf(report, 5), nullptr);
         // A track's entries take 26 * 16 = 416 bytes. The file ends 20 bytes into track 5's,
         // which is one whole entry and four bytes of the next.
         EXPECT_EQ((*TrackOf(report, 5))["sectors"].size(), 1u);
         EXPECT_EQ(report["whole"].integer(), 0);
       },
       2},
      {"NFD revision 0 cut inside its data",
       nullptr,
       [&] { return Truncated(nfd0, kNfdR0HeaderEnd + 64 * 8192 + 1524); },
       {{"file_short", -1, {"593,908", "1,329,664"}},
        {"data_past_file", 64, {"7 records"}},
        {"data_past_file", 65, {"8 records"}, 153}},
       {{3, "partial", {"R 2", "track 64", "500 bytes", "1,524"}},
        {4, "missing", {"R 3", "track 64", "0 bytes"}}},
       nullptr,
       2},
      {"NFD header size past the file",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x7fffffff); }); },
       {{"header_size_past_file", -1, {"2,147,483,647"}},
        {"data_past_file", 0, {"8 records"}, 153}},
       {},
       nullptr,
       2},
      {"NFD revision 0 header size inside its table",
       nullptr,
       [&] { return edited(nfd0, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x200); }); },
       {{"header_size_in_header", -1, {"512", "68,096"}}, {"bytes_after_data", -1, {"67,584"}}},
       {},
       nullptr,
       0},
      {"NFD revision 1 header size inside its header",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, kNfdHeaderSize, 0x100); }); },
       // The data is read from there: what it ends with belongs to no sector.
       {{"header_size_in_header", -1, {"256", "960"}}, {"bytes_after_data", -1, {"22,880"}}},
       {},
       nullptr,
       0},
      {"NFD revision 1 sector count above its table's room",
       nullptr,
       [&] { return edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table(2), 9); }); },
       {{"table_over_room", 2, {"9 sectors", "0 extra", "8 fit", "track 3"}}},
       {},
       AllWhole,
       0},
      {"NFD revision 1 last table's count above the room before the data",
       nullptr,
       [&] { return edited(nfd1, [&](Bytes& b) { PutLe16(b, r1_table(153) + 2, 3); }); },
       {{"table_over_room", 153, {"8 sectors", "3 extra", "11 entries", "8 fit", "data"}}},
       {},
       AllWhole,
       0},
      {"NFD revision 1 table past the end of the file",
       nullptr,
       [&] {
         // 0x7ffffff0 is 2,147,483,632, far past the file but still positive as a signed 32-bit
         // number, so the note gives it as it is stored.
         return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(153), 0x7ffffff0); });
       },
       // Past the file is past where the data starts too, and the track's
       // data is no sector's.
       {{"table_past_file", 153, {"2,147,483,632"}},
        {"table_in_data", 153, {"2,147,483,632"}},
        {"bytes_after_data", -1, {"8,192"}}},
       {},
       AllWhole,
       0},
      {"NFD revision 1 table inside the header",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(150), 0x3b0); }); },
       {{"table_in_header", 150, {"944", "960"}}, {"bytes_after_data", -1, {"8,192"}}},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 150), nullptr);
         // The table is read where the offset says, inside the header, and finds a count of 0
         // there. So the track is stored but has no sectors, unlike one of offset 0, which is not
         // in the list.
         EXPECT_EQ((*TrackOf(report, 150))["sectors"].size(), 0u);
       },
       0},
      {"NFD revision 1 table in the sector data",
       nullptr,
       [&] {
         return edited(nfd1, [&](Bytes& b) {
           // The image is 1,284,704 bytes, so the offset is 1,284,688. The data starts at 960 +
           // 154 * (16 + 8 * 16) = 23,136, since a table is a 16-byte head and eight entries. A
           // head fits into the last 16 bytes, an entry after it does not.
           PutLe32(b, NfdR1TrackOffset(153), static_cast<std::int32_t>(b.size() - 16));
         });
       },
       // The 16 bytes left there take its count for more entries than fit,
       // and the track's data is no sector's.
       {{"table_in_data", 153, {"1,284,688", "23,136"}},
        {"table_over_room", 153, {"0 fit"}},
        {"bytes_after_data", -1, {"8,192"}}},
       {},
       AllWhole,
       0},
      {"NFD revision 1 table shared by two tracks",
       nullptr,
       [&] {
         return edited(nfd1, [&](Bytes& b) {
           // Track 3 now reads track 2's entries, whose IDs are of head 0, so its eight records do
           // not match the track. Its own table is no longer pointed at, and its 8,192 bytes are
           // counted as belonging to no sector.
           PutLe32(b, NfdR1TrackOffset(3), static_cast<std::int32_t>(r1_table(2)));
         });
       },
       {{"table_shared", 3, {"track 2"}},
        {"id_not_of_track", 3, {"8 records", "(1, 1)"}},
        {"bytes_after_data", -1, {"8,192"}}},
       {},
       nullptr,
       0},
      {"NFD revision 1 track of offset 0",
       nullptr,
       [&] { return edited(nfd1, [](Bytes& b) { PutLe32(b, NfdR1TrackOffset(64), 0); }); },
       {{"bytes_after_data", -1, {"8,192"}}},
       {{3, "missing", {"C 32 H 0 R 1 N 3", "track 64", "not stored"}}},
       [](const Json& report) { EXPECT_EQ(report["disks"][0]["tracks"].size(), 153u); },
       2},
      {"NFD revision 0 whose first sector was read in 2HD mode, the rest in 2DD",
       nullptr,
       [] {
         // The sample's tracks hold few enough bytes for a 2DD disk: only the
         // PDA of the first sector, R 1 of track 2, makes it 2HD.
         Bytes bytes = *ToNfdR0(SampleDisk());
         for (int track = 2; track < 163; ++track) {
           // Starts at entry 1 for track 2 and at 0 for the later tracks, so the first sector
           // keeps its 0x90. The PDA is byte 10 of an entry; unused entries, marked 0xff, are
           // passed over.
           for (int e = track == 2 ? 1 : 0; e < 26; ++e) {
             if (bytes[NfdR0Entry(track, e)] != 0xff) bytes[NfdR0Entry(track, e) + 10] = 0x10;
           }
         }
         return bytes;
       },
       {},
       {},
       [](const Json& report) {
         // The disk's PDA is that of its first sector, and 0x90 makes it 2HD, which is media type
         // 0x20. Taking the last one, or the most frequent, would give 0x10.
         EXPECT_EQ(report["disks"][0]["nfd_pda"].integer(), 0x90);
         EXPECT_EQ(report["disks"][0]["media_type"].integer(), 0x20);
         AllWhole(report);
       },
       0},
      {"NFD revision 1 whose first sector was read in 2HD mode, the rest in 2DD",
       nullptr,
       [] {
         Bytes bytes = *ToNfdR1(SampleDisk());
         for (int track = 2; track < 164; ++track) {
           const auto table = static_cast<std::size_t>(GetLe32(bytes, NfdR1TrackOffset(track)));
           // An offset of 0 means that the track is not stored. Going on would take the start of
           // the file for a table and write into the header.
           if (table == 0) continue;
           for (int e = track == 2 ? 1 : 0; e < bytes[table]; ++e) {
             // An entry comes after the table's 16-byte head, and its PDA is byte 11 here, one
             // further on than in revision 0, behind the retry count.
             bytes[table + 16 + 16 * static_cast<std::size_t>(e) + 11] = 0x10;
           }
         }
         return bytes;
       },
       {},
       {},
       [](const Json& report) {
         EXPECT_EQ(report["disks"][0]["nfd_pda"].integer(), 0x90);
         EXPECT_EQ(report["disks"][0]["media_type"].integer(), 0x20);
         AllWhole(report);
       },
       0},
      // FDD.
      {"FDD data offset past the end of the file",
       nullptr,
       [&] {
         return edited(fdd, [](Bytes& b) {
           // R 2's data starts far past the file, while R 3 has its first 10 bytes in it. Both
           // count as past the file, hence two records in one note, and the item gets nothing at
           // all from R 2.
           PutLe32(b, FddEntry(64, 1) + 8, 0x7ffffff0);
           PutLe32(b, FddEntry(64, 2) + 8, static_cast<std::int32_t>(b.size() - 10));
         });
       },
       {{"data_past_file", 64, {"2 records"}}},
       {{3, "partial", {"R 2", "track 64", "0 bytes", "1,024"}}},
       nullptr,
       2},
      {"FDD data offset inside the header",
       nullptr,
       [&] { return edited(fdd, [](Bytes& b) { PutLe32(b, FddEntry(10, 0) + 8, 0x100); }); },
       {{"data_in_header", 10, {"1 record", "50,172"}}},
       {},
       nullptr,
       0},
      {"FDD sector of N 9",
       nullptr,
       [&] { return edited(fdd, [](Bytes& b) { b[FddEntry(64, 0) + 3] = 9; }); },
       {{"size_code_too_large", 64, {"1 record", "N above 8"}}},
       {{3, "missing", {"C 32 H 0 R 1 N 3", "track 64", "R 1"}}},
       nullptr,
       2},
      {"FDD cut inside its table",
       nullptr,
       [&] { return Truncated(fdd, FddEntry(7, 3) + 5); },
       {{"table_cut_short", -1, {"track 7"}}, {"data_past_file", 0, {"8 records"}, 7}},
       {},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 7), nullptr);
         // The file ends five bytes into entry 3, which takes 12, so entries 0 to 2 are whole and
         // the part of an entry gives no sector.
         EXPECT_EQ((*TrackOf(report, 7))["sectors"].size(), 3u);
       },
       2},
      // DIP.
      {"DIP forced, cut short, its mark lost",
       "dip",
       [&] {
         // 256 bytes of header, 64 whole tracks and 1,524 bytes: 526,068 in all. Track 64 then has
         // R 1 whole and 500 bytes of R 2, and the item's 2,048 bytes stop at 1,524.
         Bytes bytes = Truncated(*ToDip(disk), 256 + 64 * 8192 + 1524);
         // One wrong byte of the eight-byte mark is enough to lose it. The format has to be forced
         // then, and the note names the mark that was expected.
         bytes[3] = 0;
         return bytes;
       },
       {{"signature_missing", -1, {"01 08 00 13 41 00 01 00"}},
        {"file_short", -1, {"526,068", "1,261,824"}},
        {"data_past_file", 64, {"1 record"}}},
       {{3, "partial", {"R 2", "track 64", "500 bytes", "1,524"}}},
       nullptr,
       2},
      // IMD.
      {"IMD forced, its mark lost",
       "imd",
       [&] {
         Bytes bytes = *ToImd(disk);
         // The rest of the text is left, so the 0x1a is still found and the track records are read
         // as usual.
         bytes[0] = 'X';
         return bytes;
       },
       {{"signature_missing", -1, {"IMD "}}},
       {},
       AllWhole,
       0},
      {"IMD forced, cut inside its first track record's head",
       "imd",
       [&] {
         // A track record's head is five bytes before its sector numbers, and this one ends after
         // four, so not even the sector size is known.
         return Joined(*ToImd(Disk{}), {3, 0, 0, 8});
       },
       {{"track_cut_short", -1, {"header", "50"}}},
       {},
       [](const Json& report) { EXPECT_EQ(report["disks"][0]["tracks"].size(), 0u); },
       2},
      {"IMD cut inside its sector data",
       nullptr,
       [&] {
         // Track 64's first record, of normal data, ends 500 bytes in.
         Disk before = Full2hdDisk();
         before.tracks.erase(before.tracks.lower_bound(64), before.tracks.end());
         // The 1 is the type of a sector record whose bytes follow in full; of its 1,024 bytes 500
         // are there. The track's head was whole, so track 64 is in the list, with no sector.
         return Joined(Joined(*ToImd(before), kImdTrack64Head), Joined({1}, Bytes(500, 1)));
       },
       {{"track_cut_short", -1, {"sector data"}}},
       {{3, "missing", {"track 64"}}},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 64), nullptr);
         EXPECT_EQ((*TrackOf(report, 64))["sectors"].size(), 0u);
       },
       2},
      {"IMD sector record of type 9",
       nullptr,
       [&] {
         // The length of a record follows from its type, so after an unknown one the reader cannot
         // tell where the next starts. The item's sector on track 64 is missing, though the file
         // holds more.
         return ImdWithTrack64(Joined(kImdTrack64Head, {9, 0, 0, 0}));
       },
       {{"record_type_unknown", 64, {"0x09"}}},
       {{3, "missing", {"track 64"}}},
       nullptr,
       2},
      {"IMD sector record of type 9 on a track of head 2, which no track index holds",
       nullptr,
       [&] {
         // The same record on a head with no track index: the note of the type has no track to
         // name, so it is expected as one of the disk, with -1.
         return ImdWithTrack64(Joined({3, 32, 2, 8, 3, 1, 2, 3, 4, 5, 6, 7, 8}, {9, 0, 0, 0}));
       },
       {{"tracks_not_read", -1, {"head above 1"}}, {"record_type_unknown", -1, {"0x09"}}},
       {{3, "missing", {"track 64"}}},
       nullptr,
       2},
      {"IMD track of mode 7",
       nullptr,
       [&] { return ImdWithTrack64(Track64Edited([](Bytes& b) { b[0] = 7; })); },
       {{"unknown_mode", 64, {"0x07"}}},
       {},
       AllWhole,
       0},
      {"IMD track of head 2",
       nullptr,
       [&] { return ImdWithTrack64(Track64Edited([](Bytes& b) { b[2] = 2; })); },
       {{"tracks_not_read", -1, {"head above 1"}}},
       {{3, "missing", {"track 64"}}},
       nullptr,
       2},
      {"IMD track of cylinder 82",
       nullptr,
       [&] { return ImdWithTrack64(Track64Edited([](Bytes& b) { b[1] = 82; })); },
       {{"tracks_not_read", -1, {"163"}}},
       {{3, "missing", {"track 64"}}},
       nullptr,
       2},
      {"IMD track of N 9 before track 64's",
       nullptr,
       [&] {
         // One sector, R 1, of N 9, stored as type 2 with a single byte to repeat. It takes two
         // bytes in the file whatever its size, so the good record that follows is still found and
         // the items on track 64 stay whole.
         return ImdWithTrack64(Joined({3, 32, 0, 1, 9, 1, 2, 0xe5}, ImdTracks(64, 65)));
       },
       {{"size_code_too_large", 64, {"1 record", "N above 8"}}},
       {},
       AllWhole,
       0},
      {"IMD track 64's record twice, the first of other bytes",
       nullptr,
       [&] {
         Bytes first = kImdTrack64Head;
         // Type 2 stores one byte for a whole sector. The bytes differ from those of the second
         // record, so the two can be told apart by what is read.
         for (int r = 0; r < 8; ++r) first.insert(first.end(), {2, 0x55});
         return ImdWithTrack64(Joined(first, ImdTracks(64, 65)));
       },
       {{"duplicate_id", 64, {"8 records"}}},
       {{2, "whole", {}}},
       [](const Json& report) {
         ASSERT_NE(TrackOf(report, 64), nullptr);
         // Both records go into the track, eight sectors each, and the second eight are noted
         // because their IDs are there already.
         EXPECT_EQ((*TrackOf(report, 64))["sectors"].size(), 16u);
       },
       0},
      // DIM.
      {"DIM of 2HS media",
       nullptr,
       [&] { return edited(dim, [](Bytes& b) { b[0] = 0x01; }); },
       {{"unsupported_media", -1, {"0x01"}}},
       {},
       [](const Json& report) {
         // With a media byte that is not supported the layout is unknown, so no track is read at
         // all, rather than read with the sizes of another layout.
         EXPECT_EQ(report["disks"][0]["tracks"].size(), 0u);
         EXPECT_EQ(report["whole"].integer(), 0);
       },
       2},
      {"DIM of an unknown media",
       nullptr,
       [&] { return edited(dim, [](Bytes& b) { b[0] = 0xa5; }); },
       {{"unsupported_media", -1, {"0xa5"}}},
       {},
       [](const Json& report) { EXPECT_EQ(report["whole"].integer(), 0); },
       2},
      {"DIM cut short",
       nullptr,
       [&] { return Truncated(dim, 256 + 64 * 8192 + 1524); },
       {{"file_short", -1, {"525,812", "154 tracks", "1,261,568"}},
        {"data_past_file", 64, {"1 record"}}},
       {{3, "partial", {"R 2", "track 64", "500 bytes", "1,524"}}},
       nullptr,
       2},
      {"DIM with bytes after its flagged tracks",
       nullptr,
       [&] {
         Bytes bytes = *ToDim(ItemTracksOnly());
         // The 100 bytes are far too few to be another track, so the file still has to be told as
         // a DIM of seven stored tracks.
         bytes.resize(bytes.size() + 100);
         return bytes;
       },
       {{"bytes_after_data", -1, {"100", "7 tracks", "57,344"}}},
       {},
       AllWhole,
       0},
      {"DIM of one track flagged stored and bytes after it",
       nullptr,
       [] {
         Disk one = Full2hdDisk();
         // The right side is copied from the old map before the map is replaced, so the disk may
         // be given a part of itself.
         one.tracks = {{2, one.tracks.at(2)}};
         Bytes bytes = *ToDim(one);
         bytes.resize(bytes.size() + 100);
         return bytes;
       },
       {{"bytes_after_data", -1, {"100", "(the 1 track marked stored takes 8,192)"}}},
       {{0, "whole", {}}, {1, "missing", {"track 6 is not stored"}}},
       nullptr,
       2},
      // FDI.
      {"FDI cut short",
       nullptr,
       [&] { return Truncated(fdi, 4096 + 64 * 8192 + 1524); },
       {{"file_short", -1, {"529,908", "1,265,664"}}, {"data_past_file", 64, {"1 record"}}},
       {},
       nullptr,
       2},
      {"FDI with bytes after its data",
       nullptr,
       [&] { return edited(fdi, [](Bytes& b) { b.resize(b.size() + 7); }); },
       {{"bytes_after_data", -1, {"7"}}},
       {},
       AllWhole,
       0},
      {"FDI forced, its data size and first field wrong",
       "fdi",
       [&] {
         return edited(fdi, [](Bytes& b) {
           // Word 0 is the first field, 0 in a sound image, and the word at 12 is the data size.
           // Neither is needed to find the sectors, so the items are whole although both are
           // noted.
           PutLe32(b, 0, 5);
           PutLe32(b, 12, 1000);
         });
       },
       {{"first_field_not_zero", -1, {"5"}}, {"data_size_disagrees", -1, {"1,000", "1,261,568"}}},
       {},
       AllWhole,
       0},
      {"FDI forced, its header size past the file",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 8, 0x7fffffff); }); },
       {{"header_size_past_file", -1, {"2,147,483,647"}}},
       {},
       [](const Json& report) { EXPECT_EQ(report["disks"][0]["tracks"].size(), 0u); },
       2},
      {"FDI forced, its header size inside its fields",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 8, 16); }); },
       {{"header_size_in_header", -1, {"16", "32"}}, {"bytes_after_data", -1, {"4,080"}}},
       {},
       nullptr,
       0},
      {"FDI of three heads",
       nullptr,
       ThreeHeadFdi,
       {{"heads_not_read", -1, {"3 heads"}}},
       {},
       [](const Json& report) {
         // The two heads that are read of each of the 40 cylinders. The third is named in the note
         // and is not in the list.
         EXPECT_EQ(report["disks"][0]["tracks"].size(), 80u);
         ASSERT_NE(TrackOf(report, 79), nullptr);
         EXPECT_EQ((*TrackOf(report, 79))["sectors"].size(), 8u);
       },
       0},
      {"FDI forced, of more cylinders than a disk has",
       "fdi",
       [&] { return edited(fdi, [](Bytes& b) { PutLe32(b, 28, -1); }); },
       {{"tracks_not_read", -1, {"163"}},
        {"data_size_disagrees", -1, {"1,261,568", "70,368,744,161,280"}},
        {"file_short", -1, {"1,265,664", "70,368,744,165,376"}}},
       {},
       AllWhole,
       0},
  };
  TempDir dir;
  for (const Trap& trap : traps) {
    SCOPED_TRACE(trap.what);
    // The image is built here, one at a time, and written over the one before it.
    const RunResult result = ListJson(dir, trap.image(), trap.format);
    EXPECT_EQ(result.status, trap.status);
    EXPECT_EQ(result.err, "");
    std::string error;
    const std::optional<Json> parsed = Json::Parse(result.out, &error);
    // A report that does not parse ends the test, as the checks below would have nothing to look
    // at; the parser's message goes into the failure.
    ASSERT_TRUE(parsed.has_value()) << error;
    const Json& report = *parsed;
    const Json& anomalies = report["disks"][0]["anomalies"];
    // Nothing is noted but what the trap expects.
    std::vector<std::string> noted, expected;
    for (const Json& anomaly : anomalies.array()) {
      // A note without a `track` is one of the disk and counts as -1, the same value that Noted
      // uses for it.
      const int track = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
      noted.push_back(anomaly["kind"].string() + " " + std::to_string(track));
    }
    for (const Noted& note : trap.notes) {
      // `through` is -1 unless it is given, so the larger of the two is the track itself and the
      // loop runs once. {"data_past_file", 146, ..., 153} stands for eight notes, one a track.
      for (int track = note.track; track <= std::max(note.track, note.through); ++track) {
        expected.push_back(std::string(note.kind) + " " + std::to_string(track));
      }
    }
    // Sorted on both sides, so the order of the notes is not checked here, but how many there are
    // of a kind and track is: a note given twice fails.
    std::sort(noted.begin(), noted.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(noted, expected);
    // The faults in the table belong to the disk, and none may be given as one of the image
    // besides.
    EXPECT_EQ(report["anomalies"].size(), 0u) << "of the image";
    for (const Noted& note : trap.notes) {
      SCOPED_TRACE(note.kind);
      const Json* found = nullptr;
      for (const Json& anomaly : anomalies.array()) {
        const int track = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
        // Looks for the first track of a range, whose note is the one that has to name the facts.
        // The kinds and tracks are compared above in full.
        if (anomaly["kind"].string() == note.kind && track == note.track) found = &anomaly;
      }
      ASSERT_NE(found, nullptr) << result.out.substr(0, 4000);
      for (const std::string& fact : note.facts) {
        // The facts are numbers and names that must be somewhere in the text, so the wording
        // around them may change without breaking the table.
        EXPECT_NE((*found)["text"].string().find(fact), std::string::npos)
            << fact << " in " << (*found)["text"].string();
      }
    }
    for (const ItemIs& item : trap.items) {
      const Json& entry = report["items"][item.index];
      SCOPED_TRACE(entry["name"].string());
      EXPECT_EQ(entry["state"].string(), item.state);
      for (const std::string& fact : item.facts) {
        EXPECT_NE(entry["reason"].string().find(fact), std::string::npos)
            << fact << " in " << entry["reason"].string();
      }
    }
    if (trap.more) trap.more(report);
  }
}

// Edges of the decoders that a fault moved by one place would cross: the
// PDA's byte, a DIM longer than its tracks, a file that ends where a header
// or a sector ends, NFD tables at the edges of their room.
constexpr std::size_t kFdiHeaderSize = 4096;
// Eight sectors of N 3, or 8,192 bytes. 154 of these tracks are 1,261,568.
constexpr std::size_t k2hdTrackBytes = 8 * 1024;
constexpr std::size_t kDimHeaderSize = 256;

// Images go into one folder and the tool runs in another, so what it cuts does not get mixed up
// with the images, and a cut file of the same name as an image cannot write over it.
class DecoderEdgesTest : public ::testing::Test {
 protected:
  std::string Write(const std::string& name, const Bytes& bytes) {
    return images_.Write(name, bytes).string();
  }
  RunResult Run(const std::vector<std::string>& args) { return RunTool(work_.path(), args); }
  // The name has to be qualified: without it the member would hide the free function and the call
  // would look for itself with two arguments.
  Json ListJson(const std::string& image) { return testing_d88::ListJson(work_.path(), image); }

  TempDir images_;
  TempDir work_;
};

TEST_F(DecoderEdgesTest, ADecodedDiskIsTheWholeFileWithItsFormatsOwnFields) {
  // An FDI that ends 500 bytes into track 2's R 3.
  const Bytes fdi = *ToFdi(FourTracks());
  const std::string image = Write("disk.fdi", Truncated(fdi, 4096 + 2 * 8192 + 2 * 1024 + 500));
  const RunResult text = Run({"-l", image});
  // 144 is the 0x90 of the FDI's second field, in decimal.
  EXPECT_NE(LineStarting(text.out, "  fdi media: ").find("144"), std::string::npos) << text.out;
  // The size field belongs to another format's header. A decoded disk has none, and its line must
  // not be printed with a made-up value.
  EXPECT_EQ(LineStarting(text.out, "  size field:"), "") << text.out;
  const std::vector<std::string> kinds = Kinds(ListJson(image)["disks"][0]["anomalies"]);
  // The sector that is cut short must be told as lying past the file, in terms of the file and not
  // of a walk through a disk's records.
  EXPECT_TRUE(Holds(kinds, "data_past_file"));
  EXPECT_FALSE(Holds(kinds, "walk_past_disk"));
}

TEST_F(DecoderEdgesTest, NfdRevision1TakesThePdaFromItsOwnByte) {
  // The sample's tracks hold 5,120 bytes each, few enough for a 2DD disk:
  // only the PDA of 0x90 makes the disk 2HD. The retry count before it is 0.
  const Bytes bytes = *ToNfdR1(SampleDisk());
  // Track 2's table offset, and past the table's 16-byte head its first entry. The two checks that
  // follow make sure that a reader one byte off would take 0 for the PDA.
  const auto entry = static_cast<std::size_t>(GetLe32(bytes, kNfdR1TrackOffsets + 4 * 2)) + 16;
  ASSERT_EQ(bytes.at(entry + 10), 0);
  ASSERT_EQ(bytes.at(entry + 11), 0x90);
  const Json json = ListJson(Write("disk.nfd", bytes));
  EXPECT_EQ(json["format"].string(), "nfd-r1");
  const Json& disk = json["disks"][0];
  EXPECT_EQ(disk["nfd_pda"].integer(), 0x90);
  EXPECT_EQ(disk["media_type"].integer(), 0x20);
}

TEST_F(DecoderEdgesTest, DimLongerThanEveryTrackStillReadsOnlyItsFlaggedTracks) {
  // Tracks 0 and 1 flagged not stored, and 16,896 bytes after the data: two
  // tracks and a half sector more, so that the data is longer than every
  // track of the layout, though not as long.
  Disk disk = Full2hdDisk();
  // Without the two tracks the DIM holds 152, or 1,245,184 bytes of data. With 16,896 more it has
  // 1,262,080, which is 512 above the 1,261,568 of a full disk: a test for "at least as long"
  // would take it for one that stores every track.
  disk.tracks.erase(0);
  disk.tracks.erase(1);
  Bytes bytes = *ToDim(disk);
  bytes.resize(bytes.size() + 16896, 0xe5);
  ASSERT_GT(bytes.size() - kDimHeaderSize, 154 * k2hdTrackBytes);
  const std::string path = Write("disk.dim", bytes);

  d88::D88Image image;
  ASSERT_TRUE(image.Open(path.c_str()));
  EXPECT_STREQ(image.Format(), "dim");
  ASSERT_TRUE(image.SelectDisk(0));
  // Taken as a full disk, tracks 0 and 1 would be readable and the others would show the data from
  // two tracks further on, which the comparison below would catch.
  EXPECT_FALSE(image.TrackReadable(0));
  EXPECT_FALSE(image.TrackReadable(1));
  Bytes got(1024);
  for (const auto& [track, records] : disk.tracks) {
    for (const SectorRecord& record : records) {
      const int read =
          image.ReadSector(track, record.c, record.h, record.r, record.n, got.data(), 1024);
      ASSERT_EQ(Bytes(got.begin(), got.begin() + read), record.data)
          << "track " << track << " R " << record.r;
    }
  }
  std::vector<std::string> kinds;
  for (const d88::Note& note : image.DiskNotes()) kinds.push_back(note.kind);
  // The bytes left over are the one thing to note.
  EXPECT_EQ(kinds, std::vector<std::string>{"bytes_after_data"});
  image.Open(nullptr);

  const RunResult cut = Run({path});
  EXPECT_EQ(cut.status, 0);
  // MUS00 lies on track 6, after the two tracks left out, so its bytes are right only if the
  // stored tracks were counted by their flags.
  EXPECT_EQ(ReadFile(work_.path() / "MUS00"), ItemBytes(disk, kExpectedItems[1]));
}

TEST_F(DecoderEdgesTest, FdiThatEndsWithItsHeaderIsAnFdi) {
  Bytes bytes = *ToFdi(Full2hdDisk());
  // The header still states 154 tracks, and the file holds not a byte of them. Telling the format
  // must not depend on the data being there.
  bytes.resize(kFdiHeaderSize);
  const Json json = ListJson(Write("disk.fdi", bytes));
  EXPECT_EQ(json["format"].string(), "fdi");
  EXPECT_EQ(json["disk_count"].integer(), 1);
  EXPECT_EQ(json["disks"][0]["tracks"].size(), 0u);
  EXPECT_EQ(json["anomalies"].size(), 0u);
  // Its one note: the file is the header alone, short of every track.
  const Json& anomalies = json["disks"][0]["anomalies"];
  ASSERT_EQ(anomalies.size(), 1u);
  EXPECT_EQ(anomalies[0]["kind"].string(), "file_short");
  // The note is of the file's length and not of certain sectors, so it counts no record.
  EXPECT_EQ(anomalies[0]["records"].integer(), 0);
  // The header's 4,096 bytes and 154 tracks of 8 KiB.
  EXPECT_EQ(anomalies[0]["text"].string(),
            "the file holds 4,096 bytes, not 1,265,664: the sectors past its end are absent or "
            "short");
}

TEST_F(DecoderEdgesTest, RawSectorThatWouldStartAtTheFilesEndIsMissing) {
  const Bytes fdi = *ToFdi(Full2hdDisk());
  // 4,096 + 2 * 8,192 = 20,480.
  const std::size_t track2 = kFdiHeaderSize + 2 * k2hdTrackBytes;

  // The file ends right after track 2's R 3: DRIVER stops at R 4, which is
  // not there at all.
  const std::string after_r3 = Write("r3.fdi", Bytes(fdi.begin(), fdi.begin() + track2 + 3072));
  const Json json = ListJson(after_r3);
  const Json& driver = json["items"][0];
  EXPECT_EQ(driver["state"].string(), "partial");
  // DRIVER is 4,864 bytes, so it needs R 1 to R 5. R 1 to R 3 give 3,072, and the run stops at R 4
  // with the cause `missing`: a sector of which no byte is in the file is absent, not short by its
  // whole length.
  EXPECT_EQ(driver["bytes_from_image"].integer(), 3072);
  EXPECT_EQ(driver["stopped_at"]["r"].integer(), 4);
  EXPECT_EQ(driver["stopped_at"]["cause"].string(), "missing");
  // Three sectors and not four: one that would start exactly at the file's end must not be listed
  // with no data.
  EXPECT_EQ(json["disks"][0]["tracks"][2]["sectors"].size(), 3u);
  const RunResult cut = Run({after_r3});
  EXPECT_EQ(cut.status, 2);
  const std::string warning = ConsoleLine("sector 4 of track 2 missing");
  // The length is checked first, as `substr` would throw or compare the wrong part if the output
  // were shorter than the warning. The comparison then looks at the end of the output alone.
  ASSERT_GE(cut.err.size(), warning.size()) << cut.err;
  EXPECT_EQ(cut.err.substr(cut.err.size() - warning.size()), warning) << cut.err;

  // The file ends where track 3 would start: tracks 0 to 2 and no more.
  const Json boundary =
      ListJson(Write("t3.fdi", Bytes(fdi.begin(), fdi.begin() + track2 + k2hdTrackBytes)));
  const Json& tracks = boundary["disks"][0]["tracks"];
  // Track 3 would start exactly at the file's end, with no byte in it, so it is not there at all
  // rather than there and empty.
  ASSERT_EQ(tracks.size(), 3u);
  EXPECT_EQ(tracks[2]["track"].integer(), 2);
  EXPECT_EQ(tracks[2]["sectors"].size(), 8u);
}

TEST_F(DecoderEdgesTest, NfdRevision1TablesAtTheEdgesOfTheHeaderAndTheData) {
  const Bytes nfd = *ToNfdR1(SampleDisk());
  const auto table2 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 2));

  // The sector data said to start right at track 2's table, the first: the
  // table still has its room up to track 6's, and is read whole.
  Bytes at_data = nfd;
  // The header size at 0x110 is where the sector data starts. Set to the first table's own place,
  // it no longer bounds that table, as it does for a table that lies before it.
  PutLe32(at_data, 0x110, static_cast<std::int32_t>(table2));
  const Json data = ListJson(Write("data.nfd", at_data));
  // The tracks that are not stored are left out of the report, so the first entry is track 2.
  const Json& track2 = data["disks"][0]["tracks"][0];
  EXPECT_EQ(track2["track"].integer(), 2);
  EXPECT_EQ(track2["sectors"].size(), 5u);
  EXPECT_FALSE(Holds(Kinds(data["disks"][0]["anomalies"]), "table_over_room"));

  // The file ends right after track 2's offset, the last it holds whole:
  // track 2's table lies past the file, and the report says so.
  const Json cut =
      ListJson(Write("cut.nfd", Bytes(nfd.begin(), nfd.begin() + kNfdR1TrackOffsets + 4 * 3)));
  EXPECT_EQ(Kinds(cut["disks"][0]["anomalies"], 2), std::vector<std::string>{"table_past_file"});
}

TEST_F(DecoderEdgesTest, NfdRevision1ExtraRecordsTakeTheirReReadsAndNoEntryPastTheirRoom) {
  const Disk disk = SampleDisk();
  const Bytes nfd = *ToNfdR1(disk, {false, true, false, 0x90});
  const auto table2 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 2));
  const auto table6 = static_cast<std::size_t>(GetLe32(nfd, kNfdR1TrackOffsets + 4 * 6));
  // The extra record's entry follows the table's 16-byte head and the five sector entries, and the
  // assertion below checks the place by its length of 100.
  const std::size_t extra2 = table2 + 16 + 16 * 5;  // track 2's extra record
  ASSERT_EQ(GetLe32(nfd, extra2 + 10), 100);
  // The items come after the extra record's data, or on later tracks, so they are right only if
  // that data has been given its exact room. An ASSERT in a lambda leaves the lambda and not the
  // test, which then goes on to its next case.
  auto expect_items = [&](const std::string& path) {
    ASSERT_EQ(Run({path}).status, 0);
    for (const ExpectedItem& item : kExpectedItems) {
      EXPECT_EQ(ReadFile(work_.path() / item.name), ItemBytes(disk, item)) << item.name;
    }
  };

  {
    SCOPED_TRACE("an extra record read twice");
    Bytes bytes = nfd;
    // Byte 9 is the number of re-reads. One more reading means that another 100 bytes of data
    // follow the first 100.
    bytes[extra2 + 9] = 1;
    // Track 2's data is the first in the file: five sectors of 1,024 bytes, then the extra
    // record's 100. The second reading goes in right after. Without counting it, the reader would
    // find the tracks after track 2 100 bytes too early.
    const auto after = static_cast<std::ptrdiff_t>(GetLe32(bytes, 0x110) + 5 * 1024 + 100);
    bytes.insert(bytes.begin() + after, 100, 0xdd);
    expect_items(Write("retried.nfd", bytes));
  }
  {
    // Track 2's table counts one extra record more than fit before track
    // 6's, whose head is then no entry to read, though it holds a length
    // where an entry would; a track past the sample's shares track 6's.
    SCOPED_TRACE("more extra records than fit");
    Bytes bytes = nfd;
    // The word at byte 2 of a table counts its extra records. The table has room for five sectors
    // and one extra, six entries, and now states seven.
    PutLe16(bytes, table2 + 2, 2);
    // Byte 10 of track 6's head is where an entry would have its length. Read as an entry, the
    // head would take at least 64 bytes of data and move the tracks after it, which the items
    // would show.
    bytes[table6 + 10] = 0x40;
    // Two tracks now point at the same table, and the note still has to name the lower one, track
    // 6, as the limit.
    PutLe32(bytes, kNfdR1TrackOffsets + 4 * 100, static_cast<std::int32_t>(table6));
    const std::string path = Write("crowded.nfd", bytes);
    expect_items(path);
    const Json json = ListJson(path);
    std::string text;
    for (const Json& anomaly : json["disks"][0]["anomalies"].array()) {
      if (anomaly["kind"].string() == "table_over_room") text = anomaly["text"].string();
    }
    EXPECT_NE(text.find("6 fit before the table of track 6:"), std::string::npos) << text;
  }
}

// A compressed TD0 whose stream goes wrong past its end of image: the fault
// is the file's all the same, and the report gives it where an expansion of
// the whole stream before its tracks are read meets it, after the header's
// notes and before those the tracks' records make, though the cut read only
// the tracks.
TEST_F(DecoderEdgesTest, Td0StreamFaultPastTheEndIsNotedBeforeTheTracks) {
  Bytes body = *ToTd0(FourTracks(), {Td0Compression::kNone, false, nullptr, true});
  // Leaves the stream without its header, and the next line takes off its last byte, the end mark,
  // so that more records can be added.
  body.erase(body.begin(), body.begin() + 12);
  body.pop_back();
  // Track 0's first data CRC spoilt, and a track record past the last read.
  body[4 + 5] ^= 1;
  // The record is empty and has cylinder 82, index 164, which gives the note `tracks_not_read`.
  // After it come the end mark and three more bytes.
  body = Joined(Joined(body, Td0TrackHead(0, 82, 0)), {0xff, 0, 1, 2});
  // After the stream's end: an LZW block of 'A', then a code not yet known;
  // or 17 MiB more to expand.
  const Bytes lzw = Joined(Td0Compressed(true, body), {6, 0, 0x41, 0xc0, 0x12});
  const Bytes lzss = Td0Compressed(false, Joined(body, Bytes(17 << 20, 0)));
  // These two come last in each case: first what the reader found on going through the track
  // records, then the data CRC that it checks.
  const std::vector<std::string> tracks = {"tracks_not_read -1", "sector_crc_mismatch 0"};
  const struct {
    const char* what;
    Bytes image;
    std::vector<std::string> before;
  } cases[] = {
      {"LZW", lzw, {"stream_bad -1"}},
      {"LZSS", lzss, {"expansion_too_large -1"}},
      {"LZW, its header's CRC spoilt",
       Edited(lzw, [](Bytes& b) { b[10] ^= 1; }),
       {"header_crc_mismatch -1", "stream_bad -1"}},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write("fault.td0", test.image);
    // The format is forced for the case with the spoilt header CRC, whose content no longer tells
    // it.
    const Json report = testing_d88::ListJson(work_.path(), image, {"--format", "td0"});
    std::vector<std::string> noted;
    for (const Json& anomaly : report["disks"][0]["anomalies"].array()) {
      const int track = anomaly.Has("track") ? static_cast<int>(anomaly["track"].integer()) : -1;
      noted.push_back(anomaly["kind"].string() + " " + std::to_string(track));
    }
    std::vector<std::string> wanted = test.before;
    wanted.insert(wanted.end(), tracks.begin(), tracks.end());
    // Compared without sorting, since the order is what this test is about.
    EXPECT_EQ(noted, wanted);
    // The reader gives them so too when its notes are the first thing asked.
    d88::D88Image reader;
    // A new reader that is asked for nothing else before its notes. It has to expand the stream to
    // its end itself, with no list of tracks made first.
    ASSERT_TRUE(reader.Open(image.c_str(), "td0"));
    ASSERT_TRUE(reader.SelectDisk(0));
    std::vector<std::string> given;
    for (const d88::Note& note : reader.DiskNotes()) {
      given.push_back(std::string(note.kind) + " " + std::to_string(note.track));
    }
    EXPECT_EQ(given, wanted);
  }
}

// A TD0's media type is that of its fullest track record read whole: a track
// record that the file cuts short counts for nothing, however much of it
// came first. Track 0 holds 4 KiB (2DD), track 1 8 KiB (2HD), 7 before its last.
TEST_F(DecoderEdgesTest, Td0MediaTypeIsOfTheFullestTrackRecordReadWhole) {
  // The first track is the smaller one. When the second is cut, the type has to fall back to the
  // first's, so each cut shows in the result.
  Disk disk;
  disk.tracks[0] = Track(0, 4, 3, 1024, 0);
  disk.tracks[1] = Track(1, 8, 3, 1024, 1);
  const Bytes whole = *ToTd0(disk, {Td0Compression::kNone, false, nullptr});
  // Track 1's last sector: after the header, track 0 and track 1's head.
  constexpr std::size_t kLast = 12 + 4 + 4 * 1033 + 4 + 7 * 1033;
  const Bytes commented = *ToTd0(disk);
  const struct {
    const char* what;
    Bytes image;
    int media_type;
  } cases[] = {
      {"whole", whole, 0x20},
      {"its last track record then the end cut off", Truncated(whole, whole.size() - 4), 0x20},
      {"cut inside the last sector's header", Truncated(whole, kLast + 3), 0x10},
      {"cut inside its data block's head", Truncated(whole, kLast + 6 + 1), 0x10},
      {"cut inside its data", Truncated(whole, kLast + 9 + 500), 0x10},
      // No track record read at all: none tells the type, which stays 2HD.
      {"cut inside its comment", Truncated(commented, 12 + 5), 0x20},
  };
  for (const auto& test : cases) {
    SCOPED_TRACE(test.what);
    const std::string image = Write("media.td0", test.image);
    d88::D88Image reader;
    ASSERT_TRUE(reader.Open(image.c_str()));
    ASSERT_TRUE(reader.SelectDisk(0));
    // 0x10 is 2DD and 0x20 is 2HD. In the cut cases seven of track 1's sectors, 7 KiB, have been
    // read, more than all of track 0, and still they must not count.
    EXPECT_EQ(reader.MediaType(), test.media_type);
    // Selected again, the disk is read again.
    ASSERT_TRUE(reader.SelectDisk(0));
    // What the first reading found must not be added to or kept as an answer for the second.
    EXPECT_EQ(reader.MediaType(), test.media_type) << "selected again";
  }
}

// A TD0's data CRCs are checked when its notes are first asked for: so for
// every image the reader opens, and once, whatever asks again.
TEST_F(DecoderEdgesTest, Td0DataCrcsAreNotedOfEveryImageOpened) {
  // The two images differ in one CRC byte, so whatever the notes say of one and not of the other
  // comes from checking that sector.
  const Disk disk = Full2hdDisk();
  const std::string good = Write("good.td0", *ToTd0(disk));
  const std::string bad =
      Write("bad.td0", Edited(*ToTd0(disk), [](Bytes& b) { b[Td0Sector(64, 1) + 5] ^= 1; }));
  // One reader for the whole loop, unlike in the other tests, because what it may keep from one
  // image to the next is the question.
  d88::D88Image image;
  const auto kinds = [&] {
    std::vector<std::string> got;
    for (const d88::Note& note : image.DiskNotes()) got.push_back(note.kind);
    return got;
  };
  // Good after bad shows that a note does not stay, and bad after good that the check is made
  // again and not taken as done.
  for (const std::string& path : {good, bad, good, bad}) {
    ASSERT_TRUE(image.Open(path.c_str()));
    ASSERT_TRUE(image.SelectDisk(0));
    const std::vector<std::string> wanted =
        path == bad ? std::vector<std::string>{"sector_crc_mismatch"} : std::vector<std::string>{};
    EXPECT_EQ(kinds(), wanted) << path;
    ASSERT_TRUE(image.SelectDisk(0));
    // A check that ran again and added to the old notes would give the kind twice here.
    EXPECT_EQ(kinds(), wanted) << path << ", selected again";
  }
}

// A normal TD0's packed blocks are decoded as they are read: a read gives
// as many bytes as it asks for, and writes no further.
TEST_F(DecoderEdgesTest, Td0PackedBlocksReadAsMuchAsAskedAndNoMore) {
  const Disk disk = Full2hdDisk();
  const std::string path = Write("packed.td0", *ToTd0(disk, {Td0Compression::kNone, true}));
  d88::D88Image image;
  ASSERT_TRUE(image.Open(path.c_str()));
  ASSERT_TRUE(image.SelectDisk(0));
  // Tracks 2's first two records, R 1 and the one after it, taken from the disk that the image was
  // built from.
  const SectorRecord& first = disk.tracks.at(2).front();
  const SectorRecord& second = disk.tracks.at(2)[1];
  // One byte, a part that may end inside a packed run, one byte short of the sector, and the whole
  // of it.
  for (const int asked : {1, 100, 1023, 1024}) {
    // The buffer is longer than the sector and filled with 0xaa, so a byte written past `asked`
    // shows when the whole buffer is compared, including where the decoder might finish a run that
    // it has begun.
    Bytes got(2048, 0xaa);
    EXPECT_EQ(image.ReadSector(2, first.c, first.h, first.r, first.n, got.data(), asked), asked);
    Bytes wanted(first.data.begin(), first.data.begin() + asked);
    wanted.resize(2048, 0xaa);
    EXPECT_EQ(got, wanted) << asked << " bytes asked";
  }
  Bytes got(2048, 0xaa);
  // 1,500 bytes are the first sector's 1,024 and 476 of the next, so the bound has to hold in the
  // second sector of a run too, after a sector that was read whole.
  EXPECT_EQ(image.ReadSectors(2, first.c, first.h, first.r, first.n, got.data(), 1500), 1500);
  Bytes wanted = first.data;
  wanted.insert(wanted.end(), second.data.begin(), second.data.begin() + 476);
  // The other 548 bytes must still be as they were filled.
  wanted.resize(2048, 0xaa);
  EXPECT_EQ(got, wanted);
}

}  // namespace
}  // namespace testing_d88
