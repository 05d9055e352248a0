// peak_memory FILE COMMAND [ARG...]: runs COMMAND, its streams this
// program's, and writes to FILE the peak resident memory of its process in
// KiB, then this program's own peak when it started the command, as
// "COMMAND_KIB OWN_KIB\n" (OWN_KIB 0 when it cannot be read); exits with the
// command's status, or 1 when the command could not run or did not exit.
//
// A child's peak as wait4 reports it is at least the peak of the memory it
// was started from: Linux counts the parent's pages into the child's until
// the child's exec replaces them. A benchmark that holds its images in memory
// would see its own size in every figure; this program, which uses the C
// library alone, is small enough that the command's own peak shows, unless
// the command's is below OWN_KIB.
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

// The peak of this process's own pages, which its children start from;
// getrusage would give the peak of the process that started this one.
long OwnPeakKib() {
  std::FILE* status = std::fopen("/proc/self/status", "r");
  if (status == nullptr) return 0;
  long kib = 0;
  char line[256];
  while (std::fgets(line, sizeof line, status) != nullptr) {
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  }
  std::fclose(status);
  return kib;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: peak_memory FILE COMMAND [ARG...]\n", stderr);
    return 2;
  }
  const long own = OwnPeakKib();
  pid_t child;
  const int error = posix_spawn(&child, argv[2], nullptr, nullptr, argv + 2, environ);
  if (error != 0) {
    std::fprintf(stderr, "peak_memory: %s: %s\n", argv[2], std::strerror(error));
    return 1;
  }
  int status = 0;
  rusage usage;
  while (wait4(child, &status, 0, &usage) < 0) {
    if (errno != EINTR) {
      std::perror("peak_memory: wait4");
      return 1;
    }
  }
  std::FILE* out = std::fopen(argv[1], "w");
  if (out == nullptr || std::fprintf(out, "%ld %ld\n", usage.ru_maxrss, own) < 0 ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}
