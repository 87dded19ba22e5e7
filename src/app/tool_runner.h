// Test support: runs the built ldrforge binary as a user would and collects
// what it printed and its exit status. Header-only; used by tests alone.
#ifndef LDRFORGE_APP_TOOL_RUNNER_H_
#define LDRFORGE_APP_TOOL_RUNNER_H_

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

struct ToolResult {
  int status = -1;   // exit status as the shell sees it (0..255), -1 if killed
  std::string out;   // standard output
  std::string err;   // standard error (the tool must leave it empty)
};

inline std::string ToolPath() {
  const char* env = std::getenv("LDRFORGE_EXE");
  if (env != nullptr && *env != '\0') return env;
#ifdef LDRFORGE_EXE
  return LDRFORGE_EXE;
#else
  return "ldrforge";
#endif
}

// Exit status of a child whose `prepare` step failed (no tool status is -131).
constexpr int kChildSetupFailed = 125;

// Runs `ToolPath() args...` in directory `cwd` (unchanged when empty). A
// `prepare` step runs in the child just before the tool starts (to lower a
// limit, say); when it returns false the status is kChildSetupFailed.
inline ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd = "",
                          const std::string& exe = ToolPath(),
                          const std::function<bool()>& prepare = {}) {
  ToolResult result;
  int out_pipe[2];
  int err_pipe[2];
  if (pipe(out_pipe) != 0) return result;
  if (pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return result;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    close(err_pipe[0]);
    close(err_pipe[1]);
    int devnull = open("/dev/null", O_RDONLY);
    if (devnull >= 0) dup2(devnull, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (prepare && !prepare()) _exit(kChildSetupFailed);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(exe.c_str()));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(exe.c_str(), argv.data());
    _exit(127);
  }
  close(out_pipe[1]);
  close(err_pipe[1]);
  pollfd fds[2] = {{out_pipe[0], POLLIN, 0}, {err_pipe[0], POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = 2;
  while (open_count > 0) {
    if (poll(fds, 2, -1) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      ssize_t n = read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else {
        close(fds[i].fd);
        fds[i].fd = -1;
        --open_count;
      }
    }
  }
  int wstatus = 0;
  if (pid > 0 && waitpid(pid, &wstatus, 0) == pid && WIFEXITED(wstatus)) {
    result.status = WEXITSTATUS(wstatus);
  }
  return result;
}

// Sets (or, with no value, removes) an environment variable for a scope, so
// that the tools started meanwhile inherit it; the old state comes back at
// the end of the scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::optional<std::string>& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedEnv() {
    if (old_) {
      setenv(name_.c_str(), old_->c_str(), 1);
    } else {
      unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

#endif  // LDRFORGE_APP_TOOL_RUNNER_H_
