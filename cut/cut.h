// The cut pass: opens an image, takes one of its disks and writes each item
// to a file of the item's name.
#ifndef ZORVEX_CUT_CUT_H_
#define ZORVEX_CUT_CUT_H_

#include <string>

#include "cut/items.h"
#include "cut/output.h"
#include "d88/d88_image.h"

namespace cut {

inline constexpr int kReadBufferSize = 409600;

// The image and the disk of it that a pass reads.
struct ImageSource {
  const char* image = nullptr;  // the path, or the name that memory's bytes go by
  // Not null: the image is these bytes, already in memory.
  const unsigned char* data = nullptr;
  std::int64_t size = 0;
  const char* format = nullptr;  // null: told by the file's content
  int disk = 0;
  bool disk_given = false;  // a disk that is not there is then an error
};

// What one pass cuts, and where to.
struct CutOptions {
  ImageSource source;
  const char* output_dir = nullptr;  // null: the current working directory
  // The plain `zorvex IMAGE` command line, whose messages are fixed.
  bool plain = false;
};

// What a pass reads with: the caller owns it and gives it to one pass at a
// time, so that two passes never share state. It is large: the plain
// command line keeps one in static storage.
struct PassContext {
  d88::D88Image reader;
  // An item is read into it from its first byte; what its run did not read
  // is zeroed, so no byte of an earlier item or pass ever shows through.
  unsigned char read_buffer[kReadBufferSize];
};

// Where a pass writes: its standard output and error, and the cut's files.
struct PassOutputs {
  TextOut& out;
  TextOut& err;
  ItemWriter& items;
};

// What became of an item.
enum class ItemResult { kWhole, kPartial, kMissing, kNotWritten };

// Cuts `item` out of the disk that `context.reader` has selected into the
// file of its name in `folder` (null or empty: the current directory), announcing
// it on standard output. An item whose first sector was not read whole is
// missing: nothing is printed or touched. Bytes that the run could not read
// are zero, and standard error says so. A file that cannot be written is
// reported and gone.
ItemResult CutItem(PassContext& context, const PassOutputs& outputs, const char* folder,
                   const Item& item);

// The whole cut. Returns the exit status: 0, 2 when a file it wrote is
// incomplete (in the option forms: when not every item was written whole),
// 1 on a failure. Never exits, so it can run in-process; whoever writes the
// standard output last checks that it could be written.
int Run(PassContext& context, const CutOptions& options, const PassOutputs& outputs);

// How the cut finds an item whose run read `run`: whole, read only in part,
// or missing (its first sector absent or short: nothing is cut).
enum class ItemState { kWhole, kPartial, kMissing };
ItemState StateOf(const d88::RunOutcome& run);
// The bytes of an item's file that come from the image: of the run's `skip`
// + `length` bytes, those of its whole steps and of a short sector that
// ended it, less the `skip` dropped from the front; 0 for a missing item.
int BytesFromImage(const d88::RunOutcome& run, int skip, int length);

// Opens the image of `source` with `reader` and checks that it holds the
// disk asked for; false, after saying why on `err`, when it cannot or does
// not. `plain` is the plain command line's, whose open failure is fixed.
bool OpenImage(d88::D88Image& reader, const ImageSource& source, bool plain, TextOut& err);
// Why reading the image failed, in the words that end a
// "zorvex: IMAGE: REASON" line.
std::string ReadFailure(const d88::D88Image& image);

}  // namespace cut

#endif  // ZORVEX_CUT_CUT_H_
