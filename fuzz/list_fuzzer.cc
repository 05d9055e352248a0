// Runs the list mode in-process with the input as the image, as text or as
// JSON by turns, so that the report meets every decoder's disks and notes;
// the JSON report must parse.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "cli/command_line.h"
#include "fuzz/scratch_file.h"
#include "pass/output.h"
#include "tests/json_reader.h"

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
  std::string list = "-l";
  std::string json = "--json";
  char* text_argv[] = {program.data(), list.data(), image_path.data(), nullptr};
  char* json_argv[] = {program.data(), list.data(), json.data(), image_path.data(), nullptr};
  pass::StringText out;
  pass::StringText err;
  pass::MemoryWriter files;
  const bool as_json = size % 2 == 1;
  const int status = as_json ? cli::Main(4, json_argv, context, {out, err, files})
                             : cli::Main(3, text_argv, context, {out, err, files});
  // A regular file is always read: every item is whole (0) or not (2).
  if (status != 0 && status != 2) std::abort();
  if (!err.text().empty() || !files.files().empty()) std::abort();
  // Checked without building its tree, which takes some fifty times the
  // report's bytes: a track of 32,768 records makes a report of 4.4 MB.
  if (as_json && !testing_d88::Json::Valid(out.text())) std::abort();
  return 0;
}
