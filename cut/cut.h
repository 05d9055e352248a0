// The cut pass: opens an image, takes one of its disks and writes each item
// to a file of the item's name.
#ifndef ZORVEX_CUT_CUT_H_
#define ZORVEX_CUT_CUT_H_

#include <cstdio>
#include <string>

#include "d88/d88_image.h"

namespace cut {

inline constexpr int kReadBufferSize = 409600;

// The image and the disk of it that a pass reads.
struct ImageSource {
  const char* image = nullptr;
  const char* format = nullptr;  // null: told by the file's content
  int disk = 0;
  bool disk_given = false;  // a disk that is not there is then an error
};

// What one pass cuts, and where to.
struct CutOptions {
  ImageSource source;
  const char* output_dir = nullptr;  // null: the current working directory
  // The plain `zorvex IMAGE` command line, whose open failure is a fixed line.
  bool plain = false;
};

// Reads the run of sectors that starts at (track, c, h, r, n), skip + length
// bytes, into the read buffer and writes `length` of them from `skip` on to
// the file `name`, announcing it on standard output. False when the first
// sector was not read whole, and then nothing is printed or touched. Bytes
// that the run could not read are zero, and the file says so on standard
// error. A file that cannot be written is reported and fails the pass.
bool CutItem(const char* name, int track, int c, int h, int r, int n, int skip, int length);

// The whole cut, with `out` and `err` as its standard output and error.
// Returns the exit status: 0, 2 when a file it wrote is incomplete, 1 on a
// failure. Never exits, so it can run in-process; whoever writes `out` last
// checks that it could be written.
int Run(const CutOptions& options, std::FILE* out, std::FILE* err);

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
bool OpenImage(d88::D88Image& reader, const ImageSource& source, bool plain, std::FILE* err);
// Why reading the image failed, in the words that end a
// "zorvex: IMAGE: REASON" line.
std::string ReadFailure(const d88::D88Image& image);

}  // namespace cut

#endif  // ZORVEX_CUT_CUT_H_
