// The seam between the reader and the disk-image formats other than D88. A
// decoder reads a file's own tables and hands the reader one disk: per
// track index, the sector records in their stored order with the fields a
// D88 sector header holds, and where each record's data lies. The reader's
// walk, and so the cut and the report, then work on those records alone.
//
// A further format is one file that defines its ImageFormat, and one line
// in format_registry.cc; the command line's help and errors and the fuzzers
// take the names from there. What people read of it is written by hand: the
// README's and the manual page's tables of formats, and a writer in
// tests/format_writers.h for the tests that compare it with a D88.
#ifndef ZORVEX_D88_IMAGE_FORMAT_H_
#define ZORVEX_D88_IMAGE_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "d88/byte_source.h"
#include "d88/layout.h"

namespace d88 {

// A sector record as a decoder gives it.
struct DecodedSector {
  int c = 0;  // the sector ID
  int h = 0;
  int r = 0;
  int n = 0;
  int density = 0;          // as a D88 stores them: 0x40 for FM
  int deleted = 0;          // 0x10 for deleted data
  int status = 0;           // 0x00, or the same error codes as a D88
  int data_size = 0;        // 128 << n as a rule, at most 65,535
  std::int64_t offset = 0;  // where the format describes the record
  // Where its data lies in the file; -1: among the bytes the disk holds,
  // from `held` on (see DecodedDisk::Hold), or else `fill` repeated
  // data_size times.
  std::int64_t data_offset = -1;
  int fill = 0;
  std::int64_t held = -1;
};

// Something in an image that is not as it should be, as the reader or a
// decoder finds it where the layout is known.
struct Note {
  const char* kind;      // one name per finding, for scripts: "track_beyond_file"
  int track;             // -1 for the disk or the file as a whole
  std::int64_t records;  // the records it is about, or 0
  std::string text;      // in words, of this track
  // In words, of a run of tracks in a row with this kind, or null when only
  // notes of the same text fold into one.
  const char* run_text;
};

// One disk as a decoder reads it.
class DecodedDisk {
 public:
  // The most records the reader keeps of one disk: far more than any floppy
  // holds, and a bound on the memory a hostile table can claim.
  static constexpr int kMaxSectors = 32768;
  // A track's records state their count in 16 bits.
  static_assert(kMaxSectors <= 65535);

  DecodedDisk() { Clear(); }

  // As the report names the format ("nfd-r1") and in words ("NFD revision 1").
  const char* format = "";
  const char* label = "";
  int media_type = 0x20;  // the D88 media type of the layout
  int write_protect = 0;  // 0x10 when the format marks the disk protected

  // Adds a record after those that `track` holds already. False, and
  // nothing added, for a track index outside 0..163, or when the disk holds
  // as many records as it can (then the disk notes it once).
  bool Add(int track, const DecodedSector& sector);
  // The most bytes of data that a disk holds for its records: far more than
  // any floppy holds (a 2HD disk 1.2 MB), a bound on what an expansion
  // that a hostile file asks for can claim.
  static constexpr std::int64_t kMaxHeldBytes = std::int64_t{16} << 20;
  // Keeps `size` bytes of a record's data that the file does not hold as
  // they are (expanded, or decoded from cells) and returns where they start,
  // for DecodedSector::held; -1, and nothing kept, past kMaxHeldBytes.
  std::int64_t Hold(const unsigned char* data, std::size_t size);
  // Where the track lies in the file, as the format sees it.
  void SetTrackOffset(int track, std::int64_t offset);
  // Notes what the format's tables hold wrong: a kind, and the words for
  // one track and for a run of tracks (see Note), with the count of the
  // records it is about, if it is about records.
  void AddNote(const char* kind, int track, std::string text, const char* run_text = nullptr,
               std::int64_t records = 0);
  // What the format says of the disk beyond the D88 fields: a number, or
  // bytes (a comment), under a name for the report.
  void AddNumberField(const char* key, std::int64_t value);
  void AddByteField(const char* key, std::string bytes);

  struct NumberField {
    const char* key;
    std::int64_t value;
  };
  struct ByteField {
    const char* key;
    std::string bytes;
  };
  const std::vector<Note>& notes() const { return notes_; }
  const std::vector<NumberField>& number_fields() const { return number_fields_; }
  const std::vector<ByteField>& byte_fields() const { return byte_fields_; }

 private:
  friend class D88Image;
  struct Stored {
    int track;
    unsigned char header[kSectorHeaderSize];  // as a D88 sector header
    std::int64_t offset;
    std::int64_t data_offset;
    int fill;
    std::int64_t held;
  };

  void Clear();
  // Groups the records by track, in the order each track got them, and sets
  // every header's sector count.
  void Finish();

  std::vector<Stored> sectors_;
  std::vector<unsigned char> held_;
  int track_counts_[kTrackCount] = {};
  int track_first_[kTrackCount + 1] = {};
  std::int64_t track_offsets_[kTrackCount] = {};
  bool full_noted_ = false;
  std::vector<Note> notes_;
  std::vector<NumberField> number_fields_;
  std::vector<ByteField> byte_fields_;
};

struct ImageFormat {
  const char* name;    // as --format takes it
  const char* a_name;  // as users write it, with its article: "an NFD"
  // True when the file is of this format, judged from its first bytes
  // (`head`, kFormatHeadSize of them or the whole file if it is shorter),
  // its size, and what else of `file` the format needs to look at.
  bool (*detect)(const unsigned char* head, int head_size, ByteSource& file);
  // Reads the format's tables into `disk`. False, with `*why` in a few
  // words, when the file does not fit the format at all; only a format that
  // the user forces can meet such a file.
  bool (*decode)(ByteSource& file, DecodedDisk& disk, std::string* why);
  // Null, or a line for a file of `file_size` bytes that no format claims,
  // when its size comes close to one of this format's: "" when it does not.
  std::string (*size_hint)(std::int64_t file_size);
};

inline constexpr int kFormatHeadSize = 1024;
inline constexpr char kD88FormatName[] = "d88";
// D77 is the same layout as D88 under another name.
inline constexpr char kD77FormatName[] = "d77";

// The decoders in the order in which they are tried; a file that none of
// them claims is read as a D88.
extern const ImageFormat* const kImageFormats[];
extern const int kImageFormatCount;

// 1,261,568: a number as the notes and the report write it, with a comma
// between groups of three digits.
std::string Grouped(std::int64_t value);
// "0x1f", "0x90": a byte or a field in hex, as they write it, two digits at
// least.
std::string Hex(std::int64_t value);
// "1 record", "2,048 records": a count of records as the notes and the
// report give it.
std::string RecordCountText(std::int64_t count);

// The decoder of that name, or null ("d88" has none: the reader reads it).
const ImageFormat* FindImageFormat(const char* name);
// True for "d88", "d77" and every decoder's name.
bool IsImageFormatName(const char* name);
// True for the names of the layout that the reader reads itself: "d88", "d77".
bool IsD88FormatName(const char* name);
// The first format's hint for a file of `file_size` bytes that no format
// claims (see ImageFormat::size_hint), or "".
std::string FormatSizeHint(std::int64_t file_size);

}  // namespace d88

#endif  // ZORVEX_D88_IMAGE_FORMAT_H_
