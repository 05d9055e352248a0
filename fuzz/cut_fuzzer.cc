// Runs the whole cut pass in-process with the input as the image, its
// console and files kept in memory.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "cut/items.h"
#include "fuzz/scratch_file.h"
#include "pass/output.h"

namespace {

std::string image_path;
pass::PassContext context;

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  image_path = fuzz::MakeScratchDir() + "/image.d88";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::WriteWhole(image_path, data, size);
  std::string program = "zorvex";
  char* argv[] = {program.data(), image_path.data(), nullptr};
  pass::StringText console;
  pass::MemoryWriter files;
  // Nothing here can fail to read or write: a pass ends with 0, or with 2
  // for an item read only in part.
  const int status = cli::Main(2, argv, context, {console, console, files});
  if (status != 0 && status != 2) std::abort();
  // Every item written has its full length, and is announced.
  for (const pass::MemoryWriter::File& file : files.files()) {
    const std::string& name = file.first;
    bool known = false;
    cut::ForEachItem([&](const cut::Item& item) {
      if (name != item.name) return;
      known = true;
      if (file.second.size() != static_cast<std::size_t>(item.length)) std::abort();
    });
    if (!known || console.text().find("cutting ... " + name + "\n") == std::string::npos) {
      std::abort();
    }
  }
  return 0;
}
