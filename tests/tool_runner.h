// Runs the built zorvex executable, or any program, in a directory and
// collects its exit status and the exact bytes of its output streams.
#ifndef ZORVEX_TESTS_TOOL_RUNNER_H_
#define ZORVEX_TESTS_TOOL_RUNNER_H_

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace testing_d88 {

struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// The tool beside the test executable; tests run in the directory that holds
// both.
std::filesystem::path ToolPath();

// Runs command[0] with the rest as its arguments, in `work_dir`.
RunResult RunCommand(const std::filesystem::path& work_dir,
                     const std::vector<std::string>& command);
RunResult RunTool(const std::filesystem::path& work_dir, const std::vector<std::string>& args);

// Runs the tool with `args` under the seek_fault helper beside it, every
// seek to `offset` failing with EIO (Linux only): status 77 where seccomp
// filters are refused.
RunResult RunToolWithFailingSeek(const std::filesystem::path& work_dir, std::int32_t offset,
                                 const std::vector<std::string>& args);

// A line of console text as the platform writes it in text mode.
std::string ConsoleLine(const std::string& text);

// The lines of console text `text`, without their line ends.
std::vector<std::string> ConsoleLines(const std::string& text);

// The line of console text `text` that starts with `start`, without its
// line end, or "" when there is none.
std::string LineStarting(const std::string& text, const std::string& start);

}  // namespace testing_d88

#endif  // ZORVEX_TESTS_TOOL_RUNNER_H_
