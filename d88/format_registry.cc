// Every format besides D88 that the reader knows, in the order in which a
// file is tried against them: the formats with a signature first, then
// FDI, whose header only the agreement of its fields tells, then DCP/DCU,
// which only its size and media byte tell, then raw 2HD, which only its
// size tells. A file that none claims is a D88.
#include "d88/image_format.h"

namespace d88 {

extern const ImageFormat kNfdFormat;
extern const ImageFormat kFddFormat;
extern const ImageFormat kDimFormat;
extern const ImageFormat kFdiFormat;
extern const ImageFormat kDipFormat;
extern const ImageFormat kImdFormat;
extern const ImageFormat kHfeFormat;
extern const ImageFormat kDcpFormat;
extern const ImageFormat kHdmFormat;

const ImageFormat* const kImageFormats[] = {&kNfdFormat, &kFddFormat, &kDimFormat,
                                            &kDipFormat, &kImdFormat, &kHfeFormat,
                                            &kFdiFormat, &kDcpFormat, &kHdmFormat};
const int kImageFormatCount = static_cast<int>(sizeof kImageFormats / sizeof kImageFormats[0]);

}  // namespace d88
