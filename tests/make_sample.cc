// make_sample [--worst-case] PATH: writes the project's sample image, or the
// worst-case image of the benchmarks, to PATH.
#include <cstdio>
#include <cstring>

#include "tests/image_builder.h"

int main(int argc, char** argv) {
  const bool worst_case = argc == 3 && std::strcmp(argv[1], "--worst-case") == 0;
  if (argc != 2 && !worst_case) {
    std::fputs("usage: make_sample [--worst-case] PATH\n", stderr);
    return 2;
  }
  const char* path = argv[argc - 1];
  const testing_d88::Bytes image =
      worst_case ? testing_d88::WorstCaseImage() : testing_d88::SampleImage();
  std::FILE* out = std::fopen(path, "wb");
  if (out == nullptr || std::fwrite(image.data(), 1, image.size(), out) != image.size() ||
      std::fclose(out) != 0) {
    std::perror(path);
    return 1;
  }
  return 0;
}
