// The cut pass: opens an image, takes its first disk and writes each item
// to a file of the item's name in the current working directory.
#ifndef ZORVEX_CUT_CUT_H_
#define ZORVEX_CUT_CUT_H_

#include <cstdio>

namespace cut {

inline constexpr int kReadBufferSize = 409600;

// Reads the run of sectors that starts at (track, c, h, r, n), skip + length
// bytes, into the read buffer and writes `length` of them from `skip` on to
// the file `name`, announcing it on standard output. False when the first
// sector was not read whole, and then nothing is printed or touched. A file
// that cannot be written is reported on standard error and fails the pass.
bool CutItem(const char* name, int track, int c, int h, int r, int n, int skip, int length);

// The whole program, with `out` and `err` as its standard output and error:
// argv[1] is the image. Returns the exit status; never exits, so it can run
// in-process.
int Run(int argc, char** argv, std::FILE* out, std::FILE* err);

}  // namespace cut

#endif  // ZORVEX_CUT_CUT_H_
