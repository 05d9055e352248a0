// The blocks cut out of the first disk of an image, and the files they go to.
#ifndef ZORVEX_CUT_ITEMS_H_
#define ZORVEX_CUT_ITEMS_H_

namespace cut {

// Every item is read as 1,024-byte sectors.
inline constexpr int kItemSizeCode = 3;

struct Item {
  const char* name;
  int track;  // track index
  int c;
  int h;
  int r;
  int n;
  int skip;    // bytes read and dropped from the front
  int length;  // bytes written
};

// Sectors 1 to 4 of track index 2 whole and the first 768 bytes of sector 5.
inline constexpr Item kDriverItem = {"DRIVER", 2, 1, 0, 1, kItemSizeCode, 0, 4864};

// A MUS item's C and H follow from its track index; its name from its row.
struct MusItem {
  int track;  // track index; 0 ends the table
  int r;
  int skip;
  int length;
};

inline constexpr MusItem kMusItems[] = {
    {6, 4, 0, 2048},     // MUS00
    {63, 1, 0, 3072},    // MUS01
    {64, 1, 0, 2048},    // MUS02
    {64, 3, 0, 2048},    // MUS03
    {65, 1, 0, 373},     // MUS04: the front of the two sectors MUS05 ends
    {65, 1, 373, 1675},  // MUS05
    {65, 3, 373, 1675},  // MUS06
    {66, 1, 373, 1675},  // MUS07
    {66, 3, 373, 1675},  // MUS08
    {66, 5, 0, 768},     // MUS09
    {67, 1, 0, 4096},    // MUS10
    {0, 0, 0, 0},
};

}  // namespace cut

#endif  // ZORVEX_CUT_ITEMS_H_
