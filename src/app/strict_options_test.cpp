// The strict option loop the newer command words share.
#include "app/strict_options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// The third entry has no letter, so "-i" is unknown while "--ini" is accepted.
constexpr StrictOption kOptions[] = {
    {'j', "json", false, 'j'},
    {'o', "out", true, 'o'},
    {'\0', "ini", false, 'i'},
};

struct Parsed {
  std::string seen;  // code=value;... in order
  std::vector<std::string> operands;
  StrictParseError error;
};

// words is taken by value so the char pointers from data() stay valid for the whole parse; argv[0]
// is the command word, which the parser skips.
Parsed Parse(std::vector<std::string> words) {
  char command[] = "cmd";
  std::vector<char*> argv = {command};
  for (std::string& w : words) argv.push_back(w.data());
  Parsed p;
  p.error = ParseStrictOptions(
      static_cast<int>(argv.size()), argv.data(), kOptions,
      [&p](int code, const char* value) {
        // Each code is a character, so it can be cast back to char for the record; "o=file;" means
        // -o with the value "file".
        p.seen += static_cast<char>(code);
        // A flag records no "=" part, which tells it apart from an option given an empty value.
        p.seen += value != nullptr ? "=" + std::string(value) : std::string();
        p.seen += ";";
      },
      &p.operands);
  return p;
}

// Each row gives the words, the expected callback record, the operands and the expected error
// line.
TEST(StrictOptionsTest, Table) {
  const struct {
    std::vector<std::string> words;
    const char* seen;
    std::vector<std::string> operands;
    const char* error;  // the error line, "" for none
  } kCases[] = {
      {{"-j", "a", "--ini", "b"}, "j;i;", {"a", "b"}, ""},
      {{"-ofile"}, "o=file;", {}, ""},
      // Letters are not grouped: a flag stands alone.
      {{"-jofile"}, "", {}, "Error:unknown option -jofile"},
      {{"-o", "-x"}, "o=-x;", {}, ""},
      {{"--out=a=b", "--out", "c"}, "o=a=b;o=c;", {}, ""},
      {{"--", "-j", "-"}, "", {"-j", "-"}, ""},
      {{"-"}, "", {"-"}, ""},
      {{"--js", "-j"}, "j;", {}, "Error:unknown option --js"},
      {{"--json=1"}, "", {}, "Error:unknown option --json=1"},
      {{"-x", "-y", "-j"}, "j;", {}, "Error:unknown option -x"},
      {{"-i"}, "", {}, "Error:unknown option -i"},
      {{"-j", "-o"}, "j;", {}, "Error:missing value for -o"},
      {{"--out"}, "", {}, "Error:missing value for --out"},
  };
  for (const auto& c : kCases) {
    std::string shown;
    for (const std::string& w : c.words) shown += w + " ";
    // The trace names the words of a failing row in the test output.
    SCOPED_TRACE(shown);
    Parsed p = Parse(c.words);
    EXPECT_EQ(p.seen, c.seen);
    EXPECT_EQ(p.operands, c.operands);
    // An empty error is compared as "" so that every row checks the error the same way.
    EXPECT_EQ(p.error.empty() ? "" : p.error.Line(), c.error);
  }
}

// Deriving from FileOptions lets ParseFileCommandLine fill json and files directly in the
// command's own options.
struct FileCommand : FileOptions {
  std::string own;  // the values of --own, in order
};

constexpr int kUsageStatus = -1;

TEST(StrictOptionsTest, FileCommandLine) {
  const struct {
    std::vector<std::string> words;
    bool json;
    std::vector<std::string> files;
    const char* own;
    const char* error;  // the usage error, "" for none
  } kCases[] = {
      {{"a", "-j", "--own=x", "b", "-oy"}, true, {"a", "b"}, "x;y;", ""},
      {{"--json", "--", "--own"}, true, {"--own"}, "", ""},
      {{"a"}, false, {"a"}, "", ""},
      {{"-x", "--json", "a"}, true, {"a"}, "", "Error:unknown option -x"},
      {{"a", "--own"}, false, {"a"}, "", "Error:missing value for --own"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::PrintToString(c.words));
    std::vector<std::string> words = c.words;
    char command[] = "cmd";
    std::vector<char*> argv = {command};
    for (std::string& w : words) argv.push_back(w.data());
    // The own option reuses the letter 'o', and its code 0x100 is outside the char range so it
    // cannot clash with 'j'.
    const ParsedOptions<FileCommand> parsed = ParseFileCommandLine<FileCommand>(
        static_cast<int>(argv.size()), argv.data(), {'o', "own", true, 0x100},
        [](FileCommand& o, const char* value) { o.own += std::string(value) + ";"; }, kUsageStatus);
    EXPECT_EQ(parsed.options.json, c.json);
    EXPECT_EQ(parsed.options.files, c.files);
    EXPECT_EQ(parsed.options.own, c.own);
    // The usage error is expected as the last refusal line.
    EXPECT_EQ(parsed.refusal.lines.empty() ? "" : parsed.refusal.lines.back(), c.error);
    // Only a refused command line carries the given usage status; otherwise the status stays 0.
    EXPECT_EQ(parsed.refusal.status, *c.error == '\0' ? 0 : kUsageStatus);
    EXPECT_EQ(parsed.refusal.usage, *c.error != '\0');
    EXPECT_TRUE(parsed.echo.empty());
  }
}

}  // namespace
