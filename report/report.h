// The list mode: what an image holds, disk by disk and track by track, its
// anomalies, and the state in which the cut would find each item.
#ifndef ZORVEX_REPORT_REPORT_H_
#define ZORVEX_REPORT_REPORT_H_

#include "pass/pass.h"

namespace report {

struct ReportOptions {
  pass::ImageSource source;
  bool json = false;
};

// Streams the report to `out`, reading with `context` (see pass.h). Returns
// the exit status: 0 when every item of the disk would be cut whole, 2 when
// some would not, 1 when the image cannot be opened or read (said on
// `err`). Never exits, so it can run in-process.
int Run(pass::PassContext& context, const ReportOptions& options, pass::TextOut& out,
        pass::TextOut& err);

}  // namespace report

#endif  // ZORVEX_REPORT_REPORT_H_
