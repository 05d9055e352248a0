/*
 * Judges how many of the cut's items a disk yields and words the findings. CountItems runs every
 * item through the reader without keeping data, and StateOf sorts each outcome into whole, partial
 * or missing. CountEveryDisk repeats this for the image's disks, so that BetterDisk can find one
 * with more whole items. The counts work on the disk the reader has selected, so a caller selects
 * one first and must not rely on it after CountEveryDisk.
 */
#include "cut/verdict.h"

#include <algorithm>

#include "cut/items.h"

namespace cut {

ItemState StateOf(const d88::RunOutcome& run) {
  // Bytes of a short first sector do not count here: without `done` the item is missing, whatever
  // `short_bytes` holds.
  if (run.done == 0) return ItemState::kMissing;
  return run.stopped ? ItemState::kPartial : ItemState::kWhole;
}

// Counts the bytes of the written part that were read, kept within 0 and `length`. For MUS05 (skip
// 373, length 1675) a run that ends after one sector of 1,024 bytes gives 1024 - 373 = 651.
int BytesFromImage(const d88::RunOutcome& run, int skip, int length) {
  if (run.done == 0) return 0;
  const int from_image = run.done + run.short_bytes - skip;
  return from_image < 0 ? 0 : from_image < length ? from_image : length;
}

void ItemCounts::Add(ItemState state) {
  ++items;
  switch (state) {
    case ItemState::kWhole:
      ++whole;
      return;
    case ItemState::kPartial:
      ++partial;
      return;
    case ItemState::kMissing:
      ++missing;
      return;
  }
}

// Counted by the same walk that cuts, so it follows the table: DRIVER and the 11 MUS rows before
// the end row make 12.
int ItemCount() {
  int count = 0;
  ForEachItem([&](const Item&) { ++count; });
  return count;
}

// Asks for the same sectors and the same skip + length bytes as CutItem, so its states foretell
// what a cut of the selected disk would read.
ItemCounts CountItems(d88::D88Image& reader) {
  reader.SetSectorRange(kFirstSector, kLastSector);
  ItemCounts counts;
  ForEachItem([&](const Item& item) {
    d88::RunOutcome run;
    // The state needs no data: only which records are there and what the
    // file holds of them.
    reader.ReadSectors(item.track, item.c, item.h, item.r, item.n, nullptr, item.skip + item.length,
                       &run);
    counts.Add(StateOf(run));
  });
  return counts;
}

std::string CountsText(const ItemCounts& counts) {
  std::string text =
      std::to_string(counts.whole) + " of " + std::to_string(counts.items) + " items whole";
  if (counts.partial > 0) text += ", " + std::to_string(counts.partial) + " partial";
  if (counts.missing > 0) text += ", " + std::to_string(counts.missing) + " missing";
  return text;
}

DiskChoice BetterDisk(const std::vector<ItemCounts>& counts, int whole) {
  DiskChoice choice;
  for (std::size_t index = 0; index < counts.size(); ++index) {
    const ItemCounts& disk = counts[index];
    // Both comparisons are strict: a disk must beat `whole`, and of equals the lowest index wins.
    // With 3, 12 and 12 whole items against 3, disk 1 is chosen.
    if (disk.whole > whole && disk.whole > choice.whole) {
      choice.index = static_cast<int>(index);
      choice.whole = disk.whole;
      choice.items = disk.items;
    }
  }
  return choice;
}

std::vector<ItemCounts> CountEveryDisk(d88::D88Image& reader) {
  // One entry for each disk, so an index here is a disk number; disks skipped below keep their
  // default counts.
  std::vector<ItemCounts> counts(static_cast<std::size_t>(reader.DiskCount()));
  for (int index = 0; index < reader.DiskCount(); ++index) {
    // Repeats of another disk and disks with a zero header are not counted, so BetterDisk does not
    // point the user to them.
    if (reader.DiskRepeatOf(index) >= 0 || reader.DiskHeaderZero(index)) continue;
    if (!reader.SelectDisk(index)) continue;
    counts[static_cast<std::size_t>(index)] = CountItems(reader);
  }
  // The caller's selection is gone after this, so whatever needs it, such as DiskSizeCodes, has to
  // run before.
  reader.SelectDisk(-1);
  return counts;
}

std::string BetterDiskText(const DiskChoice& choice) {
  const std::string disk = std::to_string(choice.index);
  return "disk " + disk + " holds " + std::to_string(choice.whole) + " of " +
         std::to_string(choice.items) + " items whole: take it with -d " + disk;
}

SizeCodes DiskSizeCodes(d88::D88Image& reader) {
  SizeCodes codes;
  for (int track = 0; track < d88::kTrackCount; ++track) {
    if (!reader.TrackReadable(track)) continue;
    reader.WalkTrack(track, [&](const d88::RecordView& record) {
      // A set, so a size code found on many records is held once.
      codes.set(static_cast<std::size_t>(record.n()));
      return false;
    });
  }
  return codes;
}

void KeepItemRecords(d88::D88Image& reader) {
  std::vector<std::vector<std::uint32_t>> ids(d88::kTrackCount);
  ForEachItemSector([&](int track, int c, int h, int r, int n) {
    std::vector<std::uint32_t>& of_track = ids[static_cast<std::size_t>(track)];
    const auto id = static_cast<std::uint32_t>(d88::PackId(c, h, r, n));
    // Items share sectors: MUS04 and MUS05 both read sector 1 of track index 65, whose id is
    // listed once.
    if (std::find(of_track.begin(), of_track.end(), id) == of_track.end()) of_track.push_back(id);
  });
  reader.KeepFirstOf(std::move(ids));
}

std::string NotImageText(d88::D88Image& reader, bool forced) {
  // Silent when the user named the format or the image was not read as the default one.
  if (forced || !reader.ReadAsDefault()) return "";
  const std::string reason = reader.NotImageReason();
  return reason.empty() ? "" : "not a disk image: " + reason;
}

std::string FormatHintText(const d88::D88Image& reader, bool forced) {
  if (forced || !reader.ReadAsDefault()) return "";
  return d88::FormatSizeHint(reader.FileSize());
}

std::string NominalSize(int n) {
  // 128 is 2 to the 7th, so a shift of 56 or more would overflow 64 signed bits; codes above 48
  // are written as a formula instead.
  return n <= 48 ? d88::Grouped(std::int64_t{128} << n) : "128 << " + std::to_string(n);
}

namespace {

// "256-byte sectors (N 1)", "128- and 256-byte sectors (N 0, 1)"; past
// four sizes, "... and 2,048-byte sectors and 5 more sizes (N 0, 1, 2, 4
// and 5 more)".
std::string SectorSizes(const SizeCodes& codes) {
  constexpr std::size_t kMaxNamed = 4;
  std::vector<int> held;
  for (int n = 0; n < 256; ++n) {
    if (codes.test(static_cast<std::size_t>(n))) held.push_back(n);
  }
  const std::size_t named = std::min(held.size(), kMaxNamed);
  std::string sizes, numbers;
  for (std::size_t i = 0; i < named; ++i) {
    const int n = held[i];
    sizes += (i == 0 ? "" : i + 1 == named ? " and " : ", ") + NominalSize(n) + "-";
    numbers += (i == 0 ? "" : ", ") + std::to_string(n);
  }
  // With codes 0, 1, 2, 4 and 5, four are named and one is left, which gives "and 1 more size".
  if (named < held.size()) {
    const std::string more = " and " + std::to_string(held.size() - named) + " more";
    return sizes + "byte sectors" + more + (held.size() - named == 1 ? " size" : " sizes") +
           " (N " + numbers + more + ")";
  }
  return sizes + "byte sectors (N " + numbers + ")";
}

}  // namespace

std::string LayoutNote(int whole, const SizeCodes& codes) {
  // Silent when an item is whole or any record has the items' own size, as the sector size then
  // explains nothing. The test for no codes also keeps SectorSizes from an empty list.
  if (whole > 0 || codes.none() || codes.test(kItemSizeCode)) return "";
  return "this disk holds " + SectorSizes(codes) + "; the items are " +
         d88::Grouped(128 << kItemSizeCode) + "-byte sectors (N " + std::to_string(kItemSizeCode) +
         ") of a 2HD disk";
}

}  // namespace cut
