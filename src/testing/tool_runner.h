// Test support: runs the built ldrforge binary as a user would and collects
// what it printed and its exit status.
#ifndef LDRFORGE_TESTING_TOOL_RUNNER_H_
#define LDRFORGE_TESTING_TOOL_RUNNER_H_

#include <sys/types.h>

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "testing/scoped_env.h"

struct ToolResult {
  int status = -1;  // exit status as the shell sees it (0..255), -1 if killed
  int signal = 0;   // the signal that ended it, 0 when it exited
  std::string out;  // standard output
  std::string err;  // standard error (the tool must leave it empty)
};

// A tool started but not yet waited for.
struct RunningTool {
  pid_t pid = -1;   // -1 when it could not be started
  int out_fd = -1;  // read end of its standard output
  int err_fd = -1;  // read end of its standard error; -1 when merged
};

// The tool under test: $LDRFORGE_EXE, else the one this build made.
inline std::string ToolPath() {
  const char* env = std::getenv("LDRFORGE_EXE");
  if (env != nullptr && *env != '\0') return env;
#ifdef LDRFORGE_EXE
  return LDRFORGE_EXE;
#else
  return "ldrforge";
#endif
}

// The exit status the shell sees for a command's status (statuses.h):
// ExitCode(kPackCreateFailed) is 249.
constexpr int ExitCode(int status) { return status & 0xFF; }

// Exit status of a child whose `prepare` step failed (no tool status is -131).
constexpr int kChildSetupFailed = 125;

// Runs `ToolPath() args...` in directory `cwd` (unchanged when empty). A
// `prepare` step runs in the child just before the tool starts (to lower a
// limit, say); when it returns false the status is kChildSetupFailed. It runs
// between fork and exec, so it makes system calls only and never allocates:
// in a test with other threads the allocator's lock may be held forever.
ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                   const std::string& exe = ToolPath(), const std::function<bool()>& prepare = {});

// RunTool in two steps, for tests that act while the tool runs (send it a
// signal, say). With `merge_stderr` both streams arrive in `out`, in order.
// `env` holds NAME=value entries that replace or add to the environment the
// tool inherits.
RunningTool StartTool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& exe, const std::function<bool()>& prepare,
                      bool merge_stderr = false, const std::vector<std::string>& env = {});
// Reads the tool's output to the end and waits for it.
ToolResult FinishTool(const RunningTool& tool);

// True when the calling thread is the process's only one (or /proc cannot
// tell), so that a child forked now may run ordinary code without exec:
// with other threads it could find the allocator's lock held for ever.
bool OnlyThread();

#endif  // LDRFORGE_TESTING_TOOL_RUNNER_H_
