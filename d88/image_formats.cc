// Every format besides D88 that the reader knows, in the order in which a
// file is tried against them.
#include "d88/image_format.h"

namespace d88 {

extern const ImageFormat kHdmFormat;

const ImageFormat* const kImageFormats[] = {&kHdmFormat};
const int kImageFormatCount = static_cast<int>(sizeof kImageFormats / sizeof kImageFormats[0]);

}  // namespace d88
