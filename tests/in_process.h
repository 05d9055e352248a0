// Runs the whole program in-process, in a directory of the test's choosing,
// its console going to a scratch file: for tests that run it thousands of
// times, or that look at what one pass leaves for the next.
#ifndef ZORVEX_TESTS_IN_PROCESS_H_
#define ZORVEX_TESTS_IN_PROCESS_H_

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "tests/image_builder.h"

namespace testing_d88 {

class InProcessCut {
 public:
  explicit InProcessCut(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()) {
    std::filesystem::current_path(dir);
    console_ = std::fopen((console_dir_.path() / "console").string().c_str(), "w+b");
  }
  ~InProcessCut() {
    if (console_ != nullptr) std::fclose(console_);
    std::filesystem::current_path(previous_);
  }
  InProcessCut(const InProcessCut&) = delete;
  InProcessCut& operator=(const InProcessCut&) = delete;

  int Run(const std::string& image) { return Run(std::vector<std::string>{image}); }
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "zorvex");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::rewind(console_);
    return cli::Main(static_cast<int>(args.size()), argv.data(), console_, console_);
  }
  // What the pass printed since the last Run started.
  std::string Console() {
    std::string text(static_cast<std::size_t>(std::ftell(console_)), '\0');
    std::rewind(console_);
    text.resize(std::fread(text.data(), 1, text.size(), console_));
    return text;
  }

 private:
  std::filesystem::path previous_;
  TempDir console_dir_;
  std::FILE* console_ = nullptr;
};

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_IN_PROCESS_H_
