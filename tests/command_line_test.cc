// The command line: which arrangements are usage errors and what they say,
// a lone dash that names an image, the help and its wrapping, and what the
// option forms do with an image.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/expected_items.h"
#include "tests/image_builder.h"
#include "tests/tool_runner.h"

namespace testing_d88 {
namespace {

namespace fs = std::filesystem;

const std::string kUsage = ConsoleLine("Usage: zorvex [d88file]");
// What the single-argument form prints when the image does not open. The option forms instead name
// the path and give a reason.
const std::string kOpenFailure = ConsoleLine(
    "\x83\x74\x83\x40\x83\x43\x83\x8B\x82\xF0\x83\x49\x81\x5B\x83\x76"
    "\x83\x93\x82\xC5\x82\xAB\x82\xDC\x82\xB9\x82\xF1.");

// A usage error with a reason is two lines: the bare usage line, then for example "zorvex: --json
// needs --list (see zorvex --help)".
std::string UsageError(const std::string& what) {
  return kUsage + ConsoleLine("zorvex: " + what + " (see zorvex --help)");
}

// The sorted names directly inside `dir`, files and directories alike, without descending. A
// directory that does not exist gives an empty list, just as an empty one does, so a check for
// "nothing written" holds for both. The sort is needed because directory_iterator promises no
// order.
std::vector<std::string> FilesIn(const fs::path& dir) {
  std::vector<std::string> names;
  if (!fs::exists(dir)) return names;
  for (const auto& entry : fs::directory_iterator(dir))
    names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Sorted in the same way as FilesIn, so that the two lists can be compared directly.
std::vector<std::string> ItemNames() {
  std::vector<std::string> names;
  for (const ExpectedItem& item : kExpectedItems) names.push_back(item.name);
  std::sort(names.begin(), names.end());
  return names;
}

// Runs the tool in a working directory of its own, with the sample image kept in another, so that
// whatever turns up in work_ was put there by the tool or by the test itself. Each test gets a
// fresh pair of directories, but all the runs within one test share them.
class CommandLineTest : public ::testing::Test {
 protected:
  // Arguments with IMG standing for the sample image's path.
  RunResult Run(std::vector<std::string> args) {
    for (std::string& arg : args) {
      // Only an argument that is exactly IMG is replaced. The arguments are a copy, so the
      // caller's table still says IMG in its traces.
      if (arg == "IMG") arg = image_;
    }
    return RunTool(work_.path(), args);
  }

  TempDir images_;
  TempDir work_;
  // Members are initialised in the order of declaration, so image_ has to stay below images_,
  // which it writes to.
  std::string image_ = images_.Write("sample.d88", SampleImage()).string();
};

TEST_F(CommandLineTest, UsageErrorsSayWhatWasWrong) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      // The arrangements that were usage errors before the options came
      // keep the bare usage line.
      {{}, kUsage},
      {{"IMG", "IMG"}, kUsage},
      {{"IMG", "IMG", "IMG"}, kUsage},
      // An option alone is not an image path.
      {{"--list"}, UsageError("no image given")},
      {{"-l"}, UsageError("no image given")},
      {{"-d"}, UsageError("-d needs a value")},
      {{"-d3"}, UsageError("no image given")},
      {{"--disk=3"}, UsageError("no image given")},
      {{"--output=x"}, UsageError("no image given")},
      {{"--json"}, UsageError("--json needs --list")},
      {{"--"}, UsageError("no image given")},
      {{"-hl"}, UsageError("--help goes alone")},
      // Options with an image.
      {{"-x", "IMG"}, UsageError("unknown option -x")},
      {{"-lx", "IMG"}, UsageError("unknown option -x")},
      {{"--lis", "IMG"}, UsageError("unknown option --lis")},
      {{"--list=yes", "IMG"}, UsageError("--list takes no value")},
      {{"-d", "-1", "IMG"}, UsageError("-d takes a disk number from 0 to 63, not '-1'")},
      {{"-d", "x", "IMG"}, UsageError("-d takes a disk number from 0 to 63, not 'x'")},
      {{"-d", "64", "IMG"}, UsageError("-d takes a disk number from 0 to 63, not '64'")},
      {{"-d", "+1", "IMG"}, UsageError("-d takes a disk number from 0 to 63, not '+1'")},
      {{"--disk", "", "IMG"}, UsageError("--disk takes a disk number from 0 to 63, not ''")},
      {{"-o", "", "IMG"}, UsageError("-o takes a directory, not an empty name")},
      {{"--output=", "IMG"}, UsageError("--output takes a directory, not an empty name")},
      {{"IMG", "-d"}, UsageError("-d needs a value")},
      {{"-l", "--list", "IMG"}, UsageError("--list given twice")},
      {{"-d", "1", "--disk=2", "IMG"}, UsageError("--disk given twice")},
      {{"--json", "IMG"}, UsageError("--json needs --list")},
      {{"-l", "-o", "out", "IMG"},
       UsageError("--list writes no file, so --output does not go with it")},
      {{"--help", "IMG"}, UsageError("--help goes alone")},
      {{"-h", "IMG"}, UsageError("--help goes alone")},
      {{"--version", "IMG"}, UsageError("--version goes alone")},
      {{"-l", "IMG", "IMG"}, UsageError("more than one image given")},
      {{"--", "IMG", "--list"}, UsageError("more than one image given")},
      {{"-f", "xx", "IMG"},
       UsageError("no format 'xx'; -f takes d88 (or d77), nfd, fdd, dim, dip, imd, td0, hfe, fdi, "
                  "dcp or hdm")},
      {{"--format", "NFD", "IMG"},
       UsageError("no format 'NFD'; --format takes d88 (or d77), nfd, fdd, dim, dip, imd, td0, "
                  "hfe, fdi, dcp or hdm")},
  };
  for (const Case& test : cases) {
    std::string line;
    // The brackets make an empty argument visible: {"-o", "", "IMG"} is traced as " [-o] []
    // [IMG]".
    for (const std::string& arg : test.args) line += " [" + arg + "]";
    SCOPED_TRACE(line);
    const RunResult result = Run(test.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, test.err);
    // A usage error must be found before anything is written. The directory is shared by all the
    // cases, so a file left by one fails the later ones too; the first failure in the output is
    // the one to look at.
    EXPECT_TRUE(FilesIn(work_.path()).empty());
  }
}

// The version that the build's own CMakeLists.txt gives the project, read
// from its `project(zorvex VERSION x.y.z ...)` line; "" when there is none.
std::string ProjectVersion() {
  const Bytes bytes = ReadFile(ZORVEX_CMAKE_LISTS);
  const std::string text(bytes.begin(), bytes.end());
  const std::string start = "project(zorvex VERSION ";
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find('\n', at);
    // A last line without a newline ends at the end of the text; `at` then goes past the size and
    // the loop stops.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    // rfind from position 0 can match only at the start of the line, so an indented or
    // commented-out project line is passed over.
    if (line.rfind(start, 0) == 0) {
      const std::string rest = line.substr(start.size());
      // Ends at the first space or bracket: both "1.2.3 LANGUAGES CXX)" and "1.2.3)" give "1.2.3".
      return rest.substr(0, rest.find_first_of(" )"));
    }
    at = end + 1;
  }
  return "";
}

TEST_F(CommandLineTest, HelpAndVersion) {
  for (const char* spelling : {"--help", "-h"}) {
    SCOPED_TRACE(spelling);
    const RunResult result = Run({spelling});
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    // The help opens with a usage line of its own, which says IMAGE where the bare kUsage says
    // [d88file]. Finding it at 0 means that nothing is printed before it.
    EXPECT_EQ(result.out.rfind(ConsoleLine("Usage: zorvex IMAGE"), 0), 0u) << result.out;
    for (const char* option : {"-l, --list", "--json", "-d, --disk N", "-o, --output DIR",
                               "-f, --format FORMAT", "-h, --help", "--version"}) {
      EXPECT_NE(result.out.find(option), std::string::npos) << option;
    }
  }
  const RunResult version = Run({"--version"});
  EXPECT_EQ(version.status, 0);
  // Compared with the build's own number, so raising the version there needs no change here.
  EXPECT_EQ(version.out, ConsoleLine("zorvex " + ProjectVersion()));
  EXPECT_EQ(version.err, "");
}

TEST_F(CommandLineTest, ASingleArgumentNotSpelledAsAnOptionIsAnImage) {
  // Beside an image, -x and -lx are unknown options and a usage error. Alone they are tried as
  // image paths, and since no such files exist here they fail with the single-argument form's
  // message.
  for (const char* name : {"-x", "-lx", "-"}) {
    SCOPED_TRACE(name);
    const RunResult result = Run({name});
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.err, kOpenFailure);
  }
  // A file named like an option is reached through its directory.
  WriteFile(work_.path() / "--list", SampleImage());
  const RunResult result = Run({std::string(".") + "/--list"});
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.err, "");
  // Without -o the items land in the working directory, next to the image itself, so its name
  // joins the expected ones.
  std::vector<std::string> files = ItemNames();
  files.push_back("--list");
  std::sort(files.begin(), files.end());
  EXPECT_EQ(FilesIn(work_.path()), files);
}

TEST_F(CommandLineTest, OptionsGoInAnyOrderWithValuesAttachedOrNext) {
  struct Case {
    std::vector<std::string> args;
    // Relative to the working directory; "." is where the items go without -o.
    std::string dir;  // where the items go
  } cases[] = {
      {{"-d", "0", "IMG"}, "."},
      {{"IMG", "-d", "0"}, "."},
      {{"-d000", "IMG"}, "."},
      {{"--disk=0", "IMG"}, "."},
      {{"--", "IMG"}, "."},
      {{"-o", "out", "IMG"}, "out"},
      {{"-oout", "IMG"}, "out"},
      {{"IMG", "--output=deep/er/out"}, "deep/er/out"},
      {{"--output", "-x", "IMG"}, "-x"},  // a value is the next argument as it stands
      {{"-d", "0", "-o", "out/", "IMG"}, "out"},
  };
  for (const Case& test : cases) {
    std::string line;
    for (const std::string& arg : test.args) line += " [" + arg + "]";
    SCOPED_TRACE(line);
    // A new directory for each case, because several cases cut into "." and would otherwise find
    // the items of an earlier one. Run always works in work_, so the replacement of IMG is
    // repeated here.
    TempDir work;
    std::vector<std::string> args = test.args;
    for (std::string& arg : args) {
      if (arg == "IMG") arg = image_;
    }
    const RunResult result = RunTool(work.path(), args);
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(result.err, "");
    std::string lines;
    // The tool reports the items in the order of kExpectedItems, not in the sorted order that
    // ItemNames gives for the files.
    for (const ExpectedItem& item : kExpectedItems) {
      lines += ConsoleLine(std::string("cutting ... ") + item.name);
    }
    EXPECT_EQ(result.out, lines);
    // The lists must be equal, so a missing item and a stray file both fail. The new directory is
    // empty, so for deep/er/out the tool has to make the parents as well.
    EXPECT_EQ(FilesIn(work.path() / test.dir), ItemNames());
  }
}

TEST_F(CommandLineTest, ListAcceptsItsOptions) {
  // The first list spells out its type so that the compiler can deduce the element type for the
  // bare lists after it. In -ld0 the letters are taken one by one: l stands alone, and d takes the
  // rest, 0, as its value.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-l", "IMG"},
                                               {"--list", "-d", "0", "IMG"},
                                               {"-ld", "0", "IMG"},
                                               {"-ld0", "IMG"},
                                               {"IMG", "--json", "--list"},
                                               {"-l", "--format=d88", "IMG"}}) {
    const RunResult result = Run(args);
    EXPECT_EQ(result.status, 0) << args[0];
    EXPECT_EQ(result.err, "");
    // An item's name that has to appear in the plain and the JSON listing alike, so one check
    // serves both forms.
    EXPECT_NE(result.out.find("MUS10"), std::string::npos);
    EXPECT_TRUE(FilesIn(work_.path()).empty());
  }
}

TEST_F(CommandLineTest, OptionFormsReportFailuresInPlainWords) {
  fs::create_directory(work_.path() / "sub");
  // A plain file where the "output in the way" case needs a directory: in-the-way/out cannot be
  // made beneath it.
  WriteFile(work_.path() / "in-the-way", {'x'});
  const std::string missing = (images_.path() / "missing.d88").string();
  // An image of no bytes, which opens but holds no disk. It is written beside the sample, not in
  // work_, where it would upset the check of what is left.
  const std::string empty = images_.Write("empty.d88", {}).string();
  // Disks count from 0, so with the sample's single disk -d 1 is already one too far. The wording
  // after a failed open or a failed mkdir comes from the system and differs between platforms, so
  // those cases fix only the prefix.
  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string err_prefix;  // the system's reason follows it
    bool whole_err;          // err_prefix is all of it
    bool out_empty;
  } cases[] = {
      {"missing image", {"--", missing}, 1, "zorvex: " + missing + ": ", false, true},
      {"missing image, listed", {"-l", missing}, 1, "zorvex: " + missing + ": ", false, true},
      {"no such disk",
       {"-d", "1", "IMG"},
       1,
       ConsoleLine("zorvex: " + image_ + ": no disk 1 (the image holds 1)"),
       true,
       true},
      {"no such disk, listed",
       {"-l", "-d", "7", "IMG"},
       1,
       ConsoleLine("zorvex: " + image_ + ": no disk 7 (the image holds 1)"),
       true,
       true},
      {"no disk at all",
       {"-d", "0", empty},
       1,
       ConsoleLine("zorvex: " + empty + ": no disk 0 (the image holds 0)"),
       true,
       true},
      {"output in the way",
       {"-o", "in-the-way/out", "IMG"},
       1,
       "zorvex: in-the-way/out: ",
       false,
       true},
  };
  for (const Case& test : cases) {
    SCOPED_TRACE(test.what);
    const RunResult result = Run(test.args);
    EXPECT_EQ(result.status, test.status);
    EXPECT_EQ(result.out.empty(), test.out_empty);
    if (test.whole_err) {
      EXPECT_EQ(result.err, test.err_prefix);
    } else {
      EXPECT_EQ(result.err.rfind(test.err_prefix, 0), 0u) << result.err;
      // The prefix and a lone line end would be just one character longer, so this demands some
      // reason after the colon.
      EXPECT_GT(result.err.size(), test.err_prefix.size() + 1) << result.err;
      // The whole message, reason included, stays on one line.
      EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << result.err;
    }
    // The two entries made at the top are all that may be left: no failed run adds a file or
    // directory beside them.
    std::vector<std::string> left = {"in-the-way", "sub"};
    EXPECT_EQ(FilesIn(work_.path()), left);
  }

  // Without -d too, the option forms say that an image with no disk holds
  // nothing to cut, and make no directory; its report finds every item
  // missing.
  const RunResult cut = Run({"-o", "out", empty});
  EXPECT_EQ(cut.status, 1);
  EXPECT_EQ(cut.out, "");
  EXPECT_EQ(cut.err, ConsoleLine("zorvex: " + empty + ": no disk 0 (the image holds 0)"));
  EXPECT_FALSE(fs::exists(work_.path() / "out"));
  const RunResult list = Run({"-l", empty});
  // Listing an empty image still prints its report, so the status is 2 for missing items, where
  // cutting gave 1 and no output.
  EXPECT_EQ(list.status, 2);
  EXPECT_NE(list.out.find("0 of 12 items whole, 12 missing"), std::string::npos) << list.out;
}

TEST_F(CommandLineTest, ALoneDashIsAnImage) {
  WriteFile(work_.path() / "-", SampleImage());
  WriteFile(work_.path() / "plain.d88", SampleImage());
  // The dash is looked up as a file name in the working directory, where the sample was just
  // written under it; it does not mean standard input.
  const RunResult listed = Run({"-l", "-"});
  EXPECT_EQ(listed.status, 0);
  EXPECT_EQ(listed.out.rfind(ConsoleLine("image: -"), 0), 0u) << listed.out;
  // Both files exist, so the error can come only from the dash being counted as an image of its
  // own.
  const RunResult two = Run({"-l", "-", "plain.d88"});
  EXPECT_EQ(two.status, 1);
  EXPECT_EQ(two.out, "");
  EXPECT_EQ(two.err, UsageError("more than one image given"));
}

TEST_F(CommandLineTest, NothingGoesBesideHelpOrVersionNotEvenADoubleDash) {
  const struct {
    std::vector<std::string> args;
    // The option that the message names, always in its long form, so -h is reported as --help.
    // Null where the arguments are no usage error and the run fails on opening the image instead.
    const char* alone;
  } cases[] = {
      {{"--help", "--"}, "--help"},
      {{"-h", "--"}, "--help"},
      {{"--", "--help"}, nullptr},  // an image named --help
      {{"--version", "--"}, "--version"},
  };
  for (const auto& test : cases) {
    // Reads two arguments, so every case in the table needs at least that many.
    SCOPED_TRACE(test.args[0] + " " + test.args[1]);
    const RunResult result = Run(test.args);
    EXPECT_EQ(result.status, 1);
    EXPECT_EQ(result.out, "");
    if (test.alone != nullptr) {
      EXPECT_EQ(result.err, UsageError(std::string(test.alone) + " goes alone"));
    } else {
      // After the double dash --help is a path. No such file exists in work_, so the message
      // starts with that name and not with the usage line.
      EXPECT_EQ(result.err.rfind("zorvex: --help: ", 0), 0u) << result.err;
    }
  }
}

TEST_F(CommandLineTest, TheHelpsFormatEntryNamesEveryFormatWrappedAsTheRest) {
  const RunResult help = Run({"--help"});
  ASSERT_EQ(help.status, 0);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < help.out.size();) {
    std::size_t end = help.out.find('\n', at);
    if (end == std::string::npos) end = help.out.size();
    std::string line = help.out.substr(at, end - at);
    // Dropped so that a line end of "\r\n" does not count towards the 79 columns.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    EXPECT_LE(line.size(), 79u) << line;
    lines.push_back(line);
    at = end + 1;
  }
  const std::string head = "  -f, --format FORMAT ";
  // As wide as the option column, 22 characters, so that wrapped lines start right under the first
  // word of the description. The next option's line does not begin with that many spaces, which
  // ends the loop below.
  const std::string indent(head.size(), ' ');
  auto entry = std::find_if(lines.begin(), lines.end(),
                            [&](const std::string& line) { return line.rfind(head, 0) == 0; });
  ASSERT_NE(entry, lines.end()) << help.out;
  // The entry's words, from its first line and the lines indented under it.
  std::string words = entry->substr(head.size());
  for (auto next = entry + 1; next != lines.end() && next->rfind(indent, 0) == 0; ++next) {
    // `rest` starts with the word that was carried over. If the line before is 75 wide and that
    // word is "imd,", then 75 + 1 + 4 = 80 and the break is right; a word of three letters would
    // make 79, still fit, and fail the check.
    const std::string rest = next->substr(indent.size());
    EXPECT_NE(rest.front(), ' ') << *next;
    // A line is wrapped only where its next word would not have fitted.
    EXPECT_GT((next - 1)->size() + 1 + rest.substr(0, rest.find(' ')).size(), 79u) << *next;
    // Joined by single spaces, so the sentence compared below does not depend on where the lines
    // were broken.
    words += " " + rest;
  }
  EXPECT_EQ(
      words,
      "read the image as FORMAT: d88 (or d77), nfd, fdd, dim, dip, imd, td0, hfe, fdi, dcp or "
      "hdm; by default its content tells");
}

}  // namespace
}  // namespace testing_d88
