// seek_fault OFFSET PROGRAM [ARG...]: runs PROGRAM with every lseek to OFFSET
// failing with EIO, so a test can show what the tool does with an image that
// stops being readable part-way, or whose size cannot be found (the C
// library finds the end of a file by a seek to the size it is told). Exits
// 77 where seccomp filters are refused.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "tests/seek_filter.h"

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: seek_fault OFFSET PROGRAM [ARG...]\n", stderr);
    return 2;
  }
  const auto offset = static_cast<std::uint32_t>(std::strtoul(argv[1], nullptr, 10));
  if (!testing_d88::FailSeeksTo(offset)) return 77;
  execv(argv[2], argv + 2);
  std::perror(argv[2]);
  return 2;
}
