// The list mode: what an image holds, disk by disk and track by track, its
// anomalies, and the state in which the cut would find each item.
#ifndef ZORVEX_REPORT_REPORT_H_
#define ZORVEX_REPORT_REPORT_H_

#include <cstdio>

namespace report {

struct ReportOptions {
  const char* image = nullptr;
  const char* format = nullptr;  // null: told by the file's content
  int disk = 0;
  bool disk_given = false;  // a disk that is not there is then an error
  bool json = false;
};

// Streams the report to `out`. Returns the exit status: 0 when every item of
// the disk would be cut whole, 2 when some would not, 1 when the image
// cannot be opened or read (said on `err`).
int Run(const ReportOptions& options, std::FILE* out, std::FILE* err);

}  // namespace report

#endif  // ZORVEX_REPORT_REPORT_H_
