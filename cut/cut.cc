#include "cut/cut.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <system_error>

#include "cut/items.h"
#include "d88/d88_image.h"

namespace cut {
namespace {

// "ファイルをオープンできません." in Shift_JIS, spelled in bytes so that the
// encoding of this source file cannot change it.
constexpr char kOpenFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

d88::D88Image reader;
// Every item is read into it from its first byte. A run zero-fills what it
// did not read, so no byte of an earlier item or pass ever shows through.
unsigned char read_buffer[kReadBufferSize];

// The pass that is running: its console, where its files go, and how it
// ends so far.
std::FILE* console_out = stdout;
std::FILE* console_err = stderr;
const char* output_dir = nullptr;
int exit_status = 0;
bool incomplete_files = false;
// What became of the items, in cut order, for the option forms' summary.
int whole_items = 0;
std::string partial_items, missing_items, unwritten_items;

void AddName(std::string& names, const char* name) {
  if (!names.empty()) names += ", ";
  names += name;
}

constexpr bool FitsReadBuffer(int skip, int length) {
  return skip >= 0 && length >= 0 && skip <= kReadBufferSize - length;
}

constexpr bool MusItemsFitReadBuffer() {
  for (const MusItem& item : kMusItems) {
    if (!FitsReadBuffer(item.skip, item.length)) return false;
  }
  return true;
}

static_assert(FitsReadBuffer(kDriverItem.skip, kDriverItem.length));
static_assert(MusItemsFitReadBuffer());

// Reports a failure that the pass goes on past, and fails the pass.
void Warn(const char* what, const char* reason) {
  // Keeps the order of both streams when they go to one place.
  std::fflush(console_out);
  std::fprintf(console_err, "zorvex: %s: %s\n", what, reason);
  exit_status = 1;
}

// The item's file as the user finds it: NAME, or DIR/NAME.
std::string OutputPath(const char* name) {
  if (output_dir == nullptr) return name;
  std::string path = output_dir;
  const char last = path.back();
#ifdef _WIN32
  if (last != '/' && last != '\\' && last != ':') path += '/';
#else
  if (last != '/') path += '/';
#endif
  return path + name;
}

// False when the file could not be written; it is then reported and gone.
bool WriteItem(const std::string& path, const unsigned char* data, int length) {
  std::FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) {
    Warn(path.c_str(), std::strerror(errno));
    return false;
  }
  const size_t size = static_cast<size_t>(length);
  bool ok = std::fwrite(data, 1, size, out) == size;
  int error = errno;
  if (std::fclose(out) != 0 && ok) {
    ok = false;
    error = errno;
  }
  if (!ok) {
    // An incomplete file must not pass for a cut item.
    std::remove(path.c_str());
    Warn(path.c_str(), std::strerror(error));
  }
  return ok;
}

// Names what ended a run early, for the warning of a partly read item.
void WarnIncomplete(const std::string& path, const d88::RunOutcome& run, int skip, int length) {
  const int kept = BytesFromImage(run, skip, length);
  const char* cause = reader.ReadFailed() ? "unreadable" : run.missing ? "missing" : "short";
  std::fflush(console_out);
  std::fprintf(console_err,
               "zorvex: %s: %d of %d bytes read, the rest is zero: sector %d of track %d %s\n",
               path.c_str(), kept, length, run.r, run.track, cause);
  incomplete_files = true;
}

}  // namespace

ItemState StateOf(const d88::RunOutcome& run) {
  if (run.done == 0) return ItemState::kMissing;
  return run.stopped ? ItemState::kPartial : ItemState::kWhole;
}

int BytesFromImage(const d88::RunOutcome& run, int skip, int length) {
  if (run.done == 0) return 0;
  const int from_image = run.done + run.short_bytes - skip;
  return from_image < 0 ? 0 : from_image < length ? from_image : length;
}

bool OpenImage(d88::D88Image& image, const ImageSource& source, bool plain, std::FILE* err) {
  const char* path = source.image;
  if (!image.Open(path, source.format)) {
    if (plain) {
      std::fputs(kOpenFailure, err);
    } else if (!image.FormatError().empty() && source.format != nullptr) {
      const d88::ImageFormat* format = d88::FindImageFormat(source.format);
      std::fprintf(err, "zorvex: %s: not %s image: %s\n", path,
                   format != nullptr ? format->a_name : source.format, image.FormatError().c_str());
    } else if (!image.FormatError().empty()) {
      std::fprintf(err, "zorvex: %s: %s\n", path, image.FormatError().c_str());
    } else {
      std::fprintf(err, "zorvex: %s: %s\n", path,
                   image.Error() != 0 ? std::strerror(image.Error()) : "cannot be opened");
    }
    return false;
  }
  if (source.disk_given && source.disk >= image.DiskCount()) {
    std::fprintf(err, "zorvex: %s: no disk %d (the image holds %d)\n", path, source.disk,
                 image.DiskCount());
    image.Open(nullptr);
    return false;
  }
  return true;
}

std::string ReadFailure(const d88::D88Image& image) {
  return image.Error() != 0 ? std::strerror(image.Error()) : "read error";
}

bool CutItem(const char* name, int track, int c, int h, int r, int n, int skip, int length) {
  d88::RunOutcome run;
  if (FitsReadBuffer(skip, length)) {
    reader.ReadSectors(track, c, h, r, n, read_buffer, skip + length, &run);
  }
  const ItemState state = StateOf(run);
  if (state == ItemState::kMissing) {
    AddName(missing_items, name);
    return false;
  }
  // What the run did not read is zero, never what an earlier item left.
  const int read = run.done + run.short_bytes;
  if (read < skip + length) {
    std::memset(read_buffer + read, 0, static_cast<size_t>(skip + length - read));
  }
  std::fprintf(console_out, "cutting ... %s\n", name);
  const std::string path = OutputPath(name);
  if (!WriteItem(path, read_buffer + skip, length)) {
    AddName(unwritten_items, name);
  } else if (state == ItemState::kPartial) {
    WarnIncomplete(path, run, skip, length);
    AddName(partial_items, name);
  } else {
    ++whole_items;
  }
  return true;
}

int Run(const CutOptions& options, std::FILE* out, std::FILE* err) {
  console_out = out;
  console_err = err;
  output_dir = nullptr;
  exit_status = 0;
  incomplete_files = false;
  whole_items = 0;
  partial_items.clear();
  missing_items.clear();
  unwritten_items.clear();
  const char* path = options.source.image;
  if (!OpenImage(reader, options.source, options.plain, err)) return 1;
  // The option forms say that there is nothing to cut, whether or not the
  // disk was asked for; the plain form cuts nothing in silence.
  if (!options.plain && reader.DiskCount() == 0) {
    std::fprintf(err, "zorvex: %s: no disk %d (the image holds 0)\n", path, options.source.disk);
    reader.Open(nullptr);
    return 1;
  }
  const bool disk = reader.SelectDisk(options.source.disk);
  if (disk && options.output_dir != nullptr) {
    std::error_code error;
    std::filesystem::create_directories(std::filesystem::u8path(options.output_dir), error);
    if (error) {
      std::fprintf(err, "zorvex: %s: %s\n", options.output_dir, error.message().c_str());
      reader.Open(nullptr);
      return 1;
    }
    output_dir = options.output_dir;
  }
  reader.SetSectorRange(kFirstSector, kLastSector);

  int items = 0;
  ForEachItem([&items](const Item& item) {
    CutItem(item.name, item.track, item.c, item.h, item.r, item.n, item.skip, item.length);
    ++items;
  });

  if (reader.ReadFailed()) {
    Warn(path, options.plain ? "read error" : ReadFailure(reader).c_str());
  }
  reader.Open(nullptr);
  if (options.plain) return exit_status == 0 && incomplete_files ? 2 : exit_status;
  // The option forms end with what they left out, after every other line.
  if (whole_items == items) return exit_status;
  std::string summary =
      std::to_string(whole_items) + " of " + std::to_string(items) + " items whole";
  if (!partial_items.empty()) summary += "; partial " + partial_items;
  if (!missing_items.empty()) summary += "; missing " + missing_items;
  if (!unwritten_items.empty()) summary += "; not written " + unwritten_items;
  std::fflush(out);
  std::fprintf(err, "zorvex: %s: %s\n", path, summary.c_str());
  return exit_status != 0 ? exit_status : 2;
}

}  // namespace cut
