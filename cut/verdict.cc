#include "cut/verdict.h"

#include "cut/items.h"

namespace cut {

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
    if (disk.whole > whole && disk.whole > choice.whole) {
      choice.index = static_cast<int>(index);
      choice.whole = disk.whole;
      choice.items = disk.items;
    }
  }
  return choice;
}

std::vector<ItemCounts> CountEveryDisk(d88::D88Image& reader) {
  std::vector<ItemCounts> counts(static_cast<std::size_t>(reader.DiskCount()));
  for (int index = 0; index < reader.DiskCount(); ++index) {
    if (reader.DiskRepeatOf(index) >= 0 || reader.DiskHeaderZero(index)) continue;
    if (!reader.SelectDisk(index)) continue;
    counts[static_cast<std::size_t>(index)] = CountItems(reader);
  }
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
      codes.set(static_cast<std::size_t>(record.n()));
      return false;
    });
  }
  return codes;
}

std::string NominalSize(int n) {
  return n <= 48 ? d88::Grouped(std::int64_t{128} << n) : "128 << " + std::to_string(n);
}

namespace {

// "256-byte sectors (N 1)", "128- and 256-byte sectors (N 0, 1)".
std::string SectorSizes(const SizeCodes& codes) {
  std::vector<int> held;
  for (int n = 0; n < 256; ++n) {
    if (codes.test(static_cast<std::size_t>(n))) held.push_back(n);
  }
  std::string sizes, numbers;
  for (std::size_t i = 0; i < held.size(); ++i) {
    const int n = held[i];
    sizes += (i == 0 ? "" : i + 1 == held.size() ? " and " : ", ") + NominalSize(n) + "-";
    numbers += (i == 0 ? "" : ", ") + std::to_string(n);
  }
  return sizes + "byte sectors (N " + numbers + ")";
}

}  // namespace

std::string LayoutNote(int whole, const SizeCodes& codes) {
  if (whole > 0 || codes.none() || codes.test(kItemSizeCode)) return "";
  return "this disk holds " + SectorSizes(codes) + "; the items are " +
         d88::Grouped(128 << kItemSizeCode) + "-byte sectors (N " + std::to_string(kItemSizeCode) +
         ") of a 2HD disk";
}

}  // namespace cut
