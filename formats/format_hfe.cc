// HFE: the cell stream of every track, as floppy emulators play it to a
// drive. A 512-byte header ("HXCPICFE", or "HXCHFEV3" for version 3, then
// the cylinders, sides, encoding, bit rate and the block of the track
// table), a table of an offset (in 512-byte blocks) and a length (of both
// sides together) for each cylinder, and each cylinder's cells: in every
// 512-byte block, 256 bytes of side 0 and then 256 of side 1, each byte's
// cells from its lowest bit on. A cell is 1 where the flux turns. Version 3
// puts opcodes among the cells: a byte whose first four cells are all 1,
// which neither MFM nor the doubled FM ever holds.
//
// The sectors are found as a disk controller finds them: an ID address
// mark (MFM: three A1 syncs with a clock missing, then FE; FM: FE with
// clock C7) and its C, H, R, N and CRC, then the data address mark that
// follows it closely (FB, or F8 for deleted data), the 128 << N bytes and
// their CRC. FM tracks are stored at twice their cell rate, every cell
// followed or preceded by a 0, and are read in either phase. A stream
// holds one revolution, so a field that runs past its end is read on from
// its start.
//
// Each record gives its flags as a D88 stores them: a bad ID CRC status
// 0xa0, a bad data CRC status 0xb0 with the data kept, an ID with no data
// mark a record with no data and status 0xf0, deleted data 0x10, FM 0x40.
// A record's offset is the file byte of its ID mark's first cell; a
// track's, its first byte in the file.
//
// A track's cells are decoded when a walk first asks for the track, and
// the disk's media type, which the header does not give, follows from its
// fullest track's data (over 6,250 bytes, 2HD), which only a report asks.
#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "formats/format_common.h"

namespace d88 {
namespace {

constexpr int kHeaderSize = 512;
constexpr int kBlock = 512;
constexpr int kSideChunk = 256;
constexpr char kV1Signature[] = "HXCPICFE";
constexpr char kV3Signature[] = "HXCHFEV3";
constexpr int kSignatureSize = 8;
constexpr int kLutEntrySize = 4;

// Bytes from a data mark's first cell up to the one after an ID's CRC
// within which it belongs to that ID: a controller takes it some 34 bytes
// on (gap 2 and the sync), 44 at most.
constexpr int kDataMarkReach = 64;

struct Header {
  bool v3 = false;
  bool signed_as_hfe = false;
  int revision = 0;
  int cylinders = 0;
  int sides = 0;
  int encoding = 0;
  int bit_rate = 0;
  int rpm = 0;
  int interface_mode = 0;
  int lut_block = 0;
  int write_allowed = 0;
};

Header ReadHeader(const unsigned char* bytes) {
  Header header;
  header.v3 = std::memcmp(bytes, kV3Signature, kSignatureSize) == 0;
  header.signed_as_hfe = header.v3 || std::memcmp(bytes, kV1Signature, kSignatureSize) == 0;
  header.revision = bytes[0x08];
  header.cylinders = bytes[0x09];
  header.sides = bytes[0x0a];
  header.encoding = bytes[0x0b];
  header.bit_rate = ReadU16Le(bytes + 0x0c);
  header.rpm = ReadU16Le(bytes + 0x0e);
  header.interface_mode = bytes[0x10];
  header.lut_block = ReadU16Le(bytes + 0x12);
  header.write_allowed = bytes[0x14];
  return header;
}

std::int64_t LutEnd(const Header& header) {
  return std::int64_t{header.lut_block} * kBlock + std::int64_t{header.cylinders} * kLutEntrySize;
}

// A signature, cylinders, one or two sides, and a track table after the
// header, within the file, whose first cylinder starts after it and
// within the file: a D88's reserved bytes, where the table's block would
// be, are zeros.
bool Detect(const unsigned char* head, int head_size, ByteSource& file) {
  if (head_size < kHeaderSize) return false;
  const Header header = ReadHeader(head);
  if (!header.signed_as_hfe || header.cylinders == 0 || header.sides < 1 || header.sides > 2 ||
      header.lut_block == 0 || LutEnd(header) > file.Size()) {
    return false;
  }
  unsigned char entry[kLutEntrySize];
  if (file.Read(std::int64_t{header.lut_block} * kBlock, entry, kLutEntrySize) < kLutEntrySize) {
    return false;
  }
  const std::int64_t first = std::int64_t{ReadU16Le(entry)} * kBlock;
  return first >= LutEnd(header) && first < file.Size();
}

// CRC-16 of polynomial 0x1021, from the high bit on, as the controller
// writes it after every field.
struct CrcTable {
  std::uint16_t values[256];
  constexpr CrcTable() : values() {
    for (int i = 0; i < 256; ++i) {
      unsigned crc = static_cast<unsigned>(i) << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1;
      values[i] = static_cast<std::uint16_t>(crc);
    }
  }
};
constexpr CrcTable kCrc;

std::uint16_t Crc(std::uint16_t crc, const unsigned char* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    crc = static_cast<std::uint16_t>((crc << 8) ^ kCrc.values[((crc >> 8) ^ bytes[i]) & 0xff]);
  }
  return crc;
}

// The 16 MFM cells of `byte` after a data bit `previous`: a clock cell is
// 1 only between two data bits of 0.
unsigned MfmCells(int byte, int previous) {
  unsigned cells = 0;
  for (int bit = 7; bit >= 0; --bit) {
    const int data = (byte >> bit) & 1;
    cells = cells << 2 | static_cast<unsigned>((previous == 0 && data == 0) ? 2 : 0) |
            static_cast<unsigned>(data);
    previous = data;
  }
  return cells;
}

constexpr std::uint64_t kMfmSyncs = 0x448944894489;  // A1 A1 A1, a clock missing in each
constexpr std::uint32_t kFmSync = 0xaaaa;            // 00: every clock 1, every data bit 0
constexpr std::uint32_t kFmIdMark = 0xf57e;          // FE of clock C7
constexpr std::uint32_t kFmDataMark = 0xf56f;        // FB of clock C7
constexpr std::uint32_t kFmDeletedMark = 0xf56a;     // F8 of clock C7

enum MarkKind { kIdMark, kDataMark, kDeletedMark };

// A mark found in a side's cells: where its first cell is (the first sync's
// in MFM) and where the field after it starts, in cells of the stream, and
// `step`, 1 for MFM and 2 for FM, whose cells the stream holds doubled.
struct Mark {
  std::int64_t at;
  std::int64_t field;
  int kind;
  int step;
};

// A byte with its bits in the other order: a file byte's cells in time
// order.
struct Reversed {
  unsigned char values[256];
  constexpr Reversed() : values() {
    for (int i = 0; i < 256; ++i) {
      int value = 0;
      for (int bit = 0; bit < 8; ++bit) value = value << 1 | ((i >> bit) & 1);
      values[i] = static_cast<unsigned char>(value);
    }
  }
};
constexpr Reversed kReversed;

// The data bits of four MFM cells pairs: bits 6, 4, 2 and 0.
struct OddCells {
  unsigned char values[256];
  constexpr OddCells() : values() {
    for (int i = 0; i < 256; ++i) {
      values[i] = static_cast<unsigned char>((i >> 3 & 8) | (i >> 2 & 4) | (i >> 1 & 2) | (i & 1));
    }
  }
};
constexpr OddCells kOddCells;

// One side's cells, eight a byte, the earliest in the highest bit, and
// from `size` on as many again from the start, for the fields that run
// past the end of the revolution.
class Cells {
 public:
  std::int64_t size() const { return size_; }
  // The stream's cell at the start of each of the side's bytes in the
  // file, for the offsets.
  const std::vector<std::int64_t>& byte_starts() const { return byte_starts_; }

  // Forgets the cells, and makes room for those of `file_bytes`.
  void Clear(std::size_t file_bytes = 0) {
    bytes_.clear();
    byte_starts_.clear();
    bytes_.reserve(file_bytes);
    byte_starts_.reserve(file_bytes);
    size_ = 0;
    fill_ = 0;
    linear_ = false;
    stored_ = 0;
  }
  void StartByte() { byte_starts_.push_back(size_); }
  // The cells of `bytes`, eight each from its lowest bit on.
  void SetBytes(const std::vector<unsigned char>& bytes) {
    Clear();
    bytes_.resize(bytes.size());
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes_[i] = kReversed.values[bytes[i]];
    size_ = 8 * static_cast<std::int64_t>(bytes.size());
    linear_ = true;
  }
  // The side's byte that holds cell `cell`.
  std::int64_t ByteOf(std::int64_t cell) const {
    if (linear_) return cell / 8;
    const auto after = std::upper_bound(byte_starts_.begin(), byte_starts_.end(), cell);
    return after == byte_starts_.begin() ? 0 : (after - byte_starts_.begin()) - 1;
  }
  // Adds `count` (1 to 8) cells, the highest bits of `cells` first.
  void Put(unsigned cells, int count) {
    const int free = 8 - fill_;
    if (fill_ == 0) bytes_.push_back(0);
    bytes_.back() = static_cast<unsigned char>(bytes_.back() | (cells & 0xff) >> fill_);
    if (count > free) bytes_.push_back(static_cast<unsigned char>(cells << free));
    fill_ = (fill_ + count) & 7;
    size_ += count;
  }
  // Appends `extra` cells from the start again, and room for the windows.
  void Wrap(std::int64_t extra) {
    const std::int64_t end = size_;
    if (end > 0 && fill_ == 0) {
      const std::size_t whole = bytes_.size();
      const auto more = static_cast<std::size_t>((extra + 7) / 8);
      bytes_.resize(whole + more);
      for (std::size_t done = 0; done < more;) {
        const std::size_t count = std::min(whole, more - done);
        std::copy_n(bytes_.begin(), count,
                    bytes_.begin() + static_cast<std::ptrdiff_t>(whole + done));
        done += count;
      }
    } else if (end > 0) {
      std::vector<unsigned char> source = bytes_;
      source.resize(source.size() + 16, 0);
      // The 8 cells of the stream from `from` on, from its start again
      // past its end.
      const auto eight = [&](std::int64_t from) {
        unsigned cells = 0;
        for (int got = 0; got < 8;) {
          const unsigned char* p = source.data() + from / 8;
          const int shift = static_cast<int>(from % 8);
          const int count = static_cast<int>(std::min<std::int64_t>(8 - got, end - from));
          const unsigned window = (static_cast<unsigned>(p[0]) << 8 | p[1]) >> (8 - shift) & 0xff;
          cells |= (window >> (8 - count) << (8 - count)) >> got;
          got += count;
          from += count;
          if (from == end) from = 0;
        }
        return cells;
      };
      // The last byte's free cells, then whole bytes.
      const int free = 8 - fill_;
      Put(eight(0) >> fill_ << fill_ & 0xff, free);
      const std::size_t whole = bytes_.size();
      const auto more = static_cast<std::size_t>((extra - free + 7) / 8);
      bytes_.resize(whole + more);
      std::int64_t from = free % end;
      for (std::size_t i = 0; i < more; ++i) {
        bytes_[whole + i] = static_cast<unsigned char>(eight(from));
        from += 8;
        while (from >= end) from -= end;
      }
    }
    stored_ = end > 0 ? end + extra : 0;
    size_ = end;
    bytes_.resize(bytes_.size() + 16, 0);
  }
  // The cells held, those of the revolution and those appended after it.
  std::int64_t stored() const { return stored_; }
  // The 64 cells from `at` on, the earliest in the highest bit.
  std::uint64_t Window(std::int64_t at) const { return WindowOf(bytes_.data(), at); }
  const std::vector<unsigned char>& bytes() const { return bytes_; }

  // `count` bytes from the field at `field` (cells of `step`: 1 MFM, 2 the
  // doubled FM), into `out`: their data bits are every other cell from the
  // second on.
  void Bytes(std::int64_t field, int count, int step, unsigned char* out) const {
    for (int i = 0; i < count; ++i) {
      if (step == 1) {
        const std::int64_t at = field + 16 * std::int64_t{i};
        const unsigned char* p = bytes_.data() + at / 8;
        const unsigned cells = ((unsigned{p[0]} << 16 | unsigned{p[1]} << 8 | p[2]) >>
                                (8 - static_cast<int>(at % 8))) &
                               0xffff;
        out[i] = static_cast<unsigned char>(kOddCells.values[cells >> 8] << 4 |
                                            kOddCells.values[cells & 0xff]);
      } else {
        const auto cells = static_cast<std::uint32_t>(Window(field + 32 * std::int64_t{i}) >> 32);
        unsigned byte = 0;
        for (int bit = 0; bit < 8; ++bit) byte = byte << 1 | ((cells >> (29 - 4 * bit)) & 1);
        out[i] = static_cast<unsigned char>(byte);
      }
    }
  }

 private:
  static std::uint64_t WindowOf(const unsigned char* bytes, std::int64_t at) {
    const unsigned char* p = bytes + at / 8;
    std::uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | p[i];
    const int shift = static_cast<int>(at % 8);
    return shift == 0 ? value : value << shift | p[8] >> (8 - shift);
  }

  std::vector<unsigned char> bytes_;
  std::vector<std::int64_t> byte_starts_;
  std::int64_t size_ = 0;
  int fill_ = 0;         // cells in the last byte, 0 when it is full
  bool linear_ = false;  // byte k's cells start at 8k
  std::int64_t stored_ = 0;
};

// The cells of version 1 bytes: each byte's, from its lowest bit on.
void CellsOfV1(const std::vector<unsigned char>& bytes, Cells& out) { out.SetBytes(bytes); }

// The cells of version 3 bytes, its opcodes obeyed: a byte whose four
// lowest bits (its first cells) are 1 is one. NOP and the index mark hold
// no cells, a bit rate its value, a skip the count of the next byte's
// first cells that do not count; random cells count as 0. An opcode that
// no writer uses is a byte of no cells.
void CellsOfV3(const std::vector<unsigned char>& bytes, Cells& out) {
  out.Clear(bytes.size());
  int skip = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    out.StartByte();
    const unsigned byte = bytes[i];
    const bool opcode = (byte & 0x0f) == 0x0f;
    const unsigned code = kReversed.values[byte] & 0x0fu;
    if (opcode && (code == 0x2 || code == 0x3)) {  // SETBITRATE or SKIPBITS, and a value
      if (i + 1 < bytes.size()) {
        out.StartByte();
        if (code == 0x3) skip = std::min(8, static_cast<int>(kReversed.values[bytes[i + 1]]));
      }
      ++i;
    } else if (opcode && code == 0x4) {  // RAND: weak cells
      if (skip < 8) out.Put(0, 8 - skip);
      skip = 0;
    } else if (!opcode) {
      if (skip < 8) out.Put(static_cast<unsigned>(kReversed.values[byte]) << skip, 8 - skip);
      skip = 0;
    }
  }
}

// The first of every two cells of a byte's: bits 7, 5, 3 and 1.
struct FirstCells {
  unsigned char values[256];
  constexpr FirstCells() : values() {
    for (int i = 0; i < 256; ++i) {
      values[i] =
          static_cast<unsigned char>((i >> 4 & 8) | (i >> 3 & 4) | (i >> 2 & 2) | (i >> 1 & 1));
    }
  }
};
constexpr FirstCells kFirstCells;

// The 8-cell values within three MFM syncs, at every phase.
struct SyncBytes {
  bool values[256];
  constexpr SyncBytes() : values() {
    const std::uint64_t syncs = 0x4489448944894489;
    for (int shift = 0; shift < 16; ++shift) values[(syncs >> (40 - shift)) & 0xff] = true;
  }
};
constexpr SyncBytes kSyncBytes;

// The marks of the side's cells, in the order of their first cells: MFM
// ones, or when there is no MFM ID mark, FM ones of both phases. ID marks
// whose first cell lies in the revolution; data marks up to `reach` cells
// past its end.
std::vector<Mark> FindMarks(const Cells& side, std::int64_t reach) {
  std::vector<Mark> marks;
  const std::int64_t end = std::min(side.size() + reach, side.stored());
  if (end < 64) return marks;
  const unsigned char* bytes = side.bytes().data();
  const unsigned id = MfmCells(0xfe, 1);
  const unsigned data = MfmCells(0xfb, 1);
  const unsigned deleted = MfmCells(0xf8, 1);
  bool id_found = false;
  // Three syncs from cell p hold whole the five bytes from the first that
  // starts at p or after it, alike every other byte.
  const std::int64_t last_byte = (end - 64) / 8;
  // Only the equality of bytes is asked of these words: their order does
  // not matter.
  const auto word = [bytes](std::int64_t at) {
    std::uint64_t value;
    std::memcpy(&value, bytes + at, sizeof value);
    return value;
  };
  constexpr std::uint64_t kLow = 0x0101010101010101;
  constexpr std::uint64_t kHigh = 0x8080808080808080;
  for (std::int64_t k = 0; k <= last_byte; ++k) {
    // Eight bytes at a time past those none of which is like the bytes
    // two and four after it.
    if (k % 8 == 0 && k + 8 <= last_byte) {
      const std::uint64_t here = word(k);
      const std::uint64_t differ = (here ^ word(k + 2)) | (here ^ word(k + 4));
      if (((differ - kLow) & ~differ & kHigh) == 0) {
        k += 7;
        continue;
      }
    }
    const unsigned char value = bytes[k];
    if (!kSyncBytes.values[value] || bytes[k + 2] != value || bytes[k + 4] != value) continue;
    for (std::int64_t at = std::max<std::int64_t>(0, 8 * k - 7); at <= 8 * k; ++at) {
      const std::uint64_t cells = side.Window(at);
      if ((cells >> 16) != kMfmSyncs) continue;
      const auto mark = static_cast<unsigned>(cells & 0xffff);
      const int kind = mark == id        ? kIdMark
                       : mark == data    ? kDataMark
                       : mark == deleted ? kDeletedMark
                                         : -1;
      if (kind < 0 || (kind == kIdMark && at >= side.size())) continue;
      marks.push_back({at, at + 64, kind, 1});
      id_found = id_found || kind == kIdMark;
    }
  }
  if (id_found) return marks;
  marks.clear();
  for (std::int64_t at = 0; at + 32 <= end; ++at) {
    // Every other cell, from `at`: a sync byte and a mark.
    const std::uint64_t cells = side.Window(at);
    if ((cells & 0x5555555555555555) != 0) continue;
    std::uint32_t fm = 0;
    for (int byte = 7; byte >= 0; --byte) {
      fm = fm << 4 | kFirstCells.values[(cells >> (8 * byte)) & 0xff];
    }
    if ((fm >> 16) != kFmSync) continue;
    const std::uint32_t mark = fm & 0xffff;
    const int kind = mark == kFmIdMark        ? kIdMark
                     : mark == kFmDataMark    ? kDataMark
                     : mark == kFmDeletedMark ? kDeletedMark
                                              : -1;
    const std::int64_t first = at + 32;
    if (kind < 0 || (kind == kIdMark && first >= side.size())) continue;
    marks.push_back({first, at + 64, kind, 2});
  }
  return marks;
}

struct Place {
  int track;
  std::int64_t cylinder_start;  // the file offset of the cylinder's first block
  int side;
};

// The file offset of the side's byte `k`.
std::int64_t FileOffset(const Place& place, std::int64_t k) {
  return place.cylinder_start + k / kSideChunk * kBlock + place.side * kSideChunk + k % kSideChunk;
}

// What reading a record leaves to do.
enum class Next { kRecord, kStop };

class SideDecoder {
 public:
  // With `notes`, notes what the track's cells hold wrong: a track decoded
  // again has noted it, and its records' data is held from `held_from` on
  // as its first decode left it.
  SideDecoder(DecodedDisk& disk, Cells& side, const Place& place, bool notes,
              std::int64_t held_from)
      : disk_(disk), side_(side), place_(place), notes_(notes), again_(notes ? -1 : held_from) {}

  // Reads the side's records into its track.
  void Decode() {
    // Past the revolution's end: a data mark's reach, and a field as long
    // as the whole revolution.
    const std::int64_t reach = 2 * 16 * (kDataMarkReach + 16);
    side_.Wrap(side_.size() + reach + 2 * 16 * 16);
    const std::vector<Mark> marks = FindMarks(side_, reach);
    std::vector<std::size_t> ids;
    for (std::size_t i = 0; i < marks.size(); ++i) {
      if (marks[i].kind == kIdMark) ids.push_back(i);
    }
    if (ids.empty()) {
      Note("no_address_marks", "its cells hold no ID address mark: no sector is read",
           "their cells hold no ID address mark: no sector is read");
      return;
    }
    // A real track's fields take fewer cells than it holds; overlapping
    // ones are decoded up to twice that, so that the time stays that of
    // the file's size.
    budget_ = 2 * side_.size();
    Next next = Next::kRecord;
    for (std::size_t n = 0; n < ids.size() && next == Next::kRecord; ++n) {
      const std::int64_t next_id =
          n + 1 < ids.size() ? marks[ids[n + 1]].at : marks[ids[0]].at + side_.size();
      next = Record(marks, ids[n], next_id);
    }
    NoteCutShort();
  }

 private:
  // The sync bytes the MFM CRC covers before its mark: A1 A1 A1.
  static std::uint16_t MfmSyncCrc() {
    const unsigned char syncs[] = {0xa1, 0xa1, 0xa1};
    return Crc(0xffff, syncs, 3);
  }

  // A revolution's cells hold far fewer ID marks than the 65,535 records
  // a track can count.
  Next Add(const DecodedSector& sector) {
    return disk_.AddWalked(place_.track, sector) ? Next::kRecord : Next::kStop;
  }

  void Note(const char* kind, std::string text, const char* run_text, std::int64_t records = 0) {
    if (notes_) disk_.AddNote(kind, place_.track, std::move(text), run_text, records);
  }

  // Reads the record of the ID mark at marks[index], whose data mark comes
  // before `next_id`, the next ID mark's first cell.
  Next Record(const std::vector<Mark>& marks, std::size_t index, std::int64_t next_id) {
    const Mark& id = marks[index];
    const std::uint16_t start = id.step == 1 ? MfmSyncCrc() : 0xffff;
    unsigned char field[6];
    side_.Bytes(id.field, 6, id.step, field);
    const unsigned char id_mark = 0xfe;
    const std::int64_t id_end = id.field + 6 * 16 * id.step;
    const bool id_bad = Crc(Crc(start, &id_mark, 1), field, 6) != 0;
    if (id_bad && id_end > side_.size()) CutShort(index);

    DecodedSector sector;
    sector.c = field[0];
    sector.h = field[1];
    sector.r = field[2];
    sector.n = field[3];
    sector.density = id.step == 2 ? 0x40 : 0x00;
    sector.offset = OffsetOf(id.at);
    sector.status = id_bad ? 0xa0 : 0xf0;
    sector.data_size = 0;

    const Mark* data = nullptr;
    for (std::size_t i = index + 1; i < marks.size() && marks[i].at < next_id; ++i) {
      if (marks[i].kind == kIdMark || marks[i].at < id_end) continue;
      if (marks[i].at - id_end <= kDataMarkReach * 16 * marks[i].step) data = &marks[i];
      break;
    }
    if (data == nullptr || sector.n > kMaxRecordSizeCode) return Add(sector);
    const int size = 128 << sector.n;
    const std::int64_t span = std::int64_t{size + 2} * 16 * data->step;
    if (span > side_.size()) {
      CutShort(index);
      return Add(sector);
    }
    budget_ -= span;
    if (budget_ < 0) {
      Note("decoding_stopped",
           "its data fields overlap so much that they would decode more than twice its "
           "cells: the records from there on are not read",
           "their data fields overlap so much that they would decode more than twice "
           "their cells: the records from there on are not read");
      return Next::kStop;
    }
    buffer_.resize(static_cast<std::size_t>(size) + 2);
    side_.Bytes(data->field, size + 2, data->step, buffer_.data());
    const unsigned char data_mark = data->kind == kDeletedMark ? 0xf8 : 0xfb;
    const std::uint16_t data_start = data->step == 1 ? MfmSyncCrc() : 0xffff;
    const bool data_bad = Crc(Crc(data_start, &data_mark, 1), buffer_.data(), buffer_.size()) != 0;
    if (data_bad && data->field + span > side_.size()) CutShort(index);
    sector.status = id_bad ? 0xa0 : data_bad ? 0xb0 : 0x00;
    sector.deleted = data->kind == kDeletedMark ? 0x10 : 0x00;
    sector.held = disk_.Hold(buffer_.data(), static_cast<std::size_t>(size), again_);
    // The first decode held the records' data one after another.
    if (again_ >= 0) again_ += size;
    if (sector.held < 0) {
      Note("decoding_stopped",
           "the decoded sector data would pass 16 MiB, more than any disk holds: the "
           "records from there on are not read",
           "the decoded sector data would pass 16 MiB, more than any disk holds: the "
           "records from there on are not read");
      return Next::kStop;
    }
    sector.data_size = size;
    return Add(sector);
  }

  // Counts the record of the ID mark at marks[index] among those cut short.
  void CutShort(std::size_t index) {
    if (cut_short_ > 0 && last_cut_short_ == index) return;
    ++cut_short_;
    last_cut_short_ = index;
  }

  // Notes the fields that run past the end of the side's cells and do
  // not hold, once for the side.
  void NoteCutShort() {
    if (cut_short_ == 0) return;
    Note("field_cut_short",
         "its cells end inside the fields of " + RecordCountText(cut_short_) +
             ": read on from the track's start, they do not hold",
         "their cells end inside a sector's fields: read on from the track's start, "
         "they do not hold",
         cut_short_);
  }

  std::int64_t OffsetOf(std::int64_t cell) const { return FileOffset(place_, side_.ByteOf(cell)); }

  DecodedDisk& disk_;
  Cells& side_;
  Place place_;
  bool notes_;
  std::int64_t again_;  // where the first decode held the next record's data, or -1
  std::vector<unsigned char> buffer_;
  std::int64_t budget_ = 0;
  std::int64_t cut_short_ = 0;  // records whose fields run past the end and do not hold
  std::size_t last_cut_short_ = 0;
};

// Takes the runs of a cylinder's bytes that are side `s`'s, of the
// `got` bytes from its start that the file holds: of each block, its half.
template <typename Take>
void ForEachSideRun(int side_size, int s, std::int64_t got, Take take) {
  for (int k = 0; k < side_size; k += kSideChunk) {
    const std::int64_t at = k / kSideChunk * kBlock + s * kSideChunk;
    const std::int64_t count = std::min<std::int64_t>({kSideChunk, side_size - k, got - at});
    if (count <= 0) break;
    take(at, count);
  }
}

// A track's place as select leaves it for the walks, in TrackRecords::next:
// its cylinder's first byte in the file, its side's bytes of cells, and
// whether the cells hold version 3's opcodes.
constexpr int kSideSizeBits = 16;
constexpr std::int64_t kV3Bit = std::int64_t{1} << 48;

std::int64_t TrackPlace(std::int64_t cylinder_start, int side_size, bool v3) {
  return (v3 ? kV3Bit : 0) | cylinder_start << kSideSizeBits | side_size;
}

// The file holds one disk, whose tracks are decoded as walks ask for them:
// a cut reads the cells of the seven tracks its items are on.
bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  unsigned char signature[kSignatureSize];
  if (file.Size() < kHeaderSize || file.Read(0, signature, kSignatureSize) < kSignatureSize) {
    *why = "shorter than its 512-byte header";
    return false;
  }
  disk.format = "hfe";
  disk.label = std::memcmp(signature, kV3Signature, kSignatureSize) == 0 ? "HFE v3" : "HFE v1";
  disk.AddDisk(0, false);
  return true;
}

// The header's fields and notes, and from the track table every track's
// place, and the notes that the table and the file's size tell.
bool Select(ByteSource& file, int, DecodedDisk& disk) {
  unsigned char head[kHeaderSize];
  if (file.Read(0, head, kHeaderSize) < kHeaderSize) return false;
  const Header header = ReadHeader(head);
  disk.write_protect = header.write_allowed == 0 ? 0x10 : 0x00;
  disk.AddNumberField("hfe_revision", header.revision);
  disk.AddNumberField("hfe_cylinders", header.cylinders);
  disk.AddNumberField("hfe_sides", header.sides);
  disk.AddNumberField("hfe_encoding", header.encoding);
  disk.AddNumberField("hfe_bit_rate", header.bit_rate);
  disk.AddNumberField("hfe_rpm", header.rpm);
  disk.AddNumberField("hfe_interface_mode", header.interface_mode);
  if (!header.signed_as_hfe) {
    disk.AddNote("signature_missing", -1,
                 "the header does not start with \"HXCPICFE\" or \"HXCHFEV3\"; it is read as "
                 "version 1");
  }
  int sides = header.sides;
  if (sides != 1 && sides != 2) {
    disk.AddNote("sides_unknown", -1,
                 "its count of sides, " + std::to_string(sides) +
                     ", is neither 1 nor 2: both "
                     "are read");
    sides = 2;
  }
  const std::int64_t size = file.Size();
  const std::int64_t lut = std::int64_t{header.lut_block} * kBlock;
  for (int c = 0; c < header.cylinders; ++c) {
    unsigned char entry[kLutEntrySize];
    if (file.Read(lut + c * kLutEntrySize, entry, kLutEntrySize) < kLutEntrySize) {
      disk.AddNote("table_cut_short", -1,
                   "the file ends inside the track table, in the entry of cylinder " +
                       std::to_string(c) + ": the tracks from there on are not read");
      break;
    }
    if (2 * c >= kTrackCount) {
      disk.AddNote("tracks_not_read", -1,
                   "more than " + std::to_string(kTrackCount / 2) +
                       " cylinders: the tracks beyond index " + std::to_string(kTrackCount - 1) +
                       " are not read");
      break;
    }
    const std::int64_t start = std::int64_t{ReadU16Le(entry)} * kBlock;
    const int side_size = ReadU16Le(entry + 2) / 2;
    const int blocks = (side_size + kSideChunk - 1) / kSideChunk;
    const std::int64_t got =
        start < size ? std::min<std::int64_t>(blocks * kBlock, size - start) : 0;
    for (int s = 0; s < sides; ++s) {
      const int track = 2 * c + s;
      if (start >= size) {
        disk.AddNote("track_beyond_file", track,
                     "its cells start at " + Grouped(start) +
                         ", at or past the end of the file: "
                         "it is not read",
                     "their cells start at or past the end of the file: they are not read");
        continue;
      }
      std::int64_t held = 0;
      ForEachSideRun(side_size, s, got, [&](std::int64_t, std::int64_t count) { held += count; });
      if (held < side_size) {
        disk.AddNote("cells_cut_short", track,
                     "the file ends inside its cells: " + Grouped(held) + " of their " +
                         Grouped(side_size) + " bytes are there, and read",
                     "the file ends inside their cells: those there are read");
      }
      disk.SetTrackOffset(track, FileOffset({track, start, s}, 0));
      disk.SetTrackReadable(track, true);
      disk.track(track).Begin(TrackPlace(start, side_size, header.v3));
    }
  }
  return true;
}

// Decodes the whole track at the first walk of it, and passes every record:
// a track's records come of its cells alone, so a track whose records the
// reader dropped decodes to the same again, and notes nothing twice.
void WalkOn(ByteSource& file, DecodedDisk& disk, int track, std::uint64_t) {
  TrackRecords& records = disk.track(track);
  if (!records.read_to_end()) {
    const std::int64_t place = records.next;
    const std::int64_t start = (place & (kV3Bit - 1)) >> kSideSizeBits;
    const int side_size = static_cast<int>(place & ((1 << kSideSizeBits) - 1));
    const int s = track % 2;
    const int blocks = (side_size + kSideChunk - 1) / kSideChunk;
    std::vector<unsigned char> cylinder(static_cast<std::size_t>(blocks) * kBlock);
    const int got = file.Read(start, cylinder.data(), blocks * kBlock);
    if (file.Failed()) return;
    std::vector<unsigned char> side;
    side.reserve(static_cast<std::size_t>(side_size));
    ForEachSideRun(side_size, s, got, [&](std::int64_t at, std::int64_t count) {
      const auto from = cylinder.begin() + static_cast<std::ptrdiff_t>(at);
      side.insert(side.end(), from, from + static_cast<std::ptrdiff_t>(count));
    });
    Cells cells;
    if ((place & kV3Bit) != 0) {
      CellsOfV3(side, cells);
    } else {
      CellsOfV1(side, cells);
    }
    const bool first_time = records.ended_at() < 0;
    if (first_time) records.held_from = disk.held_size();
    SideDecoder decoder(disk, cells, {track, start, s}, first_time, records.held_from);
    decoder.Decode();
    records.FillCounts();
    records.End(records.read() > 0 ? WalkEnd::kSectorCount : WalkEnd::kZeroCount, 0);
    records.WalkedWhole();
  }
  records.Pass(records.read());
  records.MeetEnd();
}

// A track's notes are made as it is first decoded, in whatever order the
// walks go: they are given in the tracks' order, the disk's own first.
void WalkNotes(const DecodedDisk&, std::vector<Note>& notes) {
  std::stable_sort(notes.begin(), notes.end(),
                   [](const Note& a, const Note& b) { return a.track < b.track; });
}

}  // namespace

extern const ImageFormat kHfeFormat = {"hfe",
                                       "an HFE",
                                       Detect,
                                       Decode,
                                       /*size_hint=*/nullptr,
                                       /*alias=*/nullptr,
                                       Select,
                                       WalkOn,
                                       WalkNotes,
                                       /*not_image=*/nullptr,
                                       MediaTypeForTrackBytes,
                                       /*full_notes=*/nullptr,
                                       /*finish=*/nullptr,
                                       /*reads_again=*/true,
                                       /*read_encoded=*/nullptr,
                                       /*decodes_afresh=*/true};

}  // namespace d88
