// Every format that the reader knows, as the help lists them: D88 first,
// the default format, which a file that no other claims is read as; then
// the others in the order in which a file is tried against them: the
// formats with a signature first, then FDI, whose header only the
// agreement of its fields tells, then DCP/DCU, which only its size and
// media byte tell, then raw 2HD, which only its size tells and which asks
// the default format's own test first.
#include "formats/image_format.h"

namespace d88 {

extern const ImageFormat kD88Format;
extern const ImageFormat kNfdFormat;
extern const ImageFormat kFddFormat;
extern const ImageFormat kDimFormat;
extern const ImageFormat kFdiFormat;
extern const ImageFormat kDipFormat;
extern const ImageFormat kImdFormat;
extern const ImageFormat kTd0Format;
extern const ImageFormat kHfeFormat;
extern const ImageFormat kDcpFormat;
extern const ImageFormat kHdmFormat;

const ImageFormat* const kImageFormats[] = {&kD88Format, &kNfdFormat, &kFddFormat, &kDimFormat,
                                            &kDipFormat, &kImdFormat, &kTd0Format, &kHfeFormat,
                                            &kFdiFormat, &kDcpFormat, &kHdmFormat};
const int kImageFormatCount = static_cast<int>(sizeof kImageFormats / sizeof kImageFormats[0]);
const ImageFormat& kDefaultFormat = kD88Format;

}  // namespace d88
