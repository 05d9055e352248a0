// The page's way into the tool: the report and the cut of an image that the
// page has written into the module's file system, each with its standard
// output and error as files there for the page to read back. What they do is
// the core's alone; this only hands them their streams.
#include <emscripten/emscripten.h>

#include <cstdio>
#include <initializer_list>

#include "cut/cut.h"
#include "cut/output.h"
#include "report/report.h"

namespace {

// Large, and one pass at a time, as the tool's own.
cut::PassContext context;

// Runs `job` with fresh files `out_path` and `err_path` as its streams.
// Status 1 when either cannot be made or written whole, as the tool fails
// when its standard output cannot be written.
template <typename Job>
int WithStreams(const char* out_path, const char* err_path, Job job) {
  std::FILE* out = std::fopen(out_path, "wb");
  std::FILE* err = std::fopen(err_path, "wb");
  int status = 1;
  if (out != nullptr && err != nullptr) {
    cut::FileText out_text(out);
    cut::FileText err_text(err);
    status = job(out_text, err_text);
  }
  for (std::FILE* stream : {out, err}) {
    if (stream == nullptr) continue;
    if (std::ferror(stream) || std::fclose(stream) != 0) status = 1;
  }
  return status;
}

cut::ImageSource Source(const char* image, int disk, int disk_given) {
  cut::ImageSource source;
  source.image = image;
  source.disk = disk;
  source.disk_given = disk_given != 0;
  return source;
}

}  // namespace

extern "C" {

// `zorvex --list [--json] [-d DISK] IMAGE`; returns its exit status.
EMSCRIPTEN_KEEPALIVE int zorvex_report(const char* image, int disk, int disk_given, int json,
                                       const char* out_path, const char* err_path) {
  return WithStreams(out_path, err_path, [&](cut::TextOut& out, cut::TextOut& err) {
    return report::Run(context, {Source(image, disk, disk_given), json != 0}, out, err);
  });
}

// `zorvex [-d DISK] --output OUTPUT_DIR IMAGE`; returns its exit status.
EMSCRIPTEN_KEEPALIVE int zorvex_cut(const char* image, int disk, int disk_given,
                                    const char* output_dir, const char* out_path,
                                    const char* err_path) {
  return WithStreams(out_path, err_path, [&](cut::TextOut& out, cut::TextOut& err) {
    cut::FileWriter files;
    return cut::Run(context, {Source(image, disk, disk_given), output_dir, false},
                    {out, err, files});
  });
}

}  // extern "C"
