// What every pass shares: the image and disk it reads, the context it reads
// with, where it writes, and opening the image for it.
#ifndef ZORVEX_PASS_PASS_H_
#define ZORVEX_PASS_PASS_H_

#include <cstdint>
#include <string>

#include "d88/d88_image.h"
#include "pass/output.h"

namespace pass {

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

// Opens the image of `source` with `reader` and checks that it holds the
// disk asked for; false, after saying why on `err`, when it cannot or does
// not. `plain` is the plain command line's, whose open failure is fixed.
bool OpenImage(d88::D88Image& reader, const ImageSource& source, bool plain, TextOut& err);
// Why reading the image failed, in the words that end a
// "zorvex: IMAGE: REASON" line.
std::string ReadFailure(const d88::D88Image& image);

}  // namespace pass

#endif  // ZORVEX_PASS_PASS_H_
