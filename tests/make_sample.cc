// make_sample PATH: writes the project's sample image to PATH.
#include <cstdio>

#include "tests/image_builder.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: make_sample PATH\n", stderr);
    return 2;
  }
  const testing_d88::Bytes image = testing_d88::SampleImage();
  std::FILE* out = std::fopen(argv[1], "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
      std::fclose(out) != 0) {
    std::perror(argv[1]);
    return 1;
  }
  return 0;
}
