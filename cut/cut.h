// The cut pass: opens an image, takes one of its disks and writes each item
// to a file of the item's name.
#ifndef ZORVEX_CUT_CUT_H_
#define ZORVEX_CUT_CUT_H_

#include "cut/items.h"
#include "pass/pass.h"

namespace cut {

// What one pass cuts, and where to.
struct CutOptions {
  pass::ImageSource source;
  const char* output_dir = nullptr;  // null: the current working directory
  // The plain `zorvex IMAGE` command line, whose messages are fixed.
  bool plain = false;
};

// What became of an item.
enum class ItemResult { kWhole, kPartial, kMissing, kNotWritten };

// Cuts `item` out of the disk that `context.reader` has selected into the
// file of its name in `folder` (null or empty: the current directory), announcing
// it on standard output. An item whose first sector was not read whole is
// missing: nothing is printed or touched. Bytes that the run could not read
// are zero, and standard error says so. A file that cannot be written is
// reported and gone.
ItemResult CutItem(pass::PassContext& context, const pass::PassOutputs& outputs, const char* folder,
                   const Item& item);

// The whole cut. Returns the exit status: 0, 2 when a file it wrote is
// incomplete (in the option forms: when not every item was written whole),
// 1 on a failure. Never exits, so it can run in-process; whoever writes the
// standard output last checks that it could be written.
int Run(pass::PassContext& context, const CutOptions& options, const pass::PassOutputs& outputs);

}  // namespace cut

#endif  // ZORVEX_CUT_CUT_H_
