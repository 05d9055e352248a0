// A file that each fuzz input is written to, since the reader opens paths.
#ifndef ZORVEX_FUZZ_SCRATCH_FILE_H_
#define ZORVEX_FUZZ_SCRATCH_FILE_H_

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

// A fresh directory for the whole fuzz run, under TMPDIR or /tmp.
inline std::string MakeScratchDir() {
  const char* base = std::getenv("TMPDIR");
  std::string pattern = std::string(base != nullptr ? base : "/tmp") + "/zorvex-fuzz-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) std::abort();
  return pattern;
}

// Makes the harness's scratch directory the working directory, so that cut
// files go there, sets `image_path` to the file each input is written to,
// and returns a console that takes whatever a pass prints.
inline std::FILE* EnterScratchDir(std::string* image_path) {
  const std::string dir = MakeScratchDir();
  if (chdir(dir.c_str()) != 0) std::abort();
  *image_path = dir + "/image.d88";
  std::FILE* console = std::fopen("/dev/null", "w");
  if (console == nullptr) std::abort();
  return console;
}

inline void WriteWhole(const std::string& path, const unsigned char* data, size_t size) {
  // A new file each time: truncating one that has data costs a flush to
  // disk on some file systems.
  std::remove(path.c_str());
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr || std::fwrite(data, 1, size, out) != size || std::fclose(out) != 0) {
    std::abort();
  }
}

}  // namespace fuzz

#endif  // ZORVEX_FUZZ_SCRATCH_FILE_H_
