// PrintLine with and without a capture of its lines.
#include "testing/print_capture.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>

#include "fileutil/console.h"
#include "testing/tool_runner.h"

namespace {

// What `fn` writes to file descriptor 1 in a child that leaves with _exit,
// so that only bytes flushed by the time it returns arrive. The child runs
// without exec, which is safe only while this is the process's one thread.
std::string ChildStdout(const std::function<void()>& fn) {
  if (!OnlyThread()) return "other threads running";
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  std::fflush(stdout);
  pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    dup2(fds[1], 1);
    fn();
    _exit(0);
  }
  close(fds[1]);
  std::string got;
  char buf[256];
  ssize_t n;
  while ((n = read(fds[0], buf, sizeof buf)) > 0) got.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  return got;
}

TEST(PrintLineTest, CapturedLinesAreFormattedAndNest) {
  PrintCapture outer;
  PrintLine("a=%d,%s", 7, "x");
  {
    PrintCapture inner;
    PrintLine("%s", "");
    PrintLine("inner %05.1f", 2.5);
    EXPECT_EQ(inner.Stop(), "\ninner 002.5\n");
  }
  PrintLine("%s", std::string(5000, 'y').c_str());
  EXPECT_EQ(outer.Stop(), "a=7,x\n" + std::string(5000, 'y') + "\n");
  outer.Start();
  PrintLine("again");
  EXPECT_EQ(outer.Stop(), "again\n");
}

// Without a capture every line reaches standard output at once; a capture
// that ended leaves nothing behind.
TEST(PrintLineTest, UncapturedLinesAreFlushedToStandardOutput) {
  EXPECT_EQ(ChildStdout([] { PrintLine("one %d", 1); }), "one 1\n");
  EXPECT_EQ(ChildStdout([] {
              {
                PrintCapture captured;
                PrintLine("hidden");
              }
              PrintLine("shown");
            }),
            "shown\n");
}

}  // namespace
