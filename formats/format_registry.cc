// Every format that the reader knows, D88 first, as the help lists them,
// and in the order in which a file is tried against them: the formats with
// a signature first, then FDI, whose header only the agreement of its
// fields tells, then DCP/DCU, which only its size and media byte tell, then
// raw 2HD, which only its size tells. A file that none of them claims is a
// D88, the default format, which is tried only by the formats that only a
// size tells.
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
