#include "testing/tool_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

RunningTool StartTool(const std::vector<std::string>& args, const std::string& cwd,
                      const std::string& exe, const std::function<bool()>& prepare,
                      bool merge_stderr) {
  RunningTool tool;
  int out_pipe[2];
  int err_pipe[2] = {-1, -1};
  if (pipe(out_pipe) != 0) return tool;
  if (!merge_stderr && pipe(err_pipe) != 0) {
    close(out_pipe[0]);
    close(out_pipe[1]);
    return tool;
  }
  pid_t pid = fork();
  if (pid == 0) {
    dup2(out_pipe[1], 1);
    dup2(merge_stderr ? out_pipe[1] : err_pipe[1], 2);
    close(out_pipe[0]);
    close(out_pipe[1]);
    if (!merge_stderr) {
      close(err_pipe[0]);
      close(err_pipe[1]);
    }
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
  if (!merge_stderr) close(err_pipe[1]);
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
