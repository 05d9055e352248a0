// The command line: which of the tool's jobs an argument list asks for.
#ifndef ZORVEX_CLI_COMMAND_LINE_H_
#define ZORVEX_CLI_COMMAND_LINE_H_

#include <cstdio>
#include <string>

#include "pass/pass.h"

namespace cli {

struct Command {
  enum Kind { kCut, kList, kHelp, kVersion, kUsage };
  Kind kind = kUsage;
  // `zorvex IMAGE` and nothing else: the form whose messages are fixed.
  bool plain = false;
  pass::ImageSource source;
  const char* output_dir = nullptr;
  bool json = false;
  // For kUsage: what was wrong, or empty for the bare usage line.
  std::string error;
};

Command Parse(int argc, char** argv);

// The whole program, with `out` and `err` as its standard output and error
// and the file system for the items. Returns the exit status; never exits,
// so it can run in-process.
int Main(int argc, char** argv, std::FILE* out, std::FILE* err);
// The same with the caller's context and outputs, which may be memory.
int Main(int argc, char** argv, pass::PassContext& context, const pass::PassOutputs& outputs);

}  // namespace cli

#endif  // ZORVEX_CLI_COMMAND_LINE_H_
