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
