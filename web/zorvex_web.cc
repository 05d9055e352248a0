// The page's way into the tool: the report and the cut of an image that the
// page holds in the module's memory, their standard output and error kept
// in memory too, and the cut's files with them, for the page to read back.
// What they do is the core's alone; this only hands them their streams.
#include <emscripten/emscripten.h>

#include <cstdint>
#include <string>

#include "cut/cut.h"
#include "pass/output.h"
#include "pass/pass.h"
#include "report/report.h"

namespace {

// Large, and one pass at a time, as the tool's own.
pass::PassContext context;

// What the last job wrote: its two streams and the cut's files.
pass::StringText out_text;
pass::StringText err_text;
pass::MemoryWriter files;

pass::ImageSource Source(const char* name, const unsigned char* data, double size, int disk,
                         int disk_given) {
  pass::ImageSource source;
  source.image = name;
  source.data = data;
  source.size = static_cast<std::int64_t>(size);
  source.disk = disk;
  source.disk_given = disk_given != 0;
  return source;
}

void Forget() {
  out_text = pass::StringText();
  err_text = pass::StringText();
  files = pass::MemoryWriter();
}

}  // namespace

extern "C" {

// `zorvex --list [--json] [-d DISK] NAME` over the `size` bytes at `data`;
// returns its exit status.
EMSCRIPTEN_KEEPALIVE int zorvex_report(const char* name, const unsigned char* data, double size,
                                       int disk, int disk_given, int json) {
  Forget();
  return report::Run(context, {Source(name, data, size, disk, disk_given), json != 0}, out_text,
                     err_text);
}

// `zorvex [-d DISK] --output items NAME` over the `size` bytes at `data`,
// the files kept in memory; returns its exit status.
EMSCRIPTEN_KEEPALIVE int zorvex_cut(const char* name, const unsigned char* data, double size,
                                    int disk, int disk_given) {
  Forget();
  pass::PassOutputs outputs{out_text, err_text, files};
  return cut::Run(context, {Source(name, data, size, disk, disk_given), "items", false}, outputs);
}

// What the last job wrote to its standard output (0) or error (1).
EMSCRIPTEN_KEEPALIVE const char* zorvex_text(int stream) {
  return (stream == 0 ? out_text : err_text).text().c_str();
}
EMSCRIPTEN_KEEPALIVE int zorvex_text_size(int stream) {
  return static_cast<int>((stream == 0 ? out_text : err_text).text().size());
}

// The files of the last cut, in the order written: each one's name (after
// the folder) and bytes.
EMSCRIPTEN_KEEPALIVE int zorvex_file_count() { return static_cast<int>(files.files().size()); }
EMSCRIPTEN_KEEPALIVE const char* zorvex_file_name(int index) {
  const std::string& path = files.files()[static_cast<std::size_t>(index)].first;
  return path.c_str() + path.rfind('/') + 1;
}
EMSCRIPTEN_KEEPALIVE const unsigned char* zorvex_file_data(int index) {
  return files.files()[static_cast<std::size_t>(index)].second.data();
}
EMSCRIPTEN_KEEPALIVE int zorvex_file_size(int index) {
  return static_cast<int>(files.files()[static_cast<std::size_t>(index)].second.size());
}

}  // extern "C"
