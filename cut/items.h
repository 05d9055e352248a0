// The blocks cut out of a disk of an image, and the files they go to.
#ifndef ZORVEX_CUT_ITEMS_H_
#define ZORVEX_CUT_ITEMS_H_

#include <cstdio>

namespace cut {

// Every item is read as 1,024-byte sectors, numbered 1 to 5 on each track.
inline constexpr int kItemSizeCode = 3;
inline constexpr int kFirstSector = 1;
inline constexpr int kLastSector = 5;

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

// The sectors an item reads, all on its own track.
constexpr int ItemLastSector(int r, int skip, int length) { return r + (skip + length - 1) / 1024; }

constexpr bool ItemsStayOnTheirTracks() {
  if (ItemLastSector(kDriverItem.r, kDriverItem.skip, kDriverItem.length) > kLastSector) {
    return false;
  }
  for (const MusItem& item : kMusItems) {
    if (item.track != 0 && ItemLastSector(item.r, item.skip, item.length) > kLastSector) {
      return false;
    }
  }
  return true;
}

static_assert(ItemsStayOnTheirTracks());

// The most bytes that one item's run reads.
constexpr int LargestItemRun() {
  int largest = kDriverItem.skip + kDriverItem.length;
  for (const MusItem& item : kMusItems) {
    if (item.skip + item.length > largest) largest = item.skip + item.length;
  }
  return largest;
}

// Calls `visit(const Item&)` for every item in cut order: DRIVER, then each
// MUS row, named for its row, its C and H taken from its track index.
template <typename Visit>
void ForEachItem(Visit visit) {
  visit(kDriverItem);
  int row = 0;
  for (const MusItem* item = kMusItems; item->track != 0; ++item) {
    char name[16];
    std::snprintf(name, sizeof name, "MUS%02d", row++);
    visit(Item{name, item->track, item->track >> 1, item->track & 1, item->r, kItemSizeCode,
               item->skip, item->length});
  }
}

// Calls `visit(track, c, h, r, n)` for every sector that the items read, item
// by item in cut order.
template <typename Visit>
void ForEachItemSector(Visit visit) {
  ForEachItem([&](const Item& item) {
    const int last = ItemLastSector(item.r, item.skip, item.length);
    for (int r = item.r; r <= last; ++r) visit(item.track, item.c, item.h, r, item.n);
  });
}

}  // namespace cut

#endif  // ZORVEX_CUT_ITEMS_H_
