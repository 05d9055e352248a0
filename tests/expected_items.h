// What the tool must cut, written out on its own so that the tests do not
// take the item table from the code under test.
#ifndef ZORVEX_TESTS_EXPECTED_ITEMS_H_
#define ZORVEX_TESTS_EXPECTED_ITEMS_H_

namespace testing_d88 {

struct ExpectedItem {
  const char* name;
  int track;  // on the first disk, as 1,024-byte sectors numbered 1..5
  int r;      // of the first sector read
  int skip;
  int length;
};

inline constexpr ExpectedItem kExpectedItems[] = {
    {"DRIVER", 2, 1, 0, 4864},   {"MUS00", 6, 4, 0, 2048},    {"MUS01", 63, 1, 0, 3072},
    {"MUS02", 64, 1, 0, 2048},   {"MUS03", 64, 3, 0, 2048},   {"MUS04", 65, 1, 0, 373},
    {"MUS05", 65, 1, 373, 1675}, {"MUS06", 65, 3, 373, 1675}, {"MUS07", 66, 1, 373, 1675},
    {"MUS08", 66, 3, 373, 1675}, {"MUS09", 66, 5, 0, 768},    {"MUS10", 67, 1, 0, 4096},
};

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_EXPECTED_ITEMS_H_
