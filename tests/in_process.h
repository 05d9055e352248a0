// Runs the whole program in-process, in a directory of the test's choosing,
// its console kept in memory: for tests that run it thousands of times, or
// that look at what one pass leaves for the next.
#ifndef ZORVEX_TESTS_IN_PROCESS_H_
#define ZORVEX_TESTS_IN_PROCESS_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "cli/command_line.h"
#include "pass/output.h"
#include "pass/pass.h"

namespace testing_d88 {

class InProcessCut {
 public:
  explicit InProcessCut(const std::filesystem::path& dir)
      : previous_(std::filesystem::current_path()), context_(new pass::PassContext) {
    std::filesystem::current_path(dir);
  }
  ~InProcessCut() { std::filesystem::current_path(previous_); }
  InProcessCut(const InProcessCut&) = delete;
  InProcessCut& operator=(const InProcessCut&) = delete;

  int Run(const std::string& image) { return Run(std::vector<std::string>{image}); }
  // Every pass of this object uses the same context, as the command line
  // does its static one.
  int Run(std::vector<std::string> args) {
    args.insert(args.begin(), "zorvex");
    std::vector<char*> argv;
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    console_ = pass::StringText();
    return cli::Main(static_cast<int>(args.size()), argv.data(), *context_,
                     {console_, console_, files_});
  }
  // What the pass printed since the last Run started.
  std::string Console() { return console_.text(); }

 private:
  std::filesystem::path previous_;
  std::unique_ptr<pass::PassContext> context_;
  pass::StringText console_;
  pass::FileWriter files_;
};

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_IN_PROCESS_H_
