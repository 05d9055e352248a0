#include "tests/tool_runner.h"

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "tests/image_builder.h"

#ifndef _WIN32
#include <sys/wait.h>
#endif

namespace testing_d88 {
namespace {

#ifdef _WIN32
std::string Quote(const std::string& word) { return "\"" + word + "\""; }
#else
std::string Quote(const std::string& word) {
  std::string quoted = "'";
  for (char ch : word) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
  return quoted + "'";
}
#endif

std::string Slurp(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::filesystem::path ToolPath() {
#ifdef _WIN32
  return std::filesystem::current_path() / "zorvex.exe";
#else
  return std::filesystem::current_path() / "zorvex";
#endif
}

RunResult RunCommand(const std::filesystem::path& work_dir,
                     const std::vector<std::string>& command) {
  TempDir capture;
  const auto out = capture.path() / "stdout";
  const auto err = capture.path() / "stderr";
#ifdef _WIN32
  std::string line = "cd /d " + Quote(work_dir.string()) + " &&";
#else
  std::string line = "cd " + Quote(work_dir.string()) + " &&";
#endif
  for (const std::string& word : command) line += " " + Quote(word);
  line += " >" + Quote(out.string()) + " 2>" + Quote(err.string());

  RunResult result;
  int status = std::system(line.c_str());
#ifdef _WIN32
  // -1 is no status of the command: the command processor did not start at
  // all, which wine now and then does under a load of parallel tests; 9009
  // is the command processor's own when it could not start the command,
  // which wine's now and then says of a program that is there. Either way
  // the command itself never ran, so running it again changes nothing it
  // does, and no command of the tests exits with 9009.
  for (int tries = 1; (status == -1 || status == 9009) && tries < 3; ++tries) {
    status = std::system(line.c_str());
  }
  result.status = status;
#else
  result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#endif
  result.out = Slurp(out);
  result.err = Slurp(err);
  return result;
}

RunResult RunTool(const std::filesystem::path& work_dir, const std::vector<std::string>& args) {
  std::vector<std::string> command = {ToolPath().string()};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(work_dir, command);
}

RunResult RunToolWithFailingSeek(const std::filesystem::path& work_dir, std::int32_t offset,
                                 const std::vector<std::string>& args) {
  std::vector<std::string> command = {(std::filesystem::current_path() / "seek_fault").string(),
                                      std::to_string(offset), ToolPath().string()};
  command.insert(command.end(), args.begin(), args.end());
  return RunCommand(work_dir, command);
}

std::string ConsoleLine(const std::string& text) {
#ifdef _WIN32
  return text + "\r\n";
#else
  return text + "\n";
#endif
}

std::vector<std::string> ConsoleLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

std::string LineStarting(const std::string& text, const std::string& start) {
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.rfind(start, 0) == 0) return line;
    at = end + 1;
  }
  return "";
}

}  // namespace testing_d88
