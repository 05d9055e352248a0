#include "cut/cut.h"

#include <cstring>
#include <string>
#include <vector>

#include "cut/items.h"
#include "cut/verdict.h"
#include "d88/d88_image.h"
#include "pass/pass.h"

namespace cut {
namespace {

constexpr bool FitsReadBuffer(int skip, int length) {
  return skip >= 0 && length >= 0 && skip <= pass::kReadBufferSize - length;
}

constexpr bool MusItemsFitReadBuffer() {
  for (const MusItem& item : kMusItems) {
    if (!FitsReadBuffer(item.skip, item.length)) return false;
  }
  return true;
}

static_assert(FitsReadBuffer(kDriverItem.skip, kDriverItem.length));
static_assert(MusItemsFitReadBuffer());

// A line on standard error, after what standard output holds so far: both
// keep their order when they go to one place.
void Warn(const pass::PassOutputs& outputs, const std::string& what, const std::string& reason) {
  int ignored;
  outputs.out.Flush(&ignored);
  outputs.err.Print("zorvex: %s: %s\n", what.c_str(), reason.c_str());
}

// The item's file as the user finds it: NAME, or FOLDER/NAME.
std::string OutputPath(const char* folder, const char* name) {
  if (folder == nullptr || *folder == '\0') return name;
  std::string path = folder;
  const char last = path.back();
#ifdef _WIN32
  if (last != '/' && last != '\\' && last != ':') path += '/';
#else
  if (last != '/') path += '/';
#endif
  return path + name;
}

// What the option forms say they left out, in cut order.
struct Tally {
  int items = 0;
  int whole = 0;
  std::string partial, missing, not_written;

  void Add(const char* name, ItemResult result) {
    ++items;
    switch (result) {
      case ItemResult::kWhole:
        ++whole;
        return;
      case ItemResult::kPartial:
        return AddName(partial, name);
      case ItemResult::kMissing:
        return AddName(missing, name);
      case ItemResult::kNotWritten:
        return AddName(not_written, name);
    }
  }
  // "9 of 12 items whole; partial DRIVER; missing MUS02, MUS03"
  std::string Summary() const {
    std::string text = std::to_string(whole) + " of " + std::to_string(items) + " items whole";
    if (!partial.empty()) text += "; partial " + partial;
    if (!missing.empty()) text += "; missing " + missing;
    if (!not_written.empty()) text += "; not written " + not_written;
    return text;
  }

 private:
  static void AddName(std::string& names, const char* name) {
    if (!names.empty()) names += ", ";
    names += name;
  }
};

// The lines after the summary of a cut that did not write every item
// whole: when none of the disk taken is whole, why (the file is no disk
// image, or the disk holds another layout) and a format's word on the
// file's size; and the disk of the image that holds more whole items, if
// any. Leaves no disk selected.
std::vector<std::string> WhyAndWhere(d88::D88Image& reader, bool forced) {
  std::vector<std::string> lines;
  const ItemCounts counts = CountItems(reader);
  std::string not_image;
  if (counts.whole == 0) {
    const std::string layout = LayoutNote(0, DiskSizeCodes(reader));
    not_image = NotImageText(reader, forced);
    const std::string& why = not_image.empty() ? layout : not_image;
    if (!why.empty()) lines.push_back(why);
    const std::string hint = FormatHintText(reader, forced);
    if (!hint.empty()) lines.push_back(hint);
  }
  if (!not_image.empty()) return lines;
  const DiskChoice better = BetterDisk(CountEveryDisk(reader), counts.whole);
  if (better.index >= 0) lines.push_back(BetterDiskText(better));
  return lines;
}

}  // namespace

ItemResult CutItem(pass::PassContext& context, const pass::PassOutputs& outputs, const char* folder,
                   const Item& item) {
  d88::D88Image& reader = context.reader;
  unsigned char* const buffer = context.read_buffer;
  const int wanted = item.skip + item.length;
  d88::RunOutcome run;
  if (FitsReadBuffer(item.skip, item.length)) {
    reader.SetSectorRange(kFirstSector, kLastSector);
    reader.ReadSectors(item.track, item.c, item.h, item.r, item.n, buffer, wanted, &run);
  }
  const ItemState state = StateOf(run);
  if (state == ItemState::kMissing) return ItemResult::kMissing;
  // What the run did not read is zero, never what an earlier item left.
  const int read = run.done + run.short_bytes;
  if (read < wanted) std::memset(buffer + read, 0, static_cast<size_t>(wanted - read));
  outputs.out.Print("cutting ... %s\n", item.name);
  const std::string path = OutputPath(folder, item.name);
  std::string why;
  if (!outputs.items.Write(path, buffer + item.skip, static_cast<std::size_t>(item.length), &why)) {
    Warn(outputs, path, why);
    return ItemResult::kNotWritten;
  }
  if (state == ItemState::kWhole) return ItemResult::kWhole;
  // Names what ended the run early.
  const int kept = BytesFromImage(run, item.skip, item.length);
  const char* cause = reader.ReadFailed() ? "unreadable" : run.missing ? "missing" : "short";
  Warn(outputs, path,
       std::to_string(kept) + " of " + std::to_string(item.length) +
           " bytes read, the rest is zero: sector " + std::to_string(run.r) + " of track " +
           std::to_string(run.track) + " " + cause);
  return ItemResult::kPartial;
}

int Run(pass::PassContext& context, const CutOptions& options, const pass::PassOutputs& outputs) {
  d88::D88Image& reader = context.reader;
  const char* path = options.source.image;
  if (!pass::OpenImage(reader, options.source, options.plain, outputs.err)) return 1;
  KeepItemRecords(reader);
  // The option forms say that there is nothing to cut, whether or not the
  // disk was asked for; the plain form cuts nothing in silence.
  if (!options.plain && reader.DiskCount() == 0) {
    outputs.err.Print("zorvex: %s: no disk %d (the image holds 0)\n", path, options.source.disk);
    reader.Open(nullptr);
    return 1;
  }
  const bool disk = reader.SelectDisk(options.source.disk);
  // No folder, or an empty name of one: the current working directory.
  const char* folder =
      options.output_dir != nullptr && *options.output_dir != '\0' ? options.output_dir : nullptr;
  // A cut that will write no item leaves no empty folder behind.
  if (disk && folder != nullptr && CountItems(reader).missing < ItemCount()) {
    std::string why;
    if (!outputs.items.MakeFolder(folder, &why)) {
      outputs.err.Print("zorvex: %s: %s\n", folder, why.c_str());
      reader.Open(nullptr);
      return 1;
    }
  }

  Tally tally;
  ForEachItem(
      [&](const Item& item) { tally.Add(item.name, CutItem(context, outputs, folder, item)); });

  int status = !tally.not_written.empty() ? 1 : 0;
  if (reader.ReadFailed()) {
    Warn(outputs, path, options.plain ? "read error" : pass::ReadFailure(reader));
    status = 1;
  }
  std::vector<std::string> after;
  if (!options.plain && tally.whole < tally.items && !reader.ReadFailed()) {
    after = WhyAndWhere(reader, options.source.format != nullptr);
  }
  reader.Open(nullptr);
  if (options.plain) return status == 0 && !tally.partial.empty() ? 2 : status;
  // The option forms end with what they left out, after every other line,
  // and why none is whole, and where the items are instead.
  if (tally.whole == tally.items) return status;
  Warn(outputs, path, tally.Summary());
  for (const std::string& line : after) Warn(outputs, path, line);
  return status != 0 ? status : 2;
}

}  // namespace cut
