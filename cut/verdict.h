// How the cut finds each item, and what a disk holds of the items, in
// counts and in words: the verdict that the report gives each disk, the
// disk of an image that holds more of them than the one taken, and the
// note that says a disk holds another layout. The cut and the report say
// these in the same words.
#ifndef ZORVEX_CUT_VERDICT_H_
#define ZORVEX_CUT_VERDICT_H_

#include <bitset>
#include <string>
#include <vector>

#include "d88/d88_image.h"

namespace cut {

// How the cut finds an item whose run read `run`: whole, read only in part,
// or missing (its first sector absent or short: nothing is cut).
enum class ItemState { kWhole, kPartial, kMissing };
ItemState StateOf(const d88::RunOutcome& run);
// The bytes of an item's file that come from the image: of the run's `skip`
// + `length` bytes, those of its whole steps and of a short sector that
// ended it, less the `skip` dropped from the front; 0 for a missing item.
int BytesFromImage(const d88::RunOutcome& run, int skip, int length);

// How many of the twelve items the cut finds whole, partial or missing.
struct ItemCounts {
  int items = 0;
  int whole = 0;
  int partial = 0;
  int missing = 0;
  void Add(ItemState state);
};

// How many items the cut takes: 12.
int ItemCount();
// The items as the cut would find them on the disk that `reader`
// has selected, counted; reading fails as the reader's ReadFailed() says.
ItemCounts CountItems(d88::D88Image& reader);
// Tells the reader to keep the first record of every sector that the items
// read as it walks their tracks: their lookups then need no walk again.
void KeepItemRecords(d88::D88Image& reader);
// "9 of 12 items whole, 2 partial, 1 missing": the report's closing words.
std::string CountsText(const ItemCounts& counts);

// A disk that holds more whole items than the one taken, or index -1.
struct DiskChoice {
  int index = -1;
  int whole = 0;
  int items = 0;
};
// Of `counts` (by disk index; a disk that is no real disk counts nothing),
// the disk with the most whole items, the first of those that tie, when it
// holds more than `whole`.
DiskChoice BetterDisk(const std::vector<ItemCounts>& counts, int whole);
// The counts of every disk of the image that `reader` has open, as
// BetterDisk takes them: a repeat or a zero header counts nothing. Leaves
// no disk selected.
std::vector<ItemCounts> CountEveryDisk(d88::D88Image& reader);
// "disk 1 holds 12 of 12 items whole: take it with -d 1"
std::string BetterDiskText(const DiskChoice& choice);

// The size codes of a disk's records.
using SizeCodes = std::bitset<256>;
// The size codes of every record of the disk that `reader` has selected.
SizeCodes DiskSizeCodes(d88::D88Image& reader);
// "this disk holds 256-byte sectors (N 1); the items are 1,024-byte sectors
// (N 3) of a 2HD disk" when no item is whole and the disk holds records of
// other sizes only, plainly another layout than the items'; else empty.
std::string LayoutNote(int whole, const SizeCodes& codes);
// When the file that `reader` has open reads as a D88 only because no
// format claims it (`forced` false), and that reading is plainly of no disk:
// its first disk's header is not sound (a size field below a header's or
// past the file's end, a media type or write-protect byte that no disk
// has) and no track of any disk holds a record that looks like one of its
// track. Then the line that says so with the fact that shows it; else "".
// Leaves no disk selected.
std::string NotImageText(d88::D88Image& reader, bool forced);
// For a file that no format claims (read as a D88 unless `forced`), the
// line that a format gives of a size close to its own, naming the option
// that reads it so; else "".
std::string FormatHintText(const d88::D88Image& reader, bool forced);

// The nominal bytes of a sector of size code `n`, 0 to 255, as a number;
// past any sector a record can state, only the code: "128 << 49".
std::string NominalSize(int n);

}  // namespace cut

#endif  // ZORVEX_CUT_VERDICT_H_
