// The start every command word that refuses a command line shares: what it
// prints, in which order and on which stream, and whether the work goes on.
#include "app/command_shape.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fileutil/console.h"
#include "testing/print_capture.h"

namespace {

constexpr int kUsage = -1;
constexpr int kNoInput = -2;
constexpr char kBanner[] = "********ldrforge ver 1.31********\n";

struct Options {
  int refuse_with = 0;  // the status the check gives; 0: none
};

Refusal Check(const Options& o) {
  if (o.refuse_with == 0) return {};
  return RefuseWith(o.refuse_with, "Error:checked");
}

// The stream the usage text went to (null: standard output), and how often.
FILE* g_usage_stream = nullptr;
int g_usage_calls = 0;

void Usage() {
  g_usage_stream = SetPrintLineStream(nullptr);
  SetPrintLineStream(g_usage_stream);
  g_usage_calls++;
  PrintLine("usage text");
}

TEST(CommandShapeTest, StartTellsTheRefusalInItsPlace) {
  const struct {
    const char* name;
    const char* usage_error;
    int refuse_with;
    bool document;
    std::string printed;  // after the banner, when there is one
    int status;
  } kCases[] = {
      {"usable", "", 0, false, "echo\n", 0},
      {"usable document", "", 0, true, "echo\n", 0},
      // A usage error of the parse comes before any check.
      {"usage error", "Error:parsed", kNoInput, false, "echo\nError:parsed\nusage text\n", kUsage},
      {"check of usage", "", kUsage, false, "echo\nError:checked\nusage text\n", kUsage},
      // Any other refusal is told without the usage text.
      {"other check", "", kNoInput, false, "echo\nError:checked\n", kNoInput},
      {"document", "", kUsage, true, "echo\nError:checked\nusage text\n", kUsage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ParsedOptions<Options> parsed;
    parsed.options.refuse_with = c.refuse_with;
    parsed.echo.Add("echo");
    parsed.usage_error = c.usage_error;
    g_usage_stream = nullptr;
    g_usage_calls = 0;
    PrintCapture capture;
    const int status = StartCommand(parsed, Check, {kUsage, Usage}, c.document);
    EXPECT_EQ(capture.Stop(), (c.document ? "" : kBanner) + c.printed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(g_usage_calls, c.status == kUsage ? 1 : 0);
    // A document's diagnostics go to standard error, and only they.
    EXPECT_EQ(g_usage_stream, c.document && g_usage_calls > 0 ? stderr : nullptr);
    EXPECT_EQ(SetPrintLineStream(nullptr), nullptr);
  }
}

TEST(CommandShapeTest, RunCommandWorksOnlyOnUsableOptions) {
  for (int refuse_with : {0, kUsage, kNoInput}) {
    SCOPED_TRACE(refuse_with);
    ParsedOptions<Options> parsed;
    parsed.options.refuse_with = refuse_with;
    int worked = 0;
    PrintCapture capture;
    const int status = RunCommand(parsed, Check, {kUsage, Usage}, [&worked](const Options&) {
      worked++;
      return 7;
    });
    EXPECT_EQ(worked, refuse_with == 0 ? 1 : 0);
    EXPECT_EQ(status, refuse_with == 0 ? 7 : refuse_with);
  }
}

}  // namespace
