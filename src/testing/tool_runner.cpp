#include "testing/tool_runner.h"

#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace {

// The inherited environment with `env`'s NAME=value entries in place of the
// variables they name; the pointers stay valid while `env` and the process
// environment are left alone.
std::vector<char*> ChildEnvironment(const std::vector<std::string>& env) {
  std::vector<char*> envp;
  for (char** e = environ; *e != nullptr; ++e) {
    const char* eq = std::strchr(*e, '=');
    const size_t name_len = eq == nullptr ? std::strlen(*e) : static_cast<size_t>(eq - *e) + 1;
    bool replaced = false;
    for (const std::string& entry : env) {
      replaced = replaced || entry.compare(0, name_len, *e, name_len) == 0;
    }
    if (!replaced) envp.push_back(*e);
  }
  for (const std::string& entry : env) envp.push_back(const_cast<char*>(entry.c_str()));
  envp.push_back(nullptr);
  return envp;
}

}  // namespace

RunningTool StartTool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& exe, const std::function<bool()>& prepare,
                      bool merge_stderr, const std::vector<std::string>& env) {
  RunningTool tool;
  // Everything the child needs is built here: between fork and exec it may
  // not allocate, since another thread of the test may hold the allocator's
  // lock at the fork and the child would wait for it for ever.
  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(exe.c_str()));
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  std::vector<char*> envp = ChildEnvironment(env);
  // Close-on-exec, so that a tool started meanwhile by another thread does
  // not hold these pipes open and delay the end of this one's output.
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe2(out_pipe, O_CLOEXEC) != 0) return tool;
  if (!merge_stderr && pipe2(err_pipe, O_CLOEXEC) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return tool;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(merge_stderr ? out_pipe[1] : err_pipe[1], 2);
    int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (devnull >= 0) dup2(devnull, 0);
    if (!cwd.empty() && chdir(cwd.c_str()) != 0) _exit(127);
    if (prepare && !prepare()) _exit(kChildSetupFailed);
    execve(exe.c_str(), argv.data(), envp.data());
    _exit(127);
  }
  close(out_pipe[1]);
  if (!merge_stderr) close(err_pipe[1]);
  if (pid < 0) {
    close(out_pipe[0]);
    if (!merge_stderr) close(err_pipe[0]);
    return tool;
  }
  tool.pid = pid;
  tool.out_fd = out_pipe[0];
  tool.err_fd = err_pipe[0];
  return tool;
}

ToolResult FinishTool(const RunningTool& tool) {
  ToolResult result;
  pollfd fds[2] = {{tool.out_fd, POLLIN, 0}, {tool.err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&result.out, &result.err};
  int open_count = (tool.out_fd >= 0) + (tool.err_fd >= 0);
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
  if (tool.pid > 0 && waitpid(tool.pid, &wstatus, 0) == tool.pid) {
    if (WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
    if (WIFSIGNALED(wstatus)) result.signal = WTERMSIG(wstatus);
  }
  return result;
}

ToolResult RunTool(const std::vector<std::string>& args, const std::string& cwd,
                   const std::string& exe, const std::function<bool()>& prepare) {
  return FinishTool(StartTool(args, cwd, exe, prepare));
}

bool OnlyThread() {
  DIR* dir = opendir("/proc/self/task");
  if (dir == nullptr) return true;
  int threads = 0;
  while (const dirent* e = readdir(dir)) {
    if (e->d_name[0] != '.') ++threads;
  }
  closedir(dir);
  return threads <= 1;
}
