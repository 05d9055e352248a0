// Runs the whole cut pass in-process with the input as the image, in a
// scratch directory that takes the cut files, and then the list mode on it,
// as text or as JSON by turns, so that the report meets every decoder too.
#include <unistd.h>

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
  const std::string dir = fuzz::MakeScratchDir();
  if (chdir(dir.c_str()) != 0) std::abort();
  image_path = dir + "/image.d88";
  console = std::fopen("/dev/null", "w");
  if (console == nullptr) std::abort();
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
  std::string list = "-l";
  std::string json = "--json";
  char* text_argv[] = {program.data(), list.data(), image_path.data(), nullptr};
  char* json_argv[] = {program.data(), list.data(), json.data(), image_path.data(), nullptr};
  const bool as_json = size % 2 == 1;
  const int list_status = as_json ? cli::Main(4, json_argv, console, console)
                                  : cli::Main(3, text_argv, console, console);
  if (list_status != 0 && list_status != 2) std::abort();
  return 0;
}
