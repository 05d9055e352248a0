/*
 * Opens the image a pass reads, from bytes in memory or from a path, and checks the disk asked
 * for, so that a false return has already put its message on the error stream and the caller only
 * has to stop.
 */
#include "pass/pass.h"

#include <cstring>
#include <string>

#include "d88/d88_image.h"
#include "formats/image_format.h"

namespace pass {
namespace {

// "ファイルをオープンできません." in Shift_JIS, spelled in bytes so that the
// encoding of this source file cannot change it.
constexpr char kOpenFailure[] =
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.\n";

}  // namespace

bool OpenImage(d88::D88Image& image, const ImageSource& source, bool plain, TextOut& err) {
  const char* path = source.image;
  const bool opened = source.data != nullptr ? image.Open(source.data, source.size, source.format)
                                             : image.Open(path, source.format);
  if (!opened) {
    // The plain message is fixed, so this case comes before those that name the path or a reason.
    if (plain) {
      err.Put(kOpenFailure);
    } else if (!image.FormatError().empty() && source.format != nullptr) {
      const d88::ImageFormat* format = d88::FindImageFormat(source.format);
      err.Print("zorvex: %s: not %s image: %s\n", path,
                format != nullptr ? format->a_name : source.format, image.FormatError().c_str());
    } else if (!image.FormatError().empty()) {
      err.Print("zorvex: %s: %s\n", path, image.FormatError().c_str());
    } else {
      err.Print("zorvex: %s: %s\n", path,
                image.Error() != 0 ? std::strerror(image.Error()) : "cannot be opened");
    }
    return false;
  }
  // Disks count from 0: of an image that holds 2, disk 1 passes and disk 2 is refused. Without
  // disk_given the number is not checked.
  if (source.disk_given && source.disk >= image.DiskCount()) {
    err.Print("zorvex: %s: no disk %d (the image holds %d)\n", path, source.disk,
              image.DiskCount());
    image.Open(nullptr);
    return false;
  }
  return true;
}

std::string ReadFailure(const d88::D88Image& image) {
  return image.Error() != 0 ? std::strerror(image.Error()) : "read error";
}

}  // namespace pass
