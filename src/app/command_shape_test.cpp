// The run every command word shares: what it prints, in which order and on
// which stream, and whether the work goes on.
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

// How the check refuses the options.
enum class Refuse { kNothing, kAsUsage, kWithUsageStatus, kOther };

struct Options {
  Refuse refuse = Refuse::kNothing;
};

// The stream PrintLine printed on when the check ran (null: standard
// output).
FILE* g_check_stream = nullptr;

FILE* CurrentStream() {
  FILE* stream = SetPrintLineStream(nullptr);
  SetPrintLineStream(stream);
  return stream;
}

Refusal Check(const Options& o) {
  g_check_stream = CurrentStream();
  switch (o.refuse) {
    case Refuse::kNothing:
      return {};
    case Refuse::kAsUsage:
      return RefuseUsage(kUsage, "Error:checked");
    case Refuse::kWithUsageStatus:
      return RefuseWith(kUsage, "Error:checked");
    case Refuse::kOther:
      return RefuseWith(kNoInput, "Error:checked");
  }
  return {};
}

// The stream the usage text went to, and how often.
FILE* g_usage_stream = nullptr;
int g_usage_calls = 0;

void Usage() {
  g_usage_stream = CurrentStream();
  g_usage_calls++;
  PrintLine("usage text");
}

TEST(CommandShapeTest, StartTellsTheRefusalInItsPlace) {
  const struct {
    const char* name;
    const char* usage_error;  // of the parse; "" for none
    Refuse refuse;
    bool document;
    std::string printed;  // after the banner, when there is one
    int status;
  } kCases[] = {
      {"usable", "", Refuse::kNothing, false, "echo\n", 0},
      {"usable document", "", Refuse::kNothing, true, "echo\n", 0},
      // A usage error of the parse comes before any check.
      {"usage error", "Error:parsed", Refuse::kOther, false, "echo\nError:parsed\nusage text\n",
       kUsage},
      {"check of usage", "", Refuse::kAsUsage, false, "echo\nError:checked\nusage text\n", kUsage},
      // Any other refusal is told without the usage text, whatever its status.
      {"usage status", "", Refuse::kWithUsageStatus, false, "echo\nError:checked\n", kUsage},
      {"other check", "", Refuse::kOther, false, "echo\nError:checked\n", kNoInput},
      {"document", "", Refuse::kAsUsage, true, "echo\nError:checked\nusage text\n", kUsage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ParsedOptions<Options> parsed;
    parsed.options.refuse = c.refuse;
    parsed.echo.Add("echo");
    if (*c.usage_error != '\0') parsed.refusal = RefuseUsage(kUsage, c.usage_error);
    g_check_stream = nullptr;
    g_usage_stream = nullptr;
    g_usage_calls = 0;
    PrintCapture capture;
    const int status =
        StartCommand(parsed, Check, Usage, c.document ? kDocumentOutput : CommandOutput{});
    EXPECT_EQ(capture.Stop(), (c.document ? "" : kBanner) + c.printed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(g_usage_calls, c.printed.find("usage text") != std::string::npos ? 1 : 0);
    // A document's start goes to standard error, the echo lines too.
    FILE* const start = c.document ? stderr : nullptr;
    if (parsed.usable()) {
      EXPECT_EQ(g_check_stream, start);
    }
    if (g_usage_calls > 0) {
      EXPECT_EQ(g_usage_stream, start);
    }
    EXPECT_EQ(CurrentStream(), nullptr);
  }
}

TEST(CommandShapeTest, RunCommandWorksOnlyOnUsableOptions) {
  for (Refuse refuse : {Refuse::kNothing, Refuse::kAsUsage, Refuse::kOther}) {
    SCOPED_TRACE(static_cast<int>(refuse));
    ParsedOptions<Options> parsed;
    parsed.options.refuse = refuse;
    int worked = 0;
    PrintCapture capture;
    const int status = RunCommand(parsed, Check, Usage, [&worked](const Options&) {
      worked++;
      return 7;
    });
    EXPECT_EQ(worked, refuse == Refuse::kNothing ? 1 : 0);
    EXPECT_EQ(status, refuse == Refuse::kNothing   ? 7
                      : refuse == Refuse::kAsUsage ? kUsage
                                                   : kNoInput);
  }
}

// A product on standard output (an entry's bytes): the banner, a refusal
// and the work's lines on standard error, and the stream back after.
TEST(CommandShapeTest, RunCommandCanSendEveryLineToStandardError) {
  for (Refuse refuse : {Refuse::kNothing, Refuse::kAsUsage}) {
    SCOPED_TRACE(static_cast<int>(refuse));
    ParsedOptions<Options> parsed;
    parsed.options.refuse = refuse;
    FILE* work_stream = nullptr;
    PrintCapture capture;
    RunCommand(parsed, Check, Usage,
               [&work_stream](const Options&) {
                 work_stream = CurrentStream();
                 return 0;
               },
               {.banner = true, .start_on_stderr = true, .work_on_stderr = true});
    EXPECT_EQ(g_check_stream, stderr);
    EXPECT_EQ(work_stream, refuse == Refuse::kNothing ? stderr : nullptr);
    EXPECT_EQ(CurrentStream(), nullptr);
  }
}

// The written commands: no banner (the dispatcher's) and no usage text;
// the echo first, then the refusal or the work on options it may change.
TEST(CommandShapeTest, RunWrittenCommand) {
  const struct {
    const char* name;
    bool unreadable;  // the parse refuses
    Refuse refuse;
    std::string printed;
    int status;
  } kCases[] = {
      {"works", false, Refuse::kNothing, "echo\nworked\n", 7},
      {"refused by the parse", true, Refuse::kNothing, "echo\nError:unread\n", kNoInput},
      {"refused by the check", false, Refuse::kOther, "echo\nError:checked\n", kNoInput},
      {"usage refusal", false, Refuse::kAsUsage, "echo\nError:checked\n", kUsage},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    ParsedOptions<Options> parsed;
    parsed.options.refuse = c.refuse;
    parsed.echo.Add("echo");
    if (c.unreadable) parsed.refusal = RefuseWith(kNoInput, "Error:unread");
    g_usage_calls = 0;
    PrintCapture capture;
    const int status = RunWrittenCommand(parsed, Check, [](Options& o) {
      o.refuse = Refuse::kOther;
      PrintLine("worked");
      return 7;
    });
    EXPECT_EQ(capture.Stop(), c.printed);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(g_usage_calls, 0);
  }
}

}  // namespace
