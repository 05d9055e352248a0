/*
 * Turns an argument list into one Command and runs the job it names. A single argument that does
 * not spell an option is taken as an image to cut; several arguments without a dash give the bare
 * usage line; the rest goes to ParseOptions, which looks each option up in kOptions, lets Apply
 * store its value and then checks the combination. A mistake becomes a kUsage command with an
 * error text, which Main prints before it returns 1. Every other job's status passes through
 * Finish, which flushes standard output last.
 */
#include "cli/command_line.h"

#include <cerrno>
#include <cstring>
#include <vector>

#include "cut/cut.h"
#include "d88/d88_image.h"
#include "pass/pass.h"
#include "report/report.h"

namespace cli {
namespace {

// Put on standard error for each kUsage command, ahead of the line that explains the error, if
// there is one.
constexpr char kUsage[] = "Usage: zorvex [d88file]\n";

// The help, around the option that names the formats.
constexpr char kHelpBeforeFormats[] =
    "Usage: zorvex IMAGE\n"
    "       zorvex [-d N] [-o DIR] [-f FORMAT] IMAGE\n"
    "       zorvex -l [--json] [-d N] [-f FORMAT] IMAGE\n"
    "       zorvex --help | --version\n"
    "\n"
    "Cuts DRIVER and MUS00 to MUS10 out of a disk image, byte for byte, into files\n"
    "in the current directory, or reports what the image holds.\n"
    "\n"
    "  -l, --list          print the image's disks, tracks and anomalies and the\n"
    "                      state of every item; write no file\n"
    "      --json          with --list: the report as one JSON object\n"
    "  -d, --disk N        the disk to cut or report, 0 to 63 (default 0)\n"
    "  -o, --output DIR    cut into DIR, created with its parents if missing\n";
constexpr char kHelpAfterFormats[] =
    "  -h, --help          print this help\n"
    "      --version       print the version\n"
    "\n"
    "A value follows its option as the next argument or attached (-d3, --disk=3);\n"
    "short options group (-ld 3); every argument after -- is an image. An image\n"
    "whose name is one of these options is reached as ./NAME.\n"
    "\n"
    "An item read only in part is written at its full length with the rest zero,\n"
    "and a line on standard error says so. With any option, a cut that did not\n"
    "write every item whole ends with a line on standard error that names the\n"
    "items partial, missing or not written.\n"
    "\n"
    "Exit status: 0 done; 1 usage error or failure; 2 a file cut is incomplete\n"
    "(cut), an item is not cut whole (cut with options), or some item would not\n"
    "be cut whole (--list).\n";

// An id is both the row in kOptions and the index into the `seen` counts of ParseOptions, so a new
// option goes at the same place here and in the table, before kOptionCount.
enum OptionId { kList, kJson, kDisk, kOutput, kFormat, kHelpOption, kVersionOption, kOptionCount };

struct Option {
  char short_name;  // '\0' for none
  const char* long_name;
  // Decides whether the rest of a short group is a value, whether '=' is accepted, and whether the
  // next argument is consumed.
  bool takes_value;
};

// Rows stand in OptionId order. A row left out would still compile, but with a null long_name that
// FindLong passes to strlen.
constexpr Option kOptions[kOptionCount] = {
    {'l', "list", false},  {'\0', "json", false}, {'d', "disk", true},      {'o', "output", true},
    {'f', "format", true}, {'h', "help", false},  {'\0', "version", false},
};

int FindShort(char name) {
  for (int id = 0; id < kOptionCount; ++id) {
    // Options without a short name hold '\0' here, so a '\0' asked for must not match them.
    if (name != '\0' && kOptions[id].short_name == name) return id;
  }
  return -1;
}

// `name` need not end at `length`: for --disk=3 it points at "disk=3" with length 4. Both lengths
// must agree, so an abbreviation such as --dis is not found.
int FindLong(const char* name, std::size_t length) {
  for (int id = 0; id < kOptionCount; ++id) {
    const char* candidate = kOptions[id].long_name;
    if (std::strlen(candidate) == length && std::strncmp(candidate, name, length) == 0) return id;
  }
  return -1;
}

// True when `arg` is spelled as options of this tool: `--`, a known long
// option, or a group of known short options (the last may carry a value).
bool IsOptionSpelling(const char* arg) {
  // A lone "-" is no option; it counts as an image name here and in ParseOptions.
  if (arg[0] != '-' || arg[1] == '\0') return false;
  if (arg[1] == '-') {
    if (arg[2] == '\0') return true;
    const char* name = arg + 2;
    const char* equals = std::strchr(name, '=');
    // Only the name is looked at, so --list=x is an option spelling too, and ParseOptions then
    // refuses its value.
    return FindLong(name, equals != nullptr ? static_cast<std::size_t>(equals - name)
                                            : std::strlen(name)) >= 0;
  }
  for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
    const int id = FindShort(*letter);
    // One unknown letter makes the whole argument a file name: alone on the command line, -lx is
    // an image to cut.
    if (id < 0) return false;
    // What follows is this option's value, so -dx counts as an option and its bad number is
    // reported later.
    if (kOptions[id].takes_value) return true;
  }
  return true;
}

// 0 to 63 in decimal digits; leading zeros are allowed. -1 otherwise.
int ParseDisk(const char* text) {
  if (*text == '\0') return -1;
  int value = 0;
  for (const char* digit = text; *digit != '\0'; ++digit) {
    if (*digit < '0' || *digit > '9') return -1;
    value = value * 10 + (*digit - '0');
    // Checked after each digit, so the value is small before every multiplication and a digit
    // string of any length cannot overflow. "007" gives 7; "64" is refused at its second digit.
    if (value >= d88::kMaxDisks) return -1;
  }
  return value;
}

// "d88 (or d77), nfd, ... or hdm", in the order in which formats are tried.
std::string FormatNames() {
  std::string names;
  for (int i = 0; i < d88::kImageFormatCount; ++i) {
    const d88::ImageFormat& format = *d88::kImageFormats[i];
    if (i > 0) names += i + 1 == d88::kImageFormatCount ? " or " : ", ";
    names += format.name;
    if (format.alias != nullptr) names += std::string(" (or ") + format.alias + ")";
  }
  return names;
}

// The help, its list of formats from the registry, wrapped as the rest.
std::string Help() {
  const std::string indent(22, ' ');
  const std::string words =
      "read the image as FORMAT: " + FormatNames() + "; by default its content tells";
  std::string text = kHelpBeforeFormats;
  // As wide as the indent, 22 characters, so a line longer than the indent is one that already
  // holds a word.
  std::string line = "  -f, --format FORMAT ";
  std::size_t start = 0;
  while (start < words.size()) {
    std::size_t end = words.find(' ', start);
    if (end == std::string::npos) end = words.size();
    const std::string word = words.substr(start, end - start);
    // A line holds 79 columns, the space before the word counted.
    if (line.size() > indent.size() && line.size() + 1 + word.size() > 79) {
      text += line + "\n";
      line = indent;
    } else if (line.size() > indent.size()) {
      line += ' ';
    }
    line += word;
    start = end + 1;
  }
  // The last line is still pending when the loop ends, so it is added here.
  return text + line + "\n" + kHelpAfterFormats;
}

// One option and its value, if it takes one; false with `command.error`
// set when the value is not right.
bool Apply(Command& command, int id, const std::string& spelling, const char* value) {
  switch (id) {
    case kList:
      command.kind = Command::kList;
      return true;
    case kJson:
      command.json = true;
      return true;
    case kDisk:
      // On a bad number the stored -1 goes no further: ParseOptions keeps only the error text of a
      // command that Apply refused.
      command.source.disk = ParseDisk(value);
      command.source.disk_given = true;
      if (command.source.disk >= 0) return true;
      command.error = spelling + " takes a disk number from 0 to 63, not '" + value + "'";
      return false;
    case kOutput:
      // Points into argv and is not copied, so the arguments must outlive the command.
      command.output_dir = value;
      if (*value != '\0') return true;
      command.error = spelling + " takes a directory, not an empty name";
      return false;
    case kFormat:
      command.source.format = value;
      if (d88::IsImageFormatName(value)) return true;
      command.error =
          std::string("no format '") + value + "'; " + spelling + " takes " + FormatNames();
      return false;
    // Help and version store nothing here; ParseOptions settles them from `seen` once all
    // arguments are read.
    default:
      return true;
  }
}

// Starts from a fresh Command, whose kind is kUsage by default, so no option read before the
// mistake takes effect.
Command UsageError(std::string error) {
  Command command;
  command.error = std::move(error);
  return command;
}

Command ParseOptions(int argc, char** argv) {
  Command command;
  command.kind = Command::kCut;
  // Counted by id, not by spelling, so -d 1 --disk=2 is the same option given twice.
  int seen[kOptionCount] = {};
  int options = 0;
  std::vector<const char*> images;
  bool only_images = false;
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    if (only_images || arg[0] != '-' || arg[1] == '\0') {
      images.push_back(arg);
      continue;
    }
    if (std::strcmp(arg, "--") == 0) {
      only_images = true;
      continue;
    }
    // Each entry: an option id, how the user spelled it, and its attached
    // value if any.
    struct Given {
      // The id is never negative: unknown names return before an entry is made.
      int id;
      std::string spelling;
      const char* attached;
    };
    std::vector<Given> given;
    if (arg[1] == '-') {
      const char* name = arg + 2;
      const char* equals = std::strchr(name, '=');
      const std::size_t length =
          equals != nullptr ? static_cast<std::size_t>(equals - name) : std::strlen(name);
      const int id = FindLong(name, length);
      const std::string spelling = "--" + std::string(name, length);
      if (id < 0) return UsageError("unknown option " + spelling);
      if (equals != nullptr && !kOptions[id].takes_value) {
        return UsageError(spelling + " takes no value");
      }
      // --disk= gives an attached empty value, not null, so the next argument is not taken in its
      // place and ParseDisk refuses the empty text.
      given.push_back({id, spelling, equals != nullptr ? equals + 1 : nullptr});
    } else {
      for (const char* letter = arg + 1; *letter != '\0'; ++letter) {
        const int id = FindShort(*letter);
        const std::string spelling = std::string("-") + *letter;
        if (id < 0) return UsageError("unknown option " + spelling);
        // In -ld3 the value "3" is attached to d; in -ld 3 nothing follows the letter, so the
        // value stays null and comes from the next argument.
        const bool attached = kOptions[id].takes_value && letter[1] != '\0';
        given.push_back({id, spelling, attached ? letter + 1 : nullptr});
        if (kOptions[id].takes_value) break;
      }
    }
    // Runs after the whole argument is split, so an unknown letter in a group is reported before
    // any letter of it is applied.
    for (const Given& option : given) {
      ++options;
      if (++seen[option.id] > 1) {
        return UsageError(std::string("--") + kOptions[option.id].long_name + " given twice");
      }
      const char* value = option.attached;
      if (kOptions[option.id].takes_value && value == nullptr) {
        if (i + 1 >= argc) return UsageError(option.spelling + " needs a value");
        // Advancing `i` keeps the outer loop from reading the value again as an image. The value
        // is taken even if it starts with a dash: -o -l names a directory "-l".
        value = argv[++i];
      }
      if (!Apply(command, option.id, option.spelling, value)) return UsageError(command.error);
    }
  }

  // Comes before the checks on images, since these two need none. A bare -- beside them is refused
  // as well, and --help --version is reported for --help.
  for (int id : {kHelpOption, kVersionOption}) {
    if (seen[id] == 0) continue;
    if (options > 1 || !images.empty() || only_images) {
      return UsageError(std::string("--") + kOptions[id].long_name + " goes alone");
    }
    command.kind = id == kHelpOption ? Command::kHelp : Command::kVersion;
    return command;
  }
  // Combinations are checked only after the loop, so --json may stand before --list.
  if (command.json && command.kind != Command::kList) return UsageError("--json needs --list");
  if (command.output_dir != nullptr && command.kind == Command::kList) {
    return UsageError("--list writes no file, so --output does not go with it");
  }
  if (images.empty()) return UsageError("no image given");
  if (images.size() > 1) return UsageError("more than one image given");
  command.source.image = images.front();
  return command;
}

// A job's status, unless its standard output could not be written: nothing
// it printed may be lost in silence.
int Finish(pass::TextOut& out, pass::TextOut& err, int status) {
  int error = 0;
  if (!out.Flush(&error)) {
    err.Print("zorvex: standard output: %s\n", error != 0 ? std::strerror(error) : "write error");
    // Replaces whatever the job returned, so an incomplete cut's 2 also becomes 1 when its output
    // is lost.
    return 1;
  }
  return status;
}

}  // namespace

// Picks between the plain form and the option forms. The test for one argument comes first, so a
// file whose name starts with a dash but spells no option can still be cut.
Command Parse(int argc, char** argv) {
  if (argc == 2 && !IsOptionSpelling(argv[1])) {
    Command command;
    command.kind = Command::kCut;
    command.plain = true;
    command.source.image = argv[1];
    return command;
  }
  bool any_option = false;
  for (int i = 1; i < argc; ++i) any_option = any_option || argv[i][0] == '-';
  // No argument at all, or several without a leading dash: the default Command prints the usage
  // line with no error text.
  if (!any_option) return Command();
  return ParseOptions(argc, argv);
}

int Main(int argc, char** argv, std::FILE* out, std::FILE* err) {
  // Large, and one pass at a time: static, as the reader always was.
  static pass::PassContext context;
  pass::FileText out_text(out);
  pass::FileText err_text(err);
  pass::FileWriter files;
  return Main(argc, argv, context, {out_text, err_text, files});
}

// Prints usage, help and version itself and hands list and cut jobs on. The usage branch returns
// without Finish because it has put nothing on standard output.
int Main(int argc, char** argv, pass::PassContext& context, const pass::PassOutputs& outputs) {
  pass::TextOut& out = outputs.out;
  pass::TextOut& err = outputs.err;
  const Command command = Parse(argc, argv);
  switch (command.kind) {
    case Command::kUsage:
      err.Put(kUsage);
      if (!command.error.empty()) {
        err.Print("zorvex: %s (see zorvex --help)\n", command.error.c_str());
      }
      return 1;
    case Command::kHelp:
      out.Put(Help());
      return Finish(out, err, 0);
    case Command::kVersion:
      out.Put("zorvex " ZORVEX_VERSION "\n");
      return Finish(out, err, 0);
    case Command::kList:
      return Finish(out, err, report::Run(context, {command.source, command.json}, out, err));
    case Command::kCut:
      // Leaves the switch for the cut below, the one job that gets `outputs` whole, as it also
      // writes files.
      break;
  }
  return Finish(out, err,
                cut::Run(context, {command.source, command.output_dir, command.plain}, outputs));
}

}  // namespace cli
