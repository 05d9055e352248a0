// Writes one logical disk, as the image builder states it, in the disk-image
// formats besides D88, so that tests can compare what the tool makes of the
// same disk in every format.
#ifndef ZORVEX_TESTS_FORMAT_WRITERS_H_
#define ZORVEX_TESTS_FORMAT_WRITERS_H_

#include <optional>

#include "tests/image_builder.h"

namespace testing_d88 {

// A 2HD disk: 77 cylinders, 2 heads and R 1..8 of 1,024 bytes on every
// track, holding the sample's records where the items are.
Disk Full2hdDisk();

// The disk as a raw 2HD dump, or nothing when the format cannot hold it.
// Every track must hold R 1..8 of N 3 in order with no flags; a missing
// record, or one shorter than 1,024 bytes, must be where the file ends:
// every later record is missing too.
std::optional<Bytes> ToHdm(const Disk& disk);

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_FORMAT_WRITERS_H_
