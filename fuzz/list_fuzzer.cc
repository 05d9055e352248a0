// Runs the list mode in-process with the input as the image, as text or as
// JSON by turns, so that the report meets every decoder's disks and notes.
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
  std::string list = "-l";
  std::string json = "--json";
  char* text_argv[] = {program.data(), list.data(), image_path.data(), nullptr};
  char* json_argv[] = {program.data(), list.data(), json.data(), image_path.data(), nullptr};
  // A regular file is always read: every item is whole (0) or not (2).
  const int status = size % 2 == 1 ? cli::Main(4, json_argv, console, console)
                                   : cli::Main(3, text_argv, console, console);
  if (status != 0 && status != 2) std::abort();
  return 0;
}
