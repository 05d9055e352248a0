// Runs the whole cut pass in-process with the input as the image, in a
// scratch directory that takes the cut files.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "fuzz/scratch_file.h"

namespace {

std::string image_path;
std::FILE* console = nullptr;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  console = fuzz::EnterScratchDir(&image_path);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteWhole(image_path, data, size);
  std::string program = "zorvex";
  char* argv[] = {program.data(), image_path.data(), nullptr};
  // Nothing here can fail to read or write: a pass ends with 0, or with 2
  // for an item read only in part.
  const int status = cli::Main(2, argv, console, console);
  if (status != 0 && status != 2) std::abort();
  return 0;
}
