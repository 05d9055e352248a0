// The seam between the reader and the disk-image formats. A format's
// decoder tells its files by their bytes and fills the model of
// disk_model.h: the disks of the file and, of the one selected, its fields,
// notes and every track's sector records in walk order. The reader's one
// walk, and so the cut and the report, then work on the model alone.
//
// Most formats read their one disk whole when the file is opened. D88, whose
// file may hold 64 disks of 164 tracks of up to 65,535 records each, reads
// a disk's header when it is selected and a track's records as the walks
// go, each as a walk of one record at a time reads it; HFE, whose tracks
// are cells to decode, decodes a track when a walk first asks for it; TD0,
// whose tracks lie in one stream, reads on through it as walks ask.
//
// A further format is one file that defines its ImageFormat, and one line
// in format_registry.cc; the command line's help and errors and the fuzzers
// take the names from there. What people read of it is written by hand: the
// README's and the manual page's tables of formats, and a writer in
// tests/format_writers.h for the tests that compare it with a D88.
#ifndef ZORVEX_FORMATS_IMAGE_FORMAT_H_
#define ZORVEX_FORMATS_IMAGE_FORMAT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "formats/byte_source.h"
#include "formats/disk_model.h"
#include "formats/layout.h"

namespace d88 {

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
  // Null, or another name that --format takes for it ("d77").
  const char* alias = nullptr;

  // Null for a format read whole by `decode`. Else `decode` adds the disks
  // of the file, and these read one of them as it is wanted:
  // `select` reads the header of disk `index` into `disk`, emptied of the
  // last one's (false when it cannot be read whole), and readies each
  // track's walk; `walk_on` takes the walk of `track` on from where it
  // stands, past one record at least, through the first with the packed ID
  // `until` at most, reading what a walk reads (see TrackRecords), or to its
  // end; `walk_notes` adds to `notes` what the walks so far found wrong with
  // the container, or puts them in an order that the walks' own does not
  // decide.
  bool (*select)(ByteSource& file, int index, DecodedDisk& disk) = nullptr;
  void (*walk_on)(ByteSource& file, DecodedDisk& disk, int track, std::uint64_t until) = nullptr;
  void (*walk_notes)(const DecodedDisk& disk, std::vector<Note>& notes) = nullptr;
  // Null, or for a file read as this format because no other claims it,
  // `image` holding its disks, the fact that makes it plainly no image ("its
  // header gives ..."), or "" when it may be one.
  std::string (*not_image)(ByteSource& file, const DecodedDisk& image) = nullptr;
  // Null, or for a format read as walks go whose header does not give the
  // media (HFE), the media type of a disk whose fullest track holds
  // `largest` bytes of data: the reader walks every track to find it when
  // it is asked, which the cut never does.
  int (*media_of_track_bytes)(std::int64_t largest) = nullptr;
  // Null, or for a format whose decode leaves out what only reading every
  // byte again finds (TD0's data CRCs), what puts the disk's whole notes in
  // place of those: the reader calls it when it first gives the notes,
  // which the cut never asks for.
  void (*full_notes)(ByteSource& file, DecodedDisk& disk) = nullptr;
  // Null, or for a format read as walks go that reads the file through
  // once (TD0, whose tracks lie in one stream), what reads the rest of the
  // disk, for what only all of it tells: its media type, its notes, where
  // its tracks lie and how many records each holds. The reader calls it
  // before it gives them, in a walk of a track (which reads to the end
  // anyway) and in a run that gives its records; the cut's lookups never
  // ask.
  void (*finish)(ByteSource& file, DecodedDisk& disk) = nullptr;
  // False for such a format: the records its walks read cannot be read
  // again, so the reader keeps them all rather than drop those of the
  // tracks walked longest ago (the disk's bound on its records bounds their
  // memory).
  bool reads_again = true;
  // Null, or for a format whose records' data may be left encoded in the
  // file (a TD0's runs), copies up to `max_bytes` of the data of a record
  // of `data_size` bytes encoded at `at` to `dest`; returns how many.
  int (*read_encoded)(ByteSource& file, std::int64_t at, int data_size, unsigned char* dest,
                      int max_bytes) = nullptr;
  // True for a format whose walks decode what they read into data the
  // disk holds (HFE's cells, a compressed TD0's stream): a disk selected
  // again holds it afresh, only as far as its walks then read, so nothing
  // kept of an earlier selection's records stands for it.
  bool decodes_afresh = false;
};

inline constexpr int kFormatHeadSize = 1024;
inline constexpr char kD88FormatName[] = "d88";
// D77 is the same layout as D88 under another name.
inline constexpr char kD77FormatName[] = "d77";

// The formats in the order in which they are tried; a file that none of
// them claims is read as kDefaultFormat, D88.
extern const ImageFormat* const kImageFormats[];
extern const int kImageFormatCount;
extern const ImageFormat& kDefaultFormat;

// 1,261,568: a number as the notes and the report write it, with a comma
// between groups of three digits.
std::string Grouped(std::int64_t value);
// "0x1f", "0x90": a byte or a field in hex, as they write it, two digits at
// least.
std::string Hex(std::int64_t value);
// "1 record", "2,048 records": a count of records as the notes and the
// report give it.
std::string RecordCountText(std::int64_t count);

// The format of that name or alias, or null.
const ImageFormat* FindImageFormat(const char* name);
// True for every format's name and alias.
bool IsImageFormatName(const char* name);
// The first format's hint for a file of `file_size` bytes that no format
// claims (see ImageFormat::size_hint), or "".
std::string FormatSizeHint(std::int64_t file_size);

}  // namespace d88

#endif  // ZORVEX_FORMATS_IMAGE_FORMAT_H_
