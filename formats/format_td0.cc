// TD0: a 12-byte header ("TD", or "td" when what follows is compressed,
// and a CRC of its first ten bytes), then optionally a comment block (its
// CRC, length, date and text), then track records: a sector count,
// cylinder and head (bit 7: FM) and a CRC byte, each followed by its
// sectors' headers (C, H, R, N, flags and a CRC byte) and, for a sector
// that has one, a data block: a length, a method (raw, a repeated word, or
// runs) and the encoded data. A sector count of 0xff ends the image.
//
// "td" compresses everything after the header as one stream: with the
// 12-bit LZW of the format's versions below 2.0, or with the LZSS and
// adaptive Huffman coding of 2.0 on. The stream is expanded as far as it is
// read, and so the data of every sector is held; in a normal file only the
// sectors whose blocks are not raw are.
//
// A track's records may lie anywhere in the file, in more than one track
// record: the file is read through once, a track record at a time, as far
// as the walks ask, and what only the whole file tells (the media type of
// the fullest track record, the notes of every track's faults) is known
// once a report asks for it and the rest is read. In a compressed image a track or a
// record lies, as the report gives it, where the compressed input had come
// to near where its bytes came out (within 4,096 of them); the notes give
// places in the expanded stream, counted as in a normal file.
//
// The flags become what a D88 stores: deleted data 0x10, a data error
// status 0xb0 with the data kept, an ID with no data a record of no data
// and status 0xf0, a sector skipped as not allocated a record of no data
// and status 0; data with no ID is no record. Every CRC is checked; one
// that does not match is noted and the data read all the same. The data's
// CRCs, which take longer to check than the rest of the file takes to
// read, are checked when the notes are first asked for, by a parse of the
// file again.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "formats/format_common.h"

namespace d88 {
namespace {

constexpr int kHeaderSize = 12;
constexpr int kCommentHeadSize = 10;
constexpr int kTrackHeadSize = 4;
constexpr int kSectorHeadSize = 6;
constexpr int kEndOfImage = 0xff;
constexpr int kCommentPresent = 0x80;
constexpr int kFmBit = 0x80;
// The versions from 2.0 on, written as tens and units, compress with LZSS.
constexpr int kFirstLzssVersion = 20;
// A sector of N 8 or more has no data block.
constexpr int kFirstSizeCodeWithoutData = 8;

constexpr int kFlagCrcError = 0x02;
constexpr int kFlagDeleted = 0x04;
constexpr int kFlagNotAllocated = 0x10;
constexpr int kFlagNoData = 0x20;
constexpr int kFlagNoId = 0x40;

// The CRC of every part of the format: 16 bits, polynomial 0xa097, from 0.
// From tables of what a byte adds, and what it adds with 1 to 7 bytes
// after it, eight bytes at a time: the sectors' data is most of a file,
// and each is checked.
struct CrcTables {
  std::uint16_t values[8][256];
  CrcTables() {
    for (unsigned top = 0; top < 256; ++top) {
      unsigned crc = top << 8;
      for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) != 0 ? (crc << 1) ^ 0xa097 : crc << 1;
      values[0][top] = static_cast<std::uint16_t>(crc);
    }
    for (int after = 1; after < 8; ++after) {
      for (unsigned top = 0; top < 256; ++top) {
        const unsigned crc = values[after - 1][top];
        values[after][top] =
            static_cast<std::uint16_t>(((crc << 8) & 0xffff) ^ values[0][crc >> 8]);
      }
    }
  }
};

unsigned Crc(const unsigned char* bytes, std::size_t size, unsigned crc = 0) {
  static const CrcTables tables;
  const auto& t = tables.values;
  for (; size >= 8; size -= 8, bytes += 8) {
    crc = t[7][bytes[0] ^ (crc >> 8)] ^ t[6][bytes[1] ^ (crc & 0xff)] ^ t[5][bytes[2]] ^
          t[4][bytes[3]] ^ t[3][bytes[4]] ^ t[2][bytes[5]] ^ t[1][bytes[6]] ^ t[0][bytes[7]];
  }
  for (; size > 0; --size, ++bytes) crc = ((crc << 8) & 0xffff) ^ t[0][(crc >> 8) ^ *bytes];
  return crc;
}

bool SignatureOf(const unsigned char* header, bool* compressed) {
  *compressed = header[0] == 't' && header[1] == 'd';
  return *compressed || (header[0] == 'T' && header[1] == 'D');
}

bool HeaderCrcMatches(const unsigned char* header) {
  return Crc(header, 10) == ReadU16Le(header + 10);
}

bool Detect(const unsigned char* head, int head_size, ByteSource&) {
  bool compressed = false;
  return head_size >= kHeaderSize && SignatureOf(head, &compressed) && HeaderCrcMatches(head);
}

// Output bytes between the marks of where the input had come to.
constexpr std::size_t kMarkEvery = 4096;

// A stream expanded: its bytes from `dropped` on (the parse, which only
// reads on, has no more need of those before), where in the input every
// kMarkEvery-th of them came from, and why it stopped before the end of its
// input, if it did.
struct Expansion {
  std::vector<unsigned char> bytes;
  std::size_t dropped = 0;
  std::vector<std::size_t> marks;
  std::size_t input = 0;        // where the input is now
  const char* fault = nullptr;  // a note's kind, or null
  std::string text;

  // The bytes expanded so far, those dropped among them.
  std::size_t size() const { return dropped + bytes.size(); }
  // Drops the bytes before `at`, a few at a time: the parse holds what it
  // keeps of them.
  void DropBefore(std::size_t at) {
    constexpr std::size_t kFewest = 64 * 1024;
    at = std::min(at, size());
    if (at < dropped + kFewest) return;
    bytes.erase(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(at - dropped));
    dropped = at;
  }
};

// Appends `byte` to the expansion; false past what a disk can hold.
// Puts a byte that starts a mark's run or meets the bound (see Put).
bool PutAtMark(Expansion& out, unsigned char byte) {
  if (out.size() % kMarkEvery == 0) out.marks.push_back(out.input);
  if (out.size() >= static_cast<std::size_t>(DecodedDisk::kMaxHeldBytes)) {
    out.fault = "expansion_too_large";
    out.text = "the compressed stream expands past " + Grouped(DecodedDisk::kMaxHeldBytes) +
               " bytes, more than any disk holds: the rest is not read";
    return false;
  }
  out.bytes.push_back(byte);
  return true;
}

// Appends `byte` to the expansion; false past what a disk can hold. Inline
// for the bytes between the marks, nearly all of them.
inline bool Put(Expansion& out, unsigned char byte) {
  const std::size_t size = out.size();
  if (size % kMarkEvery == 0 || size >= static_cast<std::size_t>(DecodedDisk::kMaxHeldBytes)) {
    return PutAtMark(out, byte);
  }
  out.bytes.push_back(byte);
  return true;
}

// A compressed stream, expanded as far as the parse has asked.
class Expander {
 public:
  virtual ~Expander() = default;
  // Expands on until `out` holds `wanted` bytes, or the stream ends or a
  // fault stops it.
  virtual void ExpandTo(Expansion& out, std::size_t wanted) = 0;
};

// Reads the whole stream after the header.
std::vector<unsigned char> StreamOf(ByteSource& file) {
  std::vector<unsigned char> stream;
  unsigned char chunk[4096];
  for (std::int64_t at = kHeaderSize; at < file.Size(); at += sizeof chunk) {
    const int got = file.Read(at, chunk, sizeof chunk);
    if (got <= 0) break;
    stream.insert(stream.end(), chunk, chunk + got);
  }
  return stream;
}

// The bytes of what follows the header, from the file as they are or from
// a compressed stream, expanded as far as they are asked for.
class Body {
 public:
  Body(ByteSource& file, Expansion* expanded, Expander* expander)
      : file_(file), expanded_(expanded), expander_(expander) {}
  bool compressed() const { return expanded_ != nullptr; }
  // The offset in the file of a record at `at`: in a compressed stream,
  // where its input had come to near there.
  std::int64_t FileOffset(std::int64_t at) const {
    if (expanded_ == nullptr || expanded_->marks.empty()) return at;
    const auto mark = std::min(static_cast<std::size_t>(at - kHeaderSize) / kMarkEvery,
                               expanded_->marks.size() - 1);
    return kHeaderSize + static_cast<std::int64_t>(expanded_->marks[mark]);
  }
  // True when the body holds the `count` bytes at `at`, as a normal file's
  // offset.
  bool Has(std::int64_t at, std::int64_t count) {
    const std::int64_t end = AddClamped(at, count);
    if (expanded_ == nullptr) return end <= file_.Size();
    if (at < kHeaderSize) return false;
    const auto wanted = static_cast<std::size_t>(end - kHeaderSize);
    if (wanted > expanded_->size()) expander_->ExpandTo(*expanded_, wanted);
    return wanted <= expanded_->size();
  }
  // The `count` bytes (at most 64 KiB) at `at`, until the next read; null
  // when the body ends first.
  const unsigned char* Peek(std::int64_t at, int count) {
    if (expanded_ == nullptr) return file_.Peek(at, count);
    return Has(at, count) ? InMemory(at) : nullptr;
  }
  // Reads `count` bytes at `at`; false when the body ends first.
  bool Read(std::int64_t at, unsigned char* into, int count) {
    if (expanded_ == nullptr) return file_.Read(at, into, count) == count;
    if (!Has(at, count)) return false;
    std::memcpy(into, InMemory(at), static_cast<std::size_t>(count));
    return true;
  }

 private:
  // Where the expanded byte at `at` is held: never among those dropped.
  const unsigned char* InMemory(std::int64_t at) const {
    return expanded_->bytes.data() +
           (static_cast<std::size_t>(at - kHeaderSize) - expanded_->dropped);
  }

  ByteSource& file_;
  Expansion* expanded_;
  Expander* expander_;
};

// The 12-bit LZW of the old versions: blocks of a 16-bit count of code
// bytes times two (the codes times three), then the codes, two in three
// bytes. Each block starts with the 256 strings of one byte and adds one a
// code, up to 4,096.
class LzwExpander : public Expander {
 public:
  explicit LzwExpander(const std::vector<unsigned char>& in) : in_(in) {}

  void ExpandTo(Expansion& out, std::size_t wanted) override {
    while (!ended_ && out.size() < wanted) {
      if (!in_block_) {
        if (at_ + 2 > in_.size()) {
          ended_ = true;
          return;
        }
        const unsigned words = ReadU16Le(&in_[at_]);
        at_ += 2;
        codes_ = words / 3;
        end_ = std::min(in_.size(), at_ + (words + 1) / 2);
        for (int code = 0; code < 256; ++code) {
          prefix_[static_cast<std::size_t>(code)] = -1;
          last_[static_cast<std::size_t>(code)] = static_cast<unsigned char>(code);
          first_[static_cast<std::size_t>(code)] = static_cast<unsigned char>(code);
        }
        next_ = 256;
        previous_ = -1;
        i_ = 0;
        in_block_ = true;
      }
      if (!Code(out)) {
        at_ = end_;
        in_block_ = false;
      }
    }
  }

 private:
  static constexpr int kCodes = 4096;

  // Expands the block's next code; false at the end of the block.
  bool Code(Expansion& out) {
    if (i_ >= codes_) return false;
    const std::size_t byte = at_ + i_ / 2 * 3;
    out.input = byte;
    int code;
    if (i_ % 2 == 0) {
      if (byte + 2 > end_) return false;
      code = in_[byte] | (in_[byte + 1] & 0x0f) << 8;
    } else {
      if (byte + 3 > end_) return false;
      code = in_[byte + 1] >> 4 | in_[byte + 2] << 4;
    }
    ++i_;
    const bool known = code < next_;
    if (!known && (previous_ < 0 || code != next_)) {
      out.fault = "stream_bad";
      out.text = "code " + std::to_string(code) +
                 " of the compressed stream is not yet known: " + "the rest is not read";
      ended_ = true;
      return true;
    }
    // The string of the code, or of the one before and its first byte.
    const int of = known ? code : previous_;
    std::size_t length = 0;
    for (int c = of; c >= 0; c = prefix_[static_cast<std::size_t>(c)]) {
      string_[length++] = last_[static_cast<std::size_t>(c)];
    }
    std::reverse(string_.begin(), string_.begin() + static_cast<std::ptrdiff_t>(length));
    if (!known) string_[length++] = first_[static_cast<std::size_t>(previous_)];
    for (std::size_t k = 0; k < length; ++k) {
      if (!Put(out, string_[k])) {
        ended_ = true;
        return true;
      }
    }
    if (previous_ >= 0 && next_ < kCodes) {
      const auto added = static_cast<std::size_t>(next_++);
      prefix_[added] = previous_;
      last_[added] = string_[0];
      first_[added] = first_[static_cast<std::size_t>(previous_)];
    }
    previous_ = code;
    return true;
  }

  const std::vector<unsigned char>& in_;
  bool ended_ = false;
  // The block being expanded: where its codes start and end, how many it
  // holds and which is next, and its strings so far.
  bool in_block_ = false;
  std::size_t at_ = 0;
  std::size_t end_ = 0;
  std::size_t codes_ = 0;
  std::size_t i_ = 0;
  int next_ = 256;
  int previous_ = -1;
  std::vector<int> prefix_ = std::vector<int>(kCodes);
  std::vector<unsigned char> last_ = std::vector<unsigned char>(kCodes);
  std::vector<unsigned char> first_ = std::vector<unsigned char>(kCodes);
  std::vector<unsigned char> string_ = std::vector<unsigned char>(kCodes);
};

// LZSS over a ring of 4,096 bytes, its literals and match lengths coded by
// an adaptive Huffman tree and its match positions by a fixed prefix code.
class LzssExpander : public Expander {
 public:
  explicit LzssExpander(const std::vector<unsigned char>& in) : in_(in) {
    std::fill(std::begin(ring_), std::end(ring_), 0x20);
    for (int s = 0; s < kSymbols; ++s) {
      freq_[s] = 1;
      son_[s] = s + kNodes;
      parent_[s + kNodes] = s;
    }
    for (int i = 0, j = kSymbols; j <= kRoot; i += 2, ++j) {
      freq_[j] = freq_[i] + freq_[i + 1];
      son_[j] = i;
      parent_[i] = parent_[i + 1] = j;
    }
    freq_[kNodes] = 0xffff;
    parent_[kRoot] = 0;
    // The prefix code of a position's upper six bits, by the first eight
    // bits of the input.
    static constexpr int kLengths[] = {3, 4, 5, 6, 7, 8};
    static constexpr int kUppers[] = {1, 3, 8, 12, 24, 16};
    int code = 0;
    int upper = 0;
    for (int group = 0; group < 6; ++group) {
      for (int k = 0; k < kUppers[group]; ++k, ++upper) {
        for (int peek = 0; peek < 256 >> kLengths[group]; ++peek) {
          position_upper_[code + peek] = upper;
          position_length_[code + peek] = kLengths[group];
        }
        code += 256 >> kLengths[group];
      }
    }
  }

  void ExpandTo(Expansion& out, std::size_t wanted) override {
    const std::size_t bits = in_.size() * 8;
    while (!ended_ && bit_ < bits && out.size() < wanted) {
      out.input = bit_ / 8;
      const int symbol = Symbol();
      if (symbol < 256) {
        if (!Put(out, static_cast<unsigned char>(symbol))) ended_ = true;
        ring_[r_] = static_cast<unsigned char>(symbol);
        r_ = (r_ + 1) & (kRing - 1);
        continue;
      }
      const int from = r_ - Position() - 1;
      const int length = symbol - 256 + 3;
      for (int k = 0; k < length && !ended_; ++k) {
        const unsigned char byte = ring_[(from + k) & (kRing - 1)];
        if (!Put(out, byte)) ended_ = true;
        ring_[r_] = byte;
        r_ = (r_ + 1) & (kRing - 1);
      }
    }
  }

 private:
  static constexpr int kRing = 4096;
  static constexpr int kLookAhead = 60;
  static constexpr int kSymbols = 256 - 2 + kLookAhead;
  static constexpr int kNodes = 2 * kSymbols - 1;
  static constexpr int kRoot = kNodes - 1;
  static constexpr unsigned kRebuildAt = 0x8000;

  // The next bit of the input, most significant first; 0 past its end.
  int Bit() {
    if (left_ == 0) Refill();
    --left_;
    ++bit_;
    const auto bit = static_cast<int>(window_ >> 63);
    window_ <<= 1;
    return bit;
  }
  // The next 64 bits of the input, from bit_ on (a whole byte's first):
  // 0 past its end.
  void Refill() {
    const std::size_t at = bit_ / 8;
    window_ = 0;
    for (std::size_t i = 0; i < 8; ++i) {
      window_ = window_ << 8 | (at + i < in_.size() ? in_[at + i] : 0u);
    }
    left_ = 64;
  }

  int Symbol() {
    int k = son_[kRoot];
    while (k < kNodes) k = son_[k + Bit()];
    const int symbol = k - kNodes;
    Update(symbol);
    return symbol;
  }

  int Position() {
    int peek = 0;
    for (int b = 0; b < 8; ++b) peek = peek << 1 | Bit();
    const int upper = position_upper_[peek];
    const int more = position_length_[peek] - 2;
    for (int b = 0; b < more; ++b) peek = peek << 1 | Bit();
    return upper << 6 | (peek & 0x3f);
  }

  // Halves every count and builds the tree again, keeping it in order.
  void Rebuild() {
    int j = 0;
    for (int i = 0; i < kNodes; ++i) {
      if (son_[i] >= kNodes) {
        freq_[j] = (freq_[i] + 1) / 2;
        son_[j] = son_[i];
        ++j;
      }
    }
    for (int i = 0, to = kSymbols; to < kNodes; i += 2, ++to) {
      const unsigned f = freq_[i] + freq_[i + 1];
      int k = to - 1;
      while (f < freq_[k]) --k;
      ++k;
      std::copy_backward(freq_ + k, freq_ + to, freq_ + to + 1);
      std::copy_backward(son_ + k, son_ + to, son_ + to + 1);
      freq_[k] = f;
      son_[k] = i;
    }
    for (int i = 0; i < kNodes; ++i) {
      const int k = son_[i];
      parent_[k] = i;
      if (k < kNodes) parent_[k + 1] = i;
    }
  }

  // Counts the symbol once more, and moves its nodes up the tree to keep
  // the counts in order.
  void Update(int symbol) {
    if (freq_[kRoot] == kRebuildAt) Rebuild();
    int c = parent_[symbol + kNodes];
    do {
      const unsigned k = ++freq_[c];
      int l = c + 1;
      if (k > freq_[l]) {
        while (k > freq_[++l]) {
        }
        --l;
        freq_[c] = freq_[l];
        freq_[l] = k;
        const int i = son_[c];
        parent_[i] = l;
        if (i < kNodes) parent_[i + 1] = l;
        const int j = son_[l];
        son_[l] = i;
        parent_[j] = c;
        if (j < kNodes) parent_[j + 1] = c;
        son_[c] = j;
        c = l;
      }
      c = parent_[c];
    } while (c != 0);
  }

  const std::vector<unsigned char>& in_;
  bool ended_ = false;
  unsigned char ring_[kRing];
  int r_ = kRing - kLookAhead;
  std::size_t bit_ = 0;
  // The input's bits from bit_ on, the next in the highest, and how many.
  std::uint64_t window_ = 0;
  int left_ = 0;
  unsigned freq_[kNodes + 1] = {};
  int son_[kNodes] = {};
  int parent_[kNodes + kSymbols] = {};
  int position_upper_[256] = {};
  int position_length_[256] = {};
};

// A sector's data block, decoded into `data` (its sector's size); false,
// with why, when the block does not fill the sector exactly.
bool DecodeBlock(int method, const unsigned char* block, std::size_t size,
                 std::vector<unsigned char>& data, std::string* why) {
  const std::size_t want = data.size();
  if (method == 1) {
    if (size != 4) {
      *why =
          "its repeated word takes " + Grouped(static_cast<std::int64_t>(size)) + " bytes, not 4";
      return false;
    }
    const std::size_t count = ReadU16Le(block);
    if (count * 2 != want) {
      *why = "its word repeated " + Grouped(static_cast<std::int64_t>(count)) +
             " times is not its " + Grouped(static_cast<std::int64_t>(want)) + " bytes";
      return false;
    }
    for (std::size_t i = 0; i < want; ++i) data[i] = block[2 + i % 2];
    return true;
  }
  if (method != 2) {
    *why = "its method " + std::to_string(method) + " is none of 0 to 2";
    return false;
  }
  std::size_t at = 0;
  std::size_t filled = 0;
  while (at < size) {
    if (at + 2 > size) break;
    const int kind = block[at];
    const std::size_t count = block[at + 1];
    // A literal run, or a run of 2 << (kind - 1) bytes repeated; Teledisk
    // writes only kinds 0 and 1, and 2 reads the same whichever way the
    // larger kinds are taken.
    if (kind > 2) {
      *why = "a run of kind " + std::to_string(kind) + ", which no writer makes";
      return false;
    }
    const std::size_t unit = kind == 0 ? count : std::size_t{2} << (kind - 1);
    const std::size_t repeat = kind == 0 ? 1 : count;
    at += 2;
    if (at + unit > size) break;
    if (filled + unit * repeat > want) {
      *why = "its runs hold more than its " + Grouped(static_cast<std::int64_t>(want)) + " bytes";
      return false;
    }
    for (std::size_t k = 0; k < repeat; ++k) {
      std::copy(block + at, block + at + unit, data.begin() + static_cast<std::ptrdiff_t>(filled));
      filled += unit;
    }
    at += unit;
  }
  if (at != size) {
    *why = "its last run ends past the block";
    return false;
  }
  if (filled != want) {
    *why = "its runs hold " + Grouped(static_cast<std::int64_t>(filled)) + " bytes, not " +
           Grouped(static_cast<std::int64_t>(want));
    return false;
  }
  return true;
}

// What a track index's records held wrong, over every track record of
// that index: noted once a track at the end, so that a file of many track
// records for one index makes no more notes than one of each.
struct TrackFaults {
  int track_crcs = 0;
  std::int64_t sector_crcs = 0;
  std::int64_t without_id = 0;
  std::int64_t too_large = 0;
  std::int64_t bad_blocks = 0;
  std::string first_bad_block;  // in words
};

void NoteTrackFaults(DecodedDisk& disk, int track, const TrackFaults& faults) {
  if (faults.track_crcs > 0) {
    disk.AddNote("track_crc_mismatch", track,
                 "its track record's CRC byte does not match: read as it is",
                 "their track records' CRC bytes do not match: read as they are");
  }
  if (faults.sector_crcs > 0) {
    disk.AddNote(
        "sector_crc_mismatch", track,
        RecordCountText(faults.sector_crcs) + " whose CRC does not match: read as they are",
        "records whose CRC does not match: read as they are", faults.sector_crcs);
  }
  if (faults.bad_blocks > 0) {
    disk.AddNote("data_block_bad", track,
                 RecordCountText(faults.bad_blocks) +
                     " whose data blocks cannot be read, and so hold no data; the first, " +
                     faults.first_bad_block,
                 "records whose data blocks cannot be read, and so hold no data",
                 faults.bad_blocks);
  }
  if (faults.without_id > 0) {
    disk.AddNote("data_without_id", track,
                 RecordCountText(faults.without_id) +
                     " of data found with no ID field: not records of the track",
                 "records of data found with no ID field: not records of their tracks",
                 faults.without_id);
  }
  if (faults.too_large > 0) {
    disk.AddNote("size_code_too_large", track,
                 RecordCountText(faults.too_large) +
                     " of N 8 or more, which TD0 gives no data: records with no data",
                 "records of N 8 or more, which TD0 gives no data: records with no data",
                 faults.too_large);
  }
}

// The parse of a file, a track record at a time, as far as the walks ask:
// the cut reads the records up to its last item's track, and then stops.
// A normal file is read with no check of its sectors' data against their
// CRCs, which take longer than the rest: its notes are made when a report
// asks for them, by a parse of the whole file that checks them and holds no
// data. A compressed file is checked as it is expanded: the expansion
// takes far longer than the check, and expanding it again would take its
// memory twice.
class Td0Parse : public DecoderState {
 public:
  Td0Parse(bool check_data, bool hold) : check_data_(check_data), hold_(hold) {}

  // Reads the header and the comment into `disk`; false when the file is
  // shorter than its header.
  bool Start(ByteSource& file, DecodedDisk& disk);
  // Reads the next track record into `disk`, or at the end of the image,
  // or where the file cuts it short, ends the disk (see ended()). Reads
  // nothing more once reading the file has failed.
  void Step(ByteSource& file, DecodedDisk& disk);
  // True once the whole file is read: every track has all its records,
  // and the disk its notes and media type.
  bool ended() const { return ended_; }
  bool compressed() const { return compressed_; }

 private:
  Body BodyOf(ByteSource& file) {
    return Body(file, compressed_ ? &expansion_ : nullptr, expander_.get());
  }
  void CutShort(DecodedDisk& disk, const std::string& where) const;
  // Ends the disk: notes what only the whole file tells and ends every
  // track, with the media type of its fullest track record when the parse
  // came to the tracks.
  void End(DecodedDisk& disk, bool tracks_read);

  bool check_data_;
  bool hold_;
  bool ended_ = false;
  bool compressed_ = false;
  bool fm_disk_ = false;
  std::vector<unsigned char> stream_;
  std::unique_ptr<Expander> expander_;
  Expansion expansion_;
  // Where an expansion's fault is noted, as it is met: after the header's
  // notes, as if the stream were expanded whole before it is read.
  std::size_t fault_note_at_ = 0;
  std::int64_t at_ = kHeaderSize;
  std::int64_t largest_ = 0;
  // The data that a parse with no hold would have held.
  std::int64_t unheld_ = 0;
  bool tracks_past_noted_ = false;
  std::vector<unsigned char> data_;
  std::vector<TrackFaults> faults_ = std::vector<TrackFaults>(kTrackCount);
};

void Td0Parse::CutShort(DecodedDisk& disk, const std::string& where) const {
  disk.AddNote("track_cut_short", -1,
               std::string(compressed_ ? "the expanded stream" : "the file") + " ends inside " +
                   where + " at " + Grouped(at_) + ": it and what follows are not read");
}

bool Td0Parse::Start(ByteSource& file, DecodedDisk& disk) {
  unsigned char header[kHeaderSize];
  if (file.Read(0, header, kHeaderSize) < kHeaderSize) return false;
  if (!SignatureOf(header, &compressed_)) {
    disk.AddNote("signature_missing", -1,
                 "the header does not start with \"TD\" or \"td\"; it is read as a normal TD0");
  } else if (!HeaderCrcMatches(header)) {
    disk.AddNote("header_crc_mismatch", -1,
                 "the header's CRC is " + Hex(ReadU16Le(header + 10)) + ", not the " +
                     Hex(Crc(header, 10)) + " of its bytes; it is read as a TD0");
  }
  const int version = header[4];
  disk.AddNumberField("td0_version", version);
  fault_note_at_ = disk.notes().size();
  if (compressed_) {
    stream_ = StreamOf(file);
    if (version < kFirstLzssVersion) {
      expander_ = std::make_unique<LzwExpander>(stream_);
    } else {
      expander_ = std::make_unique<LzssExpander>(stream_);
    }
    check_data_ = true;
  }
  fm_disk_ = (header[5] & kFmBit) != 0;
  if ((header[7] & kCommentPresent) != 0) {
    Body body = BodyOf(file);
    unsigned char head[kCommentHeadSize];
    std::string text;
    if (!body.Read(at_, head, kCommentHeadSize)) {
      CutShort(disk, "the comment");
      End(disk, false);
      return true;
    }
    const int length = ReadU16Le(head + 2);
    text.resize(static_cast<std::size_t>(length));
    auto* bytes = reinterpret_cast<unsigned char*>(&text[0]);
    if (length > 0 && !body.Read(at_ + kCommentHeadSize, bytes, length)) {
      CutShort(disk, "the comment");
      End(disk, false);
      return true;
    }
    const unsigned crc = Crc(bytes, text.size(), Crc(head + 2, kCommentHeadSize - 2));
    if (crc != ReadU16Le(head)) {
      disk.AddNote("comment_crc_mismatch", -1,
                   "the comment's CRC is " + Hex(ReadU16Le(head)) + ", not the " + Hex(crc) +
                       " of its bytes: it is shown as it is");
    }
    // Its lines end in NUL.
    std::replace(text.begin(), text.end(), '\0', '\n');
    disk.AddByteField("td0_comment", text);
    at_ += kCommentHeadSize + length;
  }
  return true;
}

void Td0Parse::Step(ByteSource& file, DecodedDisk& disk) {
  if (ended_ || file.Failed()) return;
  if (compressed_) expansion_.DropBefore(static_cast<std::size_t>(at_ - kHeaderSize));
  Body body = BodyOf(file);
  unsigned char track_head[kTrackHeadSize];
  unsigned char first = 0;
  if (!body.Read(at_, &first, 1)) {
    if (file.Failed()) return;
    disk.AddNote("end_missing", -1,
                 std::string(compressed_ ? "the expanded stream" : "the file") + " ends at " +
                     Grouped(at_) + " with no end of image (a sector count of 0xff)");
    End(disk, true);
    return;
  }
  if (first == kEndOfImage) {
    End(disk, true);
    return;
  }
  if (!body.Read(at_, track_head, kTrackHeadSize)) {
    if (file.Failed()) return;
    CutShort(disk, "a track record");
    End(disk, true);
    return;
  }
  const int cylinder = track_head[1];
  const int head = track_head[2] & 1;
  const int index = cylinder * 2 + head;
  const bool readable = index < kTrackCount;
  if (!readable && !tracks_past_noted_) {
    disk.AddNote(
        "tracks_not_read", -1,
        "track records past track index " + std::to_string(kTrackCount - 1) + " are not read");
    tracks_past_noted_ = true;
  }
  // The faults of a track that is not read are not the disk's.
  TrackFaults ignored;
  TrackFaults& noted = readable ? faults_[static_cast<std::size_t>(index)] : ignored;
  if ((Crc(track_head, 3) & 0xff) != track_head[3]) ++noted.track_crcs;
  if (readable) disk.SetTrackOffset(index, body.FileOffset(at_));
  const int density = fm_disk_ || (track_head[2] & kFmBit) != 0 ? 0x40 : 0x00;
  at_ += kTrackHeadSize;
  std::int64_t track_bytes = 0;
  for (int s = 0; s < first; ++s) {
    unsigned char sector_head[kSectorHeadSize];
    if (!body.Read(at_, sector_head, kSectorHeadSize)) {
      if (file.Failed()) return;
      CutShort(disk, "a sector header");
      End(disk, true);
      return;
    }
    const std::int64_t sector_at = at_;
    at_ += kSectorHeadSize;
    const int n = sector_head[3];
    const int flags = sector_head[4];
    const bool has_block =
        (flags & (kFlagNotAllocated | kFlagNoData)) == 0 && n < kFirstSizeCodeWithoutData;
    unsigned crc = Crc(sector_head, 5);
    bool block_read = true;
    DecodedSector sector;
    sector.c = sector_head[0];
    sector.h = sector_head[1];
    sector.r = sector_head[2];
    sector.n = n;
    sector.density = density;
    sector.deleted = (flags & kFlagDeleted) != 0 ? 0x10 : 0x00;
    sector.status = (flags & kFlagCrcError) != 0 ? 0xb0 : 0x00;
    sector.offset = body.FileOffset(sector_at);
    sector.data_size = 0;
    if ((flags & kFlagNoData) != 0) sector.status = 0xf0;
    if (has_block) {
      unsigned char block_head[3];
      if (!body.Read(at_, block_head, 3)) {
        if (file.Failed()) return;
        CutShort(disk, "a data block");
        End(disk, true);
        return;
      }
      const int length = ReadU16Le(block_head);
      const int method = block_head[2];
      const std::int64_t encoded_at = at_ + 3;
      if (length < 1 || !body.Has(encoded_at, length - 1)) {
        CutShort(disk, "a data block");
        End(disk, true);
        return;
      }
      at_ = encoded_at + length - 1;
      const std::size_t size = std::size_t{128} << n;
      std::string fault;
      // The sector's data: in the file or the stream as it is, or decoded.
      const unsigned char* bytes = nullptr;
      if (method == 0 && length - 1 == static_cast<int>(size)) {
        bytes = body.Peek(encoded_at, length - 1);
        if (!body.compressed()) sector.data_offset = encoded_at;
      } else if (method == 0) {
        fault = "its raw data takes " + Grouped(length - 1) + " bytes, not " +
                Grouped(static_cast<std::int64_t>(size));
      } else {
        data_.resize(size);
        const unsigned char* encoded = body.Peek(encoded_at, length - 1);
        if (encoded != nullptr &&
            DecodeBlock(method, encoded, static_cast<std::size_t>(length - 1), data_, &fault)) {
          bytes = data_.data();
        }
      }
      if (file.Failed()) return;
      const bool decoded = bytes != nullptr;
      block_read = decoded;
      if (!decoded) {
        if (noted.bad_blocks++ == 0) {
          noted.first_bad_block = "C " + std::to_string(sector.c) + " H " +
                                  std::to_string(sector.h) + " R " + std::to_string(sector.r) +
                                  " at " + Grouped(sector_at) + ": " + fault;
        }
        sector.data_offset = -1;
      } else {
        crc = check_data_ ? Crc(bytes, size) : sector_head[5];
        sector.data_size = static_cast<int>(size);
        if (sector.data_offset < 0 && readable && (flags & kFlagNoId) == 0) {
          bool kept;
          if (hold_ && compressed_) {
            sector.held = disk.Hold(bytes, size);
            kept = sector.held >= 0;
          } else {
            // A normal file's block is decoded again as it is read. What
            // it decodes to is bounded as the bytes held are.
            kept = static_cast<std::int64_t>(size) <= DecodedDisk::kMaxHeldBytes - unheld_;
            if (kept) unheld_ += static_cast<std::int64_t>(size);
            if (!compressed_) sector.encoded = encoded_at - 3;
          }
          if (!kept) {
            disk.AddNote("expansion_too_large", index,
                         "the sectors' data expands past " + Grouped(DecodedDisk::kMaxHeldBytes) +
                             " bytes, more than any disk holds: the rest is not read");
            End(disk, true);
            return;
          }
        }
      }
    } else if (n >= kFirstSizeCodeWithoutData && (flags & (kFlagNotAllocated | kFlagNoData)) == 0) {
      ++noted.too_large;
    }
    // A block that cannot be read has no CRC to check.
    if (block_read && (crc & 0xff) != sector_head[5]) ++noted.sector_crcs;
    if ((flags & kFlagNoId) != 0) {
      ++noted.without_id;
      continue;
    }
    if (!readable) continue;
    track_bytes += sector.data_size;
    disk.Add(index, sector);
  }
  largest_ = std::max(largest_, track_bytes);
}

void Td0Parse::End(DecodedDisk& disk, bool tracks_read) {
  ended_ = true;
  if (compressed_) {
    // A fault of the stream past what the tracks took is the file's all
    // the same: the rest is expanded, and dropped as it comes.
    std::size_t before = 0;
    do {
      before = expansion_.size();
      expander_->ExpandTo(expansion_, before + (std::size_t{1} << 20));
      expansion_.DropBefore(expansion_.size());
    } while (expansion_.size() != before);
    if (expansion_.fault != nullptr) {
      std::vector<Note> notes = disk.notes();
      notes.insert(notes.begin() + static_cast<std::ptrdiff_t>(fault_note_at_),
                   {expansion_.fault, -1, 0, expansion_.text, nullptr});
      disk.SetNotes(std::move(notes));
    }
  }
  if (tracks_read) {
    for (int track = 0; track < kTrackCount; ++track) {
      NoteTrackFaults(disk, track, faults_[static_cast<std::size_t>(track)]);
    }
    disk.media_type = MediaTypeForTrackBytes(largest_);
  }
  disk.Finish();
  // What only the parse needed.
  expansion_ = Expansion();
  stream_ = std::vector<unsigned char>();
}

Td0Parse& ParseOf(DecodedDisk& disk) { return static_cast<Td0Parse&>(*disk.decoder_state); }

// The file holds one disk, read as walks ask for its tracks.
bool Decode(ByteSource& file, DecodedDisk& disk, std::string* why) {
  if (file.Size() < kHeaderSize) {
    *why = "shorter than its 12-byte header";
    return false;
  }
  disk.format = "td0";
  disk.label = "TD0";
  disk.AddDisk(0, false);
  return true;
}

// Every track may lie anywhere in the stream until it is read through: a
// walk of any of them reads on.
bool Select(ByteSource& file, int, DecodedDisk& disk) {
  for (int track = 0; track < kTrackCount; ++track) disk.SetTrackReadable(track, true);
  auto parse = std::make_unique<Td0Parse>(false, true);
  if (!parse->Start(file, disk)) return false;
  // A compressed disk's data is about as large as the file, or larger.
  if (parse->compressed()) disk.ReserveHeld(file.Size());
  disk.decoder_state = std::move(parse);
  return true;
}

// Reads on through the file until the track gains a record or the file
// ends, and passes every record of the track read so far. A lookup of a
// track's first record of an ID thus stops at it: the records of a track,
// in walk order, are those of its track records in the file's order.
void WalkOn(ByteSource& file, DecodedDisk& disk, int track, std::uint64_t) {
  Td0Parse& parse = ParseOf(disk);
  TrackRecords& records = disk.track(track);
  const int read = records.read();
  if (records.count() == read) {
    while (!parse.ended() && !file.Failed() && records.read() == read) parse.Step(file, disk);
  }
  records.Pass(records.read());
  if (records.read_to_end()) records.MeetEnd();
}

// A normal file's block of runs or a repeated word, decoded again.
int ReadEncoded(ByteSource& file, std::int64_t at, int data_size, unsigned char* dest,
                int max_bytes) {
  unsigned char block_head[3];
  if (file.Read(at, block_head, 3) < 3) return 0;
  const int length = ReadU16Le(block_head);
  const unsigned char* encoded = length > 1 ? file.Peek(at + 3, length - 1) : nullptr;
  std::vector<unsigned char> data(static_cast<std::size_t>(data_size));
  std::string fault;
  if (encoded == nullptr ||
      !DecodeBlock(block_head[2], encoded, static_cast<std::size_t>(length - 1), data, &fault)) {
    return 0;
  }
  const int copied = std::min(max_bytes, data_size);
  std::memcpy(dest, data.data(), static_cast<std::size_t>(copied));
  return copied;
}

void Finish(ByteSource& file, DecodedDisk& disk) {
  Td0Parse& parse = ParseOf(disk);
  while (!parse.ended() && !file.Failed()) parse.Step(file, disk);
}

// The notes of a parse that checks every CRC, in place of the first's.
void FullNotes(ByteSource& file, DecodedDisk& disk) {
  if (ParseOf(disk).compressed()) return;
  const auto checked = std::make_unique<DecodedDisk>();
  Td0Parse parse(true, false);
  if (!parse.Start(file, *checked)) return;
  while (!parse.ended() && !file.Failed()) parse.Step(file, *checked);
  disk.SetNotes(checked->notes());
}

}  // namespace

extern const ImageFormat kTd0Format = {"td0",
                                       "a TD0",
                                       Detect,
                                       Decode,
                                       /*size_hint=*/nullptr,
                                       /*alias=*/nullptr,
                                       Select,
                                       WalkOn,
                                       /*walk_notes=*/nullptr,
                                       /*not_image=*/nullptr,
                                       /*media_of_track_bytes=*/nullptr,
                                       FullNotes,
                                       Finish,
                                       /*reads_again=*/false,
                                       ReadEncoded,
                                       /*decodes_afresh=*/true};

}  // namespace d88
