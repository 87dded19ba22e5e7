// Real faults under the real binary: a file size limit that fails a write at
// a chosen byte, directories that may not be written, a directory or FIFO
// where a file is expected, a small file system, and signals in the middle
// of a run. After each failure the previous output is byte for byte what it
// was and nothing else is left behind.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/json_flatten.h"
#include "testing/pack_inputs.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

namespace fs = std::filesystem;

constexpr uid_t kNobody = 65534;

struct RunOptions {
  rlim_t fsize = RLIM_INFINITY;          // RLIMIT_FSIZE for the child, SIGXFSZ ignored
  bool as_nobody = false;                // drop root, so that file permissions apply
  rlim_t address_space = RLIM_INFINITY;  // RLIMIT_AS for the child
  bool default_sigxfsz = false;          // with fsize: leave SIGXFSZ at its default action
  std::string shell = {};                // run this instead, the tool's path after the args
};

// Exit status, the ending signal and everything printed, standard error
// included.
using Outcome = ToolResult;

// The tool where the unprivileged user can run it: the build tree may sit in
// a directory only its owner can enter (a checkout in a private temporary
// directory, say).
const std::string& ToolForNobody() {
  static TempDir dir("ldrforge_tool");
  static const std::string path = [] {
    std::string copy = dir / "ldrforge";
    std::error_code ec;
    fs::copy_file(ToolPath(), copy, fs::copy_options::overwrite_existing, ec);
    if (ec || chmod(dir.path().c_str(), 0755) != 0 || chmod(copy.c_str(), 0755) != 0) {
      return ToolPath();
    }
    return copy;
  }();
  return path;
}

// In the child before the tool starts: its environment, limits and user,
// and last its working directory.
// Runs in the child between fork and exec: no allocation here (the
// environment is handed to StartTool instead).
bool PrepareChild(const RunOptions& o, const std::string& cwd, bool drop_root) {
  if (o.fsize != RLIM_INFINITY) {
    signal(SIGXFSZ, o.default_sigxfsz ? SIG_DFL : SIG_IGN);
    rlimit lim = {o.fsize, o.fsize};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return false;
  }
  if (o.address_space != RLIM_INFINITY) {
    rlimit lim = {o.address_space, o.address_space};
    if (setrlimit(RLIMIT_AS, &lim) != 0) return false;
  }
  if (drop_root && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)) {
    return false;
  }
  return chdir(cwd.c_str()) == 0;
}

// Starts the tool in `cwd` with TMPDIR=`tmpdir`; its standard output and
// standard error are read from `*out_fd`.
pid_t Start(const std::vector<std::string>& args, const std::string& cwd, const std::string& tmpdir,
            const RunOptions& o, int* out_fd) {
  // The directory is entered last, as whoever the tool runs as.
  const bool drop_root = o.as_nobody && geteuid() == 0;
  std::string exe = drop_root ? ToolForNobody() : ToolPath();
  std::vector<std::string> argv = args;
  if (!o.shell.empty()) {
    argv.push_back(exe);
    exe = o.shell;
  }
  RunningTool tool = StartTool(argv, "", exe, [&] { return PrepareChild(o, cwd, drop_root); },
                               /*merge_stderr=*/true, {"TMPDIR=" + tmpdir});
  *out_fd = tool.out_fd;
  return tool.pid;
}

Outcome Finish(pid_t pid, int out_fd) { return FinishTool({pid, out_fd, -1}); }

Outcome RunChild(const std::vector<std::string>& args, const std::string& cwd,
                 const std::string& tmpdir, const RunOptions& o = {}) {
  int fd = -1;
  pid_t pid = Start(args, cwd, tmpdir, o, &fd);
  if (pid < 0) return {};
  return Finish(pid, fd);
}

// Every name under `root` with what it holds: file bytes (sizes only for
// large files), link targets, directories and FIFOs by kind.
using Snapshot = std::map<std::string, std::string>;

Snapshot Take(const std::string& root) {
  Snapshot s;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const fs::path& p = it->path();
    std::string key = fs::relative(p, root).string();
    fs::file_status st = fs::symlink_status(p);
    if (fs::is_symlink(st)) {
      s[key] = "link:" + fs::read_symlink(p).string();
    } else if (fs::is_directory(st)) {
      s[key] = "dir";
    } else if (fs::is_regular_file(st)) {
      uintmax_t size = fs::file_size(p);
      if (size > (1u << 20)) {
        s[key] = "size:" + std::to_string(size);
      } else {
        std::vector<uint8_t> b = ReadWholeFile(p.string());
        s[key] = "file:" + std::string(b.begin(), b.end());
      }
    } else {
      s[key] = "other";
    }
  }
  return s;
}

// Names in `after` that `before` does not have, or whose content changed.
std::vector<std::string> Changes(const Snapshot& before, const Snapshot& after) {
  std::vector<std::string> changed;
  for (const auto& [name, what] : after) {
    auto it = before.find(name);
    if (it == before.end() || it->second != what) changed.push_back(name);
  }
  for (const auto& [name, what] : before) {
    if (after.find(name) == after.end()) changed.push_back(name + " (gone)");
  }
  return changed;
}

bool MakeSparse(const std::string& path, off_t size) {
  int fd = open(path.c_str(), O_CREAT | O_WRONLY | O_TRUNC, 0644);
  if (fd < 0) return false;
  bool ok = ftruncate(fd, size) == 0;
  return close(fd) == 0 && ok;
}

// What comes through the FIFO at `path` until its writer closes it; a
// writer that never comes (a build that replaced the FIFO) ends the wait
// after 20 s.
std::vector<uint8_t> ReadFifo(const std::string& path) {
  std::vector<uint8_t> got;
  int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return got;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  uint8_t buf[65536];
  while (std::chrono::steady_clock::now() < deadline) {
    pollfd p = {fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      got.insert(got.end(), buf, buf + n);
    } else if (n == 0 && (p.revents & POLLHUP) != 0) {
      break;
    }
  }
  close(fd);
  return got;
}

// Writes `text` over the first bytes of the file at `path`.
void WriteFileAt(const std::string& path, const std::string& text) {
  int fd = open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, text.data(), text.size(), 0), static_cast<ssize_t>(text.size()));
  close(fd);
}

void WriteText(const std::string& path, const std::string& text) {
  WriteFile(path, std::vector<uint8_t>(text.begin(), text.end()));
}

const std::vector<std::string> kPack = {"pack", "-c",    "-ZQBA", "-v",   "1.0",
                                        "-1",   "a.bin", "-3",    "l.bin"};

// `base` with `more` after it.
std::vector<std::string> With(std::vector<std::string> base, const std::vector<std::string>& more) {
  base.insert(base.end(), more.begin(), more.end());
  return base;
}

// A tmpfs on the directory `path` for the life of the object, when the test runs as root
// and the mount succeeds; else `why_not` says what stood in the way.
class Tmpfs {
 public:
  Tmpfs(const std::string& path, const char* options) : path_(path) {
    if (geteuid() != 0) {
      why_not_ = "needs root to mount a tmpfs";
    } else if (mount("tmpfs", path.c_str(), "tmpfs", 0, options) != 0) {
      why_not_ = "mount failed,err=" + std::to_string(errno);
    }
  }
  ~Tmpfs() {
    if (why_not_.empty()) umount2(path_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;

  const std::string& why_not() const { return why_not_; }

 private:
  std::string path_;
  std::string why_not_;
};

// A command that must fail: the status it ends with and a line it prints.
struct Failure {
  std::vector<std::string> args;
  int status;
  std::string line;
};

// Inputs for every command, a previous output of each kind, and a private
// TMPDIR that must stay empty. Readable and writable by the unprivileged
// user that permission cases run as.
class FaultTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.path().empty());
    work_ = dir_.path();
    ASSERT_EQ(chmod(work_.c_str(), 0777), 0);
    tmp_ = dir_.Join("tmp");
    ASSERT_EQ(mkdir(tmp_.c_str(), 0777), 0);
    ASSERT_EQ(chmod(tmp_.c_str(), 0777), 0);
    ASSERT_TRUE(WritePatternedInputs(
        work_,
        {{"a.bin", 100}, {"l.bin", 5000}, {"FlashData.bin", 2048}, {"FlashBoot.bin", 6144}}));
    // A loader image with FlashData and FlashBoot: its legacy ID block is
    // 20 sectors, 10240 bytes, 20480 once interleaved.
    Outcome p = RunChild({"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "FlashData.bin",
                          "-3", "FlashBoot.bin", "-o", "ldr.img"},
                         work_, tmp_);
    ASSERT_EQ(p.status, 0) << p.out;
    ASSERT_EQ(mkdir(dir_.Join("adir").c_str(), 0777), 0);
    ASSERT_EQ(mkdir(dir_.Join("ro").c_str(), 0555), 0);
    WriteFile(dir_.Join("prev.img"), Pattern(1000, 9));
    WriteFile(dir_.Join("locked.img"), Pattern(1000, 8));
    ASSERT_EQ(chmod(dir_.Join("locked.img").c_str(), 0444), 0);
    WriteText(dir_.Join("conf.ini"),
              "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
              "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
              "[LOADER_OPTION]\nNUM=1\nLOADER1=l\nl=l.bin\n"
              "[OUTPUT]\nPATH=prev.img\n");
    WriteText(dir_.Join("noblock.ini"),
              "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
              "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
              "[LOADER_OPTION]\nNUM=1\nLOADER1=l\nl=l.bin\n"
              "[OUTPUT]\nPATH=prev.img\nIDB_PATH=locked.img\n[FLAG]\nCREATE_IDB=true\n");
    WriteText(dir_.Join("self.ini"),
              "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
              "[CODE471_OPTION]\nNUM=1\nPath1=new.bin\n"
              "[LOADER_OPTION]\nNUM=1\nLOADER1=l\nl=l.bin\n"
              "[OUTPUT]\nPATH=new.bin\n");
  }

  // Runs `f` with `o`: it fails with its status and line, prints no "Info:",
  // and changes nothing under `root` but what `may_change` names.
  void ExpectFails(const Failure& f, const RunOptions& o, const std::string& root,
                   const std::vector<std::string>& may_change = {}) {
    Snapshot before = Take(root);
    Outcome r = RunChild(f.args, work_, tmp_, o);
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.status, ExitCode(f.status)) << r.out;
    EXPECT_NE(r.out.find("\n" + f.line + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
    std::vector<std::string> changes = Changes(before, Take(root));
    std::erase_if(changes, [&](const std::string& name) {
      return std::find(may_change.begin(), may_change.end(), name) != may_change.end();
    });
    EXPECT_EQ(changes, std::vector<std::string>());
  }

  // Runs `args` with pipe.img, a FIFO, as the output: what came through it.
  std::vector<uint8_t> ThroughFifo(const std::vector<std::string>& args) {
    int out_fd = -1;
    pid_t pid = Start(With(args, {"-o", "pipe.img"}), work_, tmp_, {}, &out_fd);
    EXPECT_GT(pid, 0);
    if (pid <= 0) return {};
    std::vector<uint8_t> got = ReadWholeFile(dir_.Join("pipe.img"));
    Outcome r = Finish(pid, out_fd);
    EXPECT_EQ(r.status, 0) << r.out;
    return got;
  }

  TempDir dir_;
  std::string work_, tmp_;
};

TEST_F(FaultTest, FailuresLeaveEverythingAsItWas) {
  struct Case {
    const char* what;
    RunOptions options;
    Failure failure;
  };
  const Case cases[] = {
      {"pack, write fails at 4096",
       {4096, false},
       {With(kPack, {"-o", "prev.img"}), kPackWriteFailed, "Error:write prev.img failed,err=27"}},
      {"pack, no such directory",
       {},
       {With(kPack, {"-o", "none/out.img"}), kPackCreateFailed, "create loader failed,err=2"}},
      {"pack, output is a directory",
       {},
       {With(kPack, {"-o", "adir"}), kPackCreateFailed, "create loader failed,err=21"}},
      {"pack, input is a directory",
       {},
       {With(kPack, {"-3", "adir", "-o", "prev.img"}), kPackSizeLoaderFailed,
        "Error:open adir failed,err=21"}},
      {"pack, read-only directory",
       {RLIM_INFINITY, true},
       {With(kPack, {"-o", "ro/out.img"}), kPackCreateFailed, "create loader failed,err=13"}},
      {"pack, read-only output",
       {RLIM_INFINITY, true},
       {With(kPack, {"-o", "locked.img"}), kPackCreateFailed, "create loader failed,err=13"}},
      {"pack, missing input names the output",
       {},
       {{"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "new.bin", "-3", "l.bin", "-o", "new.bin"},
        kPackSize471Failed,
        "Error:open new.bin failed,err=2"}},
      {"configuration, write fails at 4096",
       {4096, false},
       {{"conf.ini"}, kPackWriteFailed, "Error:write prev.img failed,err=27"}},
      {"configuration, missing input names the output",
       {},
       {{"self.ini"}, kPackCreateFailed, "Error:output file new.bin is one of the inputs"}},
      {"idb -l, write fails at 4096",
       {4096, false},
       {{"idb", "-l", "-o", "prev.img", "ldr.img"},
        kIdbFromLoaderFailed,
        "Error:Failed to write prev.img,err=27"}},
      {"idb -l -2, interleave fails past 12288",
       {12288, false},
       {{"idb", "-l", "-2", "-o", "prev.img", "ldr.img"},
        kIdbInterleaveFailed,
        "Error:failed to interleave 2k,err=27"}},
      {"idb -n, write fails at 2048",
       {2048, false},
       {{"idb", "-n", "-o", "prev.img", "FlashData.bin"},
        kIdbNewFailed,
        "Error:write prev.img failed,err=27"}},
      {"idb -n, missing input names the output",
       {},
       {{"idb", "-n", "-o", "new.bin", "new.bin"},
        kIdbNewFailed,
        "Error:output file new.bin is one of the inputs"}},
      {"idb, write fails at 4096",
       {4096, false},
       {{"idb", "-o", "prev.img", "FlashData.bin", "FlashBoot.bin"},
        kIdbLegacyFailed,
        "Error:write prev.img failed,err=27"}},
      {"idb -2, interleave fails past 12288",
       {12288, false},
       {{"idb", "-2", "-o", "prev.img", "FlashData.bin", "FlashBoot.bin"},
        kIdbInterleaveFailed,
        "Error:failed to interleave 2k,err=27"}},
      {"update, write fails at 4096",
       {4096, false},
       {{"update", "-i", "ldr.img", "-e", "a=l.bin", "-o", "prev.img"},
        kUpdateWriteFailed,
        "Error:write prev.img failed,err=27"}},
      {"update in place, write fails at 4096",
       {4096, false},
       {{"update", "-i", "ldr.img", "-e", "a=l.bin"},
        kUpdateWriteFailed,
        "Error:write ldr.img failed,err=27"}},
      {"update, output is a directory",
       {},
       {{"update", "-i", "ldr.img", "-e", "a=l.bin", "-o", "adir"},
        kUpdateWriteFailed,
        "Error:Failed to create adir,err=21"}},
      {"extract, write fails at 4096",
       {4096, false},
       {{"extract", "-i", "ldr.img", "-e", "FlashBoot", "-o", "prev.img"},
        kExtractWriteFailed,
        "Error:Failed to save prev.img,err=27"}},
      {"extract, read-only directory",
       {RLIM_INFINITY, true},
       {{"extract", "-i", "ldr.img", "-e", "FlashBoot", "-o", "ro/out.bin"},
        kExtractWriteFailed,
        "Error:Failed to save ro/out.bin,err=13"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExpectFails(c.failure, c.options, work_);
  }
}

// A file size limit with SIGXFSZ at its default action (a shell's ulimit -f):
// the write fails with EFBIG and the run reports it like any failed write,
// rather than being killed with its temporary output left behind.
TEST_F(FaultTest, FileSizeLimitWithTheDefaultSignalAction) {
  RunOptions o;
  o.fsize = 4096;
  o.default_sigxfsz = true;
  ASSERT_EQ(mkdir(dir_.Join("out").c_str(), 0777), 0);
  WriteFile(dir_.Join("big.bin"), Pattern(20000, 6));
  Outcome made = RunChild(
      {"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "big.bin", "-o", "big.img"}, work_,
      tmp_);
  ASSERT_EQ(made.status, 0) << made.out;
  const Failure kFailures[] = {
      {With(kPack, {"-o", "prev.img"}), kPackWriteFailed, "Error:write prev.img failed,err=27"},
      {{"conf.ini"}, kPackWriteFailed, "Error:write prev.img failed,err=27"},
      {{"idb", "-l", "-o", "prev.img", "ldr.img"},
       kIdbFromLoaderFailed,
       "Error:Failed to write prev.img,err=27"},
      {{"idb", "-l", "-2", "-o", "prev.img", "ldr.img"},
       kIdbInterleaveFailed,
       "Error:failed to interleave 2k,err=27"},
      {{"unpack", "-i", "big.img", "-o", "out"},
       kUnpackSaveFailed,
       "Error:Failed to save out/big.bin,err=27"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.args[0] + " " + f.args.back());
    // Entry files completed before the failure are another matter.
    std::vector<std::string> may_change;
    if (f.args[0] == "unpack") may_change.emplace_back("out/a.bin");
    ExpectFails(f, o, work_, may_change);
  }
}

// ID blocks to a FIFO: the 2K interleave and the head of a new block, which
// is known last, are made before anything reaches the output, which cannot
// be read back or rewound. The bytes are those a regular output gets.
TEST_F(FaultTest, IdBlocksToAFifo) {
  const std::vector<std::vector<std::string>> runs = {
      {"idb", "-l", "-2", "ldr.img"},
      {"idb", "-n", "FlashData.bin", "FlashBoot.bin"},
      {"idb", "-n", "-2", "FlashData.bin"},
      {"idb", "-2", "FlashData.bin", "FlashBoot.bin"},
  };
  std::string fifo = dir_.Join("pipe.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  for (const auto& args : runs) {
    SCOPED_TRACE(args[1] + " " + args.back());
    Outcome plain = RunChild(With(args, {"-o", "plain.img"}), work_, tmp_);
    ASSERT_EQ(plain.status, 0) << plain.out;
    EXPECT_EQ(ThroughFifo(args), ReadWholeFile(dir_.Join("plain.img")));
  }
}

// The reader of a FIFO output goes away in the middle of the image: SIGPIPE
// ends the run, and the scratch directory (copies of renamed inputs, head
// files) goes with it.
TEST_F(FaultTest, FifoReaderLeavesMidRun) {
  ASSERT_TRUE(MakeSparse(dir_.Join("L1.bin"), 1 << 20));
  std::string fifo = dir_.Join("pipe.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  WriteText(dir_.Join("fifo.ini"),
            "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
            "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
            "[LOADER_OPTION]\nNUM=1\nLOADER1=Big\nBig=L1.bin\n"
            "[OUTPUT]\nPATH=pipe.img\n");
  const std::vector<std::vector<std::string>> runs = {
      {"fifo.ini"},
      {"pack", "-n", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "L1.bin", "-o", "pipe.img"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    Snapshot before = Take(work_);
    int out_fd = -1;
    pid_t pid = Start(args, work_, tmp_, {}, &out_fd);
    ASSERT_GT(pid, 0);
    // Much less than the image, which is larger than any pipe buffer.
    int fd = open(fifo.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    char some[4096];
    EXPECT_GT(read(fd, some, sizeof some), 0);
    close(fd);
    Outcome r = Finish(pid, out_fd);
    EXPECT_EQ(r.signal, SIGPIPE) << r.out;
    EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
    EXPECT_TRUE(fs::is_empty(tmp_));
    EXPECT_EQ(Changes(before, Take(work_)), std::vector<std::string>());
  }
}

// An output that is the tool's own standard output, by its descriptor's name
// or as the file standard output is redirected to: refused before anything is
// written, with the status of an output that cannot be created. The lines
// would otherwise be mixed into the image.
TEST_F(FaultTest, StandardOutputIsNoOutput) {
  struct Case {
    std::vector<std::string> args;  // the output is appended
    int status;
  };
  const Case cases[] = {
      {kPack, kPackCreateFailed},
      {{"idb", "-l", "ldr.img"}, kIdbFromLoaderFailed},
      {{"idb", "-l", "-2", "ldr.img"}, kIdbFromLoaderFailed},
      {{"idb", "-n", "FlashData.bin"}, kIdbNewFailed},
      {{"idb", "FlashData.bin", "FlashBoot.bin"}, kIdbLegacyFailed},
  };
  for (const Case& c : cases) {
    // Never /dev/stdout itself: a faulty build would replace it.
    for (const char* name : {"/proc/self/fd/1", "/dev/fd/1"}) {
      SCOPED_TRACE(c.args[0] + " " + c.args.back() + " " + name);
      Outcome r = RunChild(With(c.args, {"-o", name}), work_, tmp_);
      EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
      EXPECT_NE(
          r.out.find(std::string("\nError:output file ") + name + " is the standard output\n"),
          std::string::npos)
          << r.out;
    }
    // Standard output redirected to a file, which is then named as the
    // output (through a link, too).
    SCOPED_TRACE(c.args[0] + " " + c.args.back() + " log.txt");
    ASSERT_EQ(symlink("log.txt", dir_.Join("log.lnk").c_str()), 0);
    for (const char* name : {"log.txt", "log.lnk"}) {
      std::string line;
      for (const std::string& a : With(c.args, {"-o", name})) line += " '" + a + "'";
      RunOptions o;
      o.shell = "/bin/sh";
      Outcome r = RunChild({"-c", "exec \"$0\"" + line + " >log.txt"}, work_, tmp_, o);
      EXPECT_EQ(r.status, ExitCode(c.status));
      std::vector<uint8_t> log = ReadWholeFile(dir_.Join("log.txt"));
      std::string text(log.begin(), log.end());
      EXPECT_NE(text.find(std::string("\nError:output file ") + name + " is the standard output\n"),
                std::string::npos)
          << text;
      EXPECT_EQ(text.find("Info:"), std::string::npos) << text;
    }
    fs::remove(dir_.Join("log.lnk"));
    fs::remove(dir_.Join("log.txt"));
  }
}

// The same runs without the fault succeed, so the cases above fail for the
// fault alone.
TEST_F(FaultTest, WithoutTheFaultTheSameRunsSucceed) {
  const std::vector<std::vector<std::string>> runs = {
      With(kPack, {"-o", "prev.img"}),
      {"conf.ini"},
      {"idb", "-l", "-2", "-o", "prev.img", "ldr.img"},
      {"idb", "-n", "-o", "prev.img", "FlashData.bin"},
      {"idb", "-2", "-o", "prev.img", "FlashData.bin", "FlashBoot.bin"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(args.back());
    Outcome r = RunChild(args, work_, tmp_);
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Info:"), std::string::npos) << r.out;
  }
  EXPECT_EQ(ReadWholeFile(dir_.Join("prev.img")).size(), 20480u);
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Where the directory takes no new file but the output may be written, the
// output is written in place; the permission bits of an output replaced by
// rename, and a link at the output path, are kept.
TEST_F(FaultTest, OutputModesLinksAndInPlaceWrites) {
  std::string ro_out = dir_.Join("ro/out.img");
  ASSERT_EQ(chmod(dir_.Join("ro").c_str(), 0777), 0);
  WriteFile(ro_out, Pattern(10, 5));
  ASSERT_EQ(chmod(ro_out.c_str(), 0666), 0);
  ASSERT_EQ(chmod(dir_.Join("ro").c_str(), 0555), 0);
  Outcome r = RunChild(With(kPack, {"-o", "ro/out.img"}), work_, tmp_, {RLIM_INFINITY, true});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadWholeFile(ro_out).size(), 8412u);
  EXPECT_EQ(Take(dir_.Join("ro")).size(), 1u);

  ASSERT_EQ(chmod(dir_.Join("prev.img").c_str(), 0604), 0);
  ASSERT_EQ(symlink("prev.img", dir_.Join("link.img").c_str()), 0);
  r = RunChild(With(kPack, {"-o", "link.img"}), work_, tmp_);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(fs::is_symlink(dir_.Join("link.img")));
  struct stat st;
  ASSERT_EQ(stat(dir_.Join("prev.img").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(st.st_size, 8412);
}

// Every command that writes, against every kind of thing at its output
// path. One rule for all: a regular file is replaced by a new file renamed
// over it, keeping its mode (another name of it keeps the previous bytes);
// a device or FIFO is written directly and stays what it is; a link is
// followed to its file, which is replaced, and stays a link; the tool's own
// standard output is refused; a directory that takes no new file fails the
// run and changes nothing. Standard output is named through its descriptor,
// never /dev/stdout: a build that replaced the path would replace the
// machine's /dev/stdout.
class OutputKindTest : public FaultTest {
 protected:
  struct Command {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the output
    std::string output;             // the path written, relative to the work dir
    int refused;                    // the status of a refused output
  };

  void SetUp() override {
    FaultTest::SetUp();
    WriteFile(dir_.Join("new.bin"), Pattern(3000, 5));
    ASSERT_EQ(mkdir(dir_.Join("out").c_str(), 0777), 0);
  }

  std::vector<Command> Commands() const {
    return {
        {"pack", With(kPack, {"-o", "@"}), "o.img", kPackCreateFailed},
        {"configuration", {"o.ini"}, "o.img", kPackCreateFailed},
        {"idb", {"idb", "-l", "-o", "@", "ldr.img"}, "o.img", kIdbFromLoaderFailed},
        {"update",
         {"update", "-i", "ldr.img", "-e", "a=new.bin", "-o", "@"},
         "o.img",
         kUpdateWriteFailed},
        {"extract",
         {"extract", "-i", "ldr.img", "-e", "FlashBoot", "-o", "@"},
         "o.img",
         kExtractWriteFailed},
        {"unpack", {"unpack", "-i", "ldr.img", "-o", "out"}, "out/a.bin", kUnpackSaveFailed},
    };
  }

  // The command's arguments with the output named `path`; the configuration
  // file is written for it.
  std::vector<std::string> Args(const Command& c, const std::string& path) {
    WriteText(dir_.Join("o.ini"),
              "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
              "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
              "[LOADER_OPTION]\nNUM=1\nLOADER1=l\nl=l.bin\n"
              "[OUTPUT]\nPATH=" +
                  path + "\n");
    std::vector<std::string> args = c.args;
    for (std::string& a : args) {
      if (a == "@") a = path;
    }
    return args;
  }

  // What the command writes to a plain new file (the packed images differ
  // in their time only: sizes are compared for them).
  std::vector<uint8_t> Plain(const Command& c) {
    std::string path = dir_.Join(c.output);
    Outcome r = RunChild(Args(c, c.output), work_, tmp_);
    EXPECT_EQ(r.status, 0) << r.out;
    std::vector<uint8_t> bytes = ReadWholeFile(path);
    fs::remove(path);
    return bytes;
  }

  static void ExpectSame(const Command& c, const std::vector<uint8_t>& got,
                         const std::vector<uint8_t>& want) {
    if (c.name == std::string("pack") || c.name == std::string("configuration")) {
      EXPECT_EQ(got.size(), want.size());
    } else {
      EXPECT_EQ(got, want);
    }
  }
};

TEST_F(OutputKindTest, EveryCommandEveryOutputKind) {
  const std::vector<uint8_t> previous = Pattern(10, 7);
  for (const Command& c : Commands()) {
    SCOPED_TRACE(c.name);
    const std::vector<uint8_t> want = Plain(c);
    const std::string path = dir_.Join(c.output);
    {
      SCOPED_TRACE("regular file, mode 0640, with a second name");
      WriteFile(path, previous);
      ASSERT_EQ(chmod(path.c_str(), 0640), 0);
      ASSERT_EQ(link(path.c_str(), dir_.Join("other.name").c_str()), 0);
      Outcome r = RunChild(Args(c, c.output), work_, tmp_);
      EXPECT_EQ(r.status, 0) << r.out;
      ExpectSame(c, ReadWholeFile(path), want);
      struct stat st;
      ASSERT_EQ(lstat(path.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      EXPECT_EQ(st.st_nlink, 1u);
      EXPECT_EQ(ReadWholeFile(dir_.Join("other.name")), previous);
      fs::remove(dir_.Join("other.name"));
      fs::remove(path);
    }
    {
      SCOPED_TRACE("device");
      if (mknod(path.c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
        std::cout << "no device node here (err=" << errno << "); device case skipped\n";
      } else {
        Outcome r = RunChild(Args(c, c.output), work_, tmp_);
        EXPECT_EQ(r.status, 0) << r.out;
        struct stat st;
        ASSERT_EQ(lstat(path.c_str(), &st), 0);
        EXPECT_TRUE(S_ISCHR(st.st_mode));
        fs::remove(path);
      }
    }
    {
      SCOPED_TRACE("FIFO");
      ASSERT_EQ(mkfifo(path.c_str(), 0666), 0);
      int out_fd = -1;
      pid_t pid = Start(Args(c, c.output), work_, tmp_, {}, &out_fd);
      ASSERT_GT(pid, 0);
      std::vector<uint8_t> got = ReadFifo(path);
      Outcome r = Finish(pid, out_fd);
      EXPECT_EQ(r.status, 0) << r.out;
      ExpectSame(c, got, want);
      EXPECT_TRUE(fs::is_fifo(path));
      fs::remove(path);
    }
    {
      SCOPED_TRACE("symbolic link");
      ASSERT_EQ(mkdir(dir_.Join("out/sub").c_str(), 0777), 0);
      const std::string target = dir_.Join("out/sub/target");
      WriteFile(target, previous);
      ASSERT_EQ(symlink(fs::relative(target, fs::path(path).parent_path()).c_str(), path.c_str()),
                0);
      Outcome r = RunChild(Args(c, c.output), work_, tmp_);
      EXPECT_EQ(r.status, 0) << r.out;
      EXPECT_TRUE(fs::is_symlink(path));
      ExpectSame(c, ReadWholeFile(target), want);
      fs::remove(path);
      fs::remove_all(dir_.Join("out/sub"));
    }
    {
      SCOPED_TRACE("standard output");
      std::vector<std::string> names = {"/proc/self/fd/1", "/dev/fd/1"};
      // unpack names its files itself: standard output is redirected to the
      // entry's file.
      if (c.name == std::string("unpack")) names = {};
      for (const std::string& name : names) {
        Outcome r = RunChild(Args(c, name), work_, tmp_);
        EXPECT_EQ(r.status, ExitCode(c.refused)) << r.out;
        EXPECT_NE(r.out.find("\nError:output file " + name + " is the standard output\n"),
                  std::string::npos)
            << r.out;
      }
      std::string line;
      for (const std::string& a : Args(c, c.output)) line += " '" + a + "'";
      RunOptions o;
      o.shell = "/bin/sh";
      Outcome r = RunChild({"-c", "exec \"$0\"" + line + " >" + c.output}, work_, tmp_, o);
      EXPECT_EQ(r.status, ExitCode(c.refused));
      std::vector<uint8_t> log = ReadWholeFile(path);
      std::string text(log.begin(), log.end());
      EXPECT_NE(text.find("\nError:output file " + c.output + " is the standard output\n"),
                std::string::npos)
          << text;
      fs::remove(path);
    }
    {
      SCOPED_TRACE("read-only directory");
      const std::string ro = c.name == std::string("unpack") ? "out" : ".";
      ASSERT_EQ(chmod(dir_.Join(ro).c_str(), 0555), 0);
      Snapshot before = Take(work_);
      RunOptions o;
      o.as_nobody = true;
      Outcome r = RunChild(Args(c, c.output), work_, tmp_, o);
      ASSERT_EQ(chmod(dir_.Join(ro).c_str(), 0777), 0);
      EXPECT_NE(r.status, 0) << r.out;
      EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
      std::vector<std::string> changes = Changes(before, Take(work_));
      std::erase(changes, "o.ini");
      EXPECT_EQ(changes, std::vector<std::string>());
    }
  }
}

// unpack puts its entries in place all or none: the previous file of every
// entry is kept (a second name of it, or a copy where no link can be made)
// before the first rename, so a later entry that cannot be put in place
// puts the earlier ones back; where a previous file can be kept neither way
// the run fails before any rename. The previous files keep their bytes and
// mode, and nothing of the run is left.
TEST_F(FaultTest, UnpackNeverRemovesWhatWasThere) {
  const std::vector<uint8_t> previous = Pattern(10, 7);
  const std::string out = dir_.Join("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  const std::string old_file = out + "/a.bin";
  auto put_previous = [&](mode_t mode) {
    WriteFile(old_file, previous);
    ASSERT_EQ(chmod(old_file.c_str(), mode), 0);
  };
  {
    SCOPED_TRACE("a later entry cannot be written (a full device)");
    put_previous(0640);
    const std::string full = out + "/FlashBoot.bin";
    if (mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)) != 0) {
      std::cout << "no device node here; the full device case skipped\n";
    } else {
      ExpectFails({{"unpack", "-i", "ldr.img", "-o", "out"},
                   kUnpackSaveFailed,
                   "Error:Failed to save out/FlashBoot.bin,err=28"},
                  {}, work_);
      struct stat st;
      ASSERT_EQ(stat(old_file.c_str(), &st), 0);
      EXPECT_EQ(st.st_mode & 07777, 0640u);
      ASSERT_EQ(unlink(full.c_str()), 0);
    }
  }
  {
    SCOPED_TRACE("full inode table: no link, no copy");
    Tmpfs tmpfs(out, "size=256k,nr_inodes=6");
    if (!tmpfs.why_not().empty()) {
      std::cout << tmpfs.why_not() << "; the inode case skipped\n";
    } else {
      // The root, the previous file, the staging directory and the three
      // staged entries take every inode.
      put_previous(0640);
      ExpectFails({{"unpack", "-i", "ldr.img", "-o", "out"},
                   kUnpackSaveFailed,
                   "Error:Failed to save out/a.bin,err=28"},
                  {}, work_);
    }
  }
  {
    SCOPED_TRACE("protected_hardlinks, another user's file");
    std::ifstream knob("/proc/sys/fs/protected_hardlinks");
    int protect = 0;
    knob >> protect;
    if (geteuid() != 0 || protect != 1) {
      std::cout << "needs root and fs.protected_hardlinks=1; that case skipped\n";
    } else {
      // Writable but not readable by the user: no link, no copy.
      put_previous(0622);
      RunOptions o;
      o.as_nobody = true;
      ExpectFails({{"unpack", "-i", "ldr.img", "-o", "out"},
                   kUnpackSaveFailed,
                   "Error:Failed to save out/a.bin,err=13"},
                  o, work_);
    }
  }
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// Sizes are read, never trusted: an endless input is refused as too large.
TEST_F(FaultTest, EndlessInputsAreTooLarge) {
  const Failure kFailures[] = {
      {With(kPack, {"-3", "/dev/zero", "-o", "o.img"}), kPackSizeLoaderFailed,
       "Error:/dev/zero is too large"},
      {{"idb", "-n", "-o", "o.img", "/dev/zero"}, kIdbNewFailed, "Error:/dev/zero is too large"},
      {{"update", "-i", "ldr.img", "-e", "a=/dev/zero", "-o", "o.img"},
       kUpdateLimitExceeded,
       "Error:/dev/zero is too large for a loader entry"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.args[0]);
    ExpectFails(f, {}, work_);
  }
}

// `args` with every "@" replaced by `input`.
std::vector<std::string> WithInput(std::vector<std::string> args, const std::string& input) {
  for (std::string& a : args) {
    if (size_t at = a.find('@'); at != std::string::npos) a.replace(at, 1, input);
  }
  return args;
}

// A /proc file, which reports 0 bytes, is read to its end: its real bytes
// are packed (more than an empty file gives).
TEST_F(FaultTest, ProcFilesGiveTheirRealBytes) {
  const std::vector<std::vector<std::string>> runs = {
      With(kPack, {"-3", "@", "-o", "o.img"}),
      {"idb", "-n", "-o", "o.img", "@"},
      {"update", "-i", "ldr.img", "-e", "a=@", "-o", "o.img"},
  };
  WriteFile(dir_.Join("empty"), {});
  for (const auto& args : runs) {
    SCOPED_TRACE(args[0]);
    std::vector<size_t> sizes;
    for (const char* input : {"/proc/self/status", "empty"}) {
      Outcome r = RunChild(WithInput(args, input), work_, tmp_);
      EXPECT_EQ(r.status, 0) << r.out;
      sizes.push_back(ReadWholeFile(dir_.Join("o.img")).size());
      fs::remove(dir_.Join("o.img"));
    }
    EXPECT_GT(sizes[0], sizes[1]);
  }
}

// Once the first reader of `path` has closed it (inotify tells), gives it
// `second` bytes: more or fewer than it had when it was measured.
void ChangeAfterFirstRead(const std::string& path, uint64_t second) {
  int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, path.c_str(), IN_CLOSE_NOWRITE), 0);
  pollfd p = {watch, POLLIN, 0};
  if (poll(&p, 1, 10000) == 1) {
    EXPECT_EQ(truncate(path.c_str(), static_cast<off_t>(second)), 0);
  }
  close(watch);
}

// An input that is one size when measured and another when its data is read
// fails the run instead of making a mixed entry. The input is large, so that
// the change lands while the tool reads it; a run that read it all first
// proves nothing and is skipped.
TEST_F(FaultTest, InputChangedAfterItWasMeasured) {
  const std::string in = dir_.Join("in.bin");
  constexpr uint64_t kSize = 32 << 20;
  for (uint64_t second : {kSize + (1 << 20), kSize / 2}) {
    SCOPED_TRACE(second);
    ASSERT_TRUE(MakeSparse(in, kSize));
    std::thread changer([&] { ChangeAfterFirstRead(in, second); });
    Outcome r = RunChild(
        {"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "in.bin", "-o", "prev.img"},
        work_, tmp_);
    changer.join();
    if (r.status == 0) GTEST_SKIP() << "the tool had read the input before it changed";
    EXPECT_EQ(r.status, ExitCode(kPackReadFailed)) << r.out;
    EXPECT_NE(r.out.find("\nError:in.bin changed while it was read\n"), std::string::npos) << r.out;
  }
}

// A pipe cannot be measured and then read again: it is refused at once, as
// an input that cannot be sized always was, instead of waiting for a second
// writer that never comes.
TEST_F(FaultTest, PipeInputIsRefused) {
  signal(SIGPIPE, SIG_IGN);
  const std::string fifo = dir_.Join("in.fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  std::thread writer([&] {
    int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) return;
    std::vector<uint8_t> bytes = Pattern(3000, 4);
    (void)!write(fd, bytes.data(), bytes.size());
    close(fd);
  });
  Outcome r = RunChild(
      {"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "in.fifo", "-3", "l.bin", "-o", "prev.img"}, work_,
      tmp_);
  writer.join();
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("\nError:open in.fifo failed,err=29\n"), std::string::npos) << r.out;
}

// The configuration mode puts the image and its ID block in place together,
// or neither: a block that cannot be made leaves the previous image. The
// lines are those of before (the packing itself went well).
TEST_F(FaultTest, ConfigurationImageAndBlockTogether) {
  Snapshot before = Take(work_);
  Outcome r = RunChild({"noblock.ini"}, work_, tmp_);
  EXPECT_EQ(r.status, ExitCode(kConfigIdbFailed)) << r.out;
  EXPECT_NE(r.out.find("\nFailed to create idblock,ret=-1\n"), std::string::npos) << r.out;
  EXPECT_EQ(Changes(before, Take(work_)), std::vector<std::string>());
  EXPECT_TRUE(fs::is_empty(tmp_));
}

// A FIFO at the output path is written directly, as a device would be.
TEST_F(FaultTest, FifoOutputIsWrittenDirectly) {
  std::string fifo = dir_.Join("pipe.img");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0666), 0);
  EXPECT_EQ(ThroughFifo(kPack).size(), 8412u);
  EXPECT_TRUE(fs::is_fifo(fifo));
}

// A tmpfs too small for the image: the write fails with ENOSPC.
TEST_F(FaultTest, FullFileSystem) {
  std::string mnt = dir_.Join("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0777), 0);
  Tmpfs tmpfs(mnt, "size=64k");
  if (!tmpfs.why_not().empty()) GTEST_SKIP() << tmpfs.why_not();
  WriteFile(dir_.Join("big.bin"), Pattern(200000, 6));
  WriteFile(mnt + "/out.img", Pattern(20000, 7));
  ExpectFails(
      {{"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "big.bin", "-o", "mnt/out.img"},
       kPackWriteFailed,
       "Error:write mnt/out.img failed,err=28"},
      {}, mnt);
}

// A file system with no free inode: the temporary output cannot be made, and
// writing the previous output in place instead would destroy it once the
// disk is full. Every command fails with the create error, touching nothing.
TEST_F(FaultTest, NoFreeInode) {
  std::string mnt = dir_.Join("mnt");
  ASSERT_EQ(mkdir(mnt.c_str(), 0777), 0);
  // The root directory and the previous output take both inodes.
  Tmpfs tmpfs(mnt, "size=64k,nr_inodes=2");
  if (!tmpfs.why_not().empty()) GTEST_SKIP() << tmpfs.why_not();
  WriteFile(mnt + "/out.img", Pattern(20000, 7));
  WriteText(dir_.Join("mnt.ini"),
            "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
            "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
            "[LOADER_OPTION]\nNUM=1\nLOADER1=l\nl=l.bin\n"
            "[OUTPUT]\nPATH=mnt/out.img\n");
  const Failure kFailures[] = {
      {With(kPack, {"-o", "mnt/out.img"}), kPackCreateFailed, "create loader failed,err=28"},
      {{"mnt.ini"}, kPackCreateFailed, "create loader failed,err=28"},
      {{"idb", "-l", "-o", "mnt/out.img", "ldr.img"},
       kIdbFromLoaderFailed,
       "Error:Failed to create mnt/out.img,err=28"},
      {{"idb", "-l", "-2", "-o", "mnt/out.img", "ldr.img"},
       kIdbFromLoaderFailed,
       "Error:Failed to create mnt/out.img,err=28"},
      {{"idb", "-n", "-o", "mnt/out.img", "FlashData.bin"},
       kIdbNewFailed,
       "Error:create mnt/out.imgfailed,err=28"},
      {{"idb", "-o", "mnt/out.img", "FlashData.bin", "FlashBoot.bin"},
       kIdbLegacyFailed,
       "Error:create mnt/out.imgfailed,err=28"},
  };
  for (const Failure& f : kFailures) {
    SCOPED_TRACE(f.args[0] + " " + f.args.back());
    ExpectFails(f, {}, mnt);
  }
}

// True when a child under RLIMIT_AS `limit` is refused twice that much
// memory; some emulators accept the limit and never enforce it.
bool AddressSpaceLimitHolds(rlim_t limit) {
  pid_t pid = fork();
  if (pid < 0) return false;
  if (pid == 0) {
    // A mapping rather than malloc: the allocator is not for use after fork.
    rlimit lim = {limit, limit};
    if (setrlimit(RLIMIT_AS, &lim) != 0) _exit(2);
    void* p = mmap(nullptr, static_cast<size_t>(limit) * 2, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    _exit(p == MAP_FAILED ? 0 : 1);
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// info on a device without end, with too little memory for it: that file is
// reported as unreadable, the next one still checked, the document whole.
// Why a run under an address-space limit of `limit` cannot be made here;
// empty when it can.
std::string NoAddressLimit(rlim_t limit) {
#if defined(__SANITIZE_ADDRESS__)
  return "the address sanitizer needs more address space than the limit";
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
  return "the address sanitizer needs more address space than the limit";
#endif
#endif
  if (!AddressSpaceLimitHolds(limit)) {
    return "the address-space limit is not enforced here (an emulator, say)";
  }
  return "";
}

TEST_F(FaultTest, InfoOutOfMemory) {
  RunOptions o;
  o.address_space = rlim_t{512} << 20;
  if (std::string why = NoAddressLimit(o.address_space); !why.empty()) GTEST_SKIP() << why;
  // Larger than the limit, and starting like a loader image (a file whose
  // first bytes start no format is not read whole).
  ASSERT_TRUE(MakeSparse(dir_.Join("huge.img"), off_t{1} << 30));
  WriteFileAt(dir_.Join("huge.img"), "BOOT");
  Outcome r = RunChild({"info", "-j", "huge.img", "ldr.img"}, work_, tmp_, o);
  EXPECT_EQ(r.status, ExitCode(kInfoUnreadable)) << r.out;
  std::optional<std::map<std::string, std::string>> doc = FlattenJson(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  EXPECT_EQ((*doc)["files.0.problems.0"], "\"cannot be read: not enough memory\"");
  EXPECT_EQ((*doc)["files.0.size"], "null");
  EXPECT_EQ((*doc)["files.1.ok"], "true");
}

// A file that starts no format is recognised as unknown from its first
// bytes, however large: under a limit far below its size it is reported as
// unknown, with its size, not as too large for memory.
TEST_F(FaultTest, InfoReadsUnknownFilesOnlyAsFarAsRecognitionNeeds) {
  RunOptions o;
  o.address_space = rlim_t{512} << 20;
  if (std::string why = NoAddressLimit(o.address_space); !why.empty()) GTEST_SKIP() << why;
  ASSERT_TRUE(MakeSparse(dir_.Join("huge.bin"), off_t{1} << 30));
  WriteFileAt(dir_.Join("huge.bin"),
              "\x7f"
              "ELF");
  Outcome r = RunChild({"info", "-j", "huge.bin", "ldr.img"}, work_, tmp_, o);
  EXPECT_EQ(r.status, ExitCode(kInfoUnrecognised)) << r.out;
  std::optional<std::map<std::string, std::string>> doc = FlattenJson(r.out);
  ASSERT_TRUE(doc.has_value()) << r.out;
  EXPECT_EQ((*doc)["files.0.size"], std::to_string(1u << 30));
  EXPECT_EQ((*doc)["files.1.ok"], "true");
}

// A signal in the middle of a long run: caught ones remove the temporary
// output and the scratch directory and end the run with the signal; after
// SIGKILL at most the one temporary file stays. The previous output is kept.
// A file with data, or a directory holding one.
bool HoldsData(const fs::directory_entry& e) {
  std::error_code ec;
  if (!e.is_directory(ec)) return fs::file_size(e.path(), ec) > 0 && !ec;
  for (const auto& f : fs::directory_iterator(e.path(), ec)) {
    std::error_code size_ec;
    if (fs::file_size(f.path(), size_ec) > 0 && !size_ec) return true;
  }
  return false;
}

// True once a file whose name begins with `prefix` under `dir` (or a file
// in a directory of such a name) holds data; false after a minute.
bool TemporaryHoldsData(const std::string& dir, const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().rfind(prefix, 0) == 0 && HoldsData(e)) return true;
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

TEST_F(FaultTest, SignalsInTheMiddleOfARun) {
  // 128 MiB of loader entries (sparse inputs, so cheap to make).
  std::vector<std::string> loaders;
  std::string ini_loaders;
  for (int i = 1; i <= 4; ++i) {
    std::string name = "L" + std::to_string(i) + ".bin";
    ASSERT_TRUE(MakeSparse(dir_.Join(name), 32 << 20));
    loaders.push_back("-3");
    loaders.push_back(name);
    // Renamed, so each is copied to the scratch directory first.
    ini_loaders += "LOADER" + std::to_string(i) + "=Big" + std::to_string(i) + "\nBig" +
                   std::to_string(i) + "=" + name + "\n";
  }
  WriteText(dir_.Join("big.ini"),
            "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=0\n"
            "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n[LOADER_OPTION]\nNUM=4\n" +
                ini_loaders + "[OUTPUT]\nPATH=prev.img\n");
  std::vector<std::string> pack =
      With({"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin"}, loaders);
  pack = With(pack, {"-o", "prev.img"});
  // An image to unpack into a directory that already holds an entry file.
  Outcome made = RunChild(
      With(With({"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin"}, loaders), {"-o", "big.img"}),
      work_, tmp_);
  ASSERT_EQ(made.status, 0) << made.out;
  ASSERT_EQ(mkdir(dir_.Join("out").c_str(), 0777), 0);
  WriteFile(dir_.Join("out/L1.bin"), Pattern(1000, 3));

  struct Case {
    int sig;
    std::vector<std::string> args;
    std::string temp_prefix;        // the temporary file (or directory holding one) to wait for
    std::vector<std::string> done;  // files completed before it, which stay
  };
  const Case cases[] = {
      {SIGINT, {"big.ini"}, ".prev.img.", {}},
      {SIGTERM, pack, ".prev.img.", {}},
      {SIGHUP, {"big.ini"}, ".prev.img.", {}},
      {SIGPIPE, {"big.ini"}, ".prev.img.", {}},
      {SIGPIPE, pack, ".prev.img.", {}},
      // Entries are staged in a directory of their own: none is left.
      {SIGTERM, {"unpack", "-i", "big.img", "-o", "out"}, "out/.ldrforge-unpack.", {}},
      {SIGKILL, pack, ".prev.img.", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(strsignal(c.sig)) + " " + c.args[0]);
    Snapshot before = Take(work_);
    int out_fd = -1;
    pid_t pid = Start(c.args, work_, tmp_, {}, &out_fd);
    ASSERT_GT(pid, 0);
    // Wait until the temporary output holds data, that is, mid-run.
    std::string dir = work_;
    std::string prefix = c.temp_prefix;
    if (size_t slash = prefix.rfind('/'); slash != std::string::npos) {
      dir = dir_.Join(prefix.substr(0, slash));
      prefix = prefix.substr(slash + 1);
    }
    bool seen = TemporaryHoldsData(dir, prefix);
    kill(pid, c.sig);
    Outcome r = Finish(pid, out_fd);
    ASSERT_TRUE(seen) << r.out;
    EXPECT_EQ(r.signal, c.sig) << r.out;
    EXPECT_EQ(r.out.find("Info:"), std::string::npos);
    std::vector<std::string> changes = Changes(before, Take(work_));
    if (c.sig == SIGKILL) {
      ASSERT_LE(changes.size(), 1u);
      if (!changes.empty()) {
        EXPECT_EQ(changes[0].rfind(c.temp_prefix, 0), 0u) << changes[0];
        fs::remove(dir_.Join(changes[0]));
      }
    } else {
      EXPECT_EQ(changes, c.done);
    }
  }
}

// Stops the child `pid`: true once it is stopped, false when it had already
// ended (left for Finish to reap: a loaded machine can run the tool to its
// end before the poll sees it begin).
bool Stop(pid_t pid) {
  kill(pid, SIGSTOP);
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WSTOPPED | WEXITED | WNOWAIT) == 0 &&
         info.si_code == CLD_STOPPED;
}

// True once the child `pid` has ended (not reaped).
bool Ended(pid_t pid) {
  siginfo_t info{};
  return waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) == 0 &&
         info.si_pid == pid;
}

// Waits (polling, up to a minute) until a directory under `dir` whose name
// starts with `prefix` holds a file with data.
bool WaitForStagedData(pid_t pid, const std::string& dir, const std::string& prefix) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !Ended(pid)) {
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (e.path().filename().string().rfind(prefix, 0) != 0) continue;
      for (const auto& f : fs::directory_iterator(e.path(), ec)) {
        if (fs::file_size(f.path(), ec) > 0 && !ec) return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// Bytes the process has read so far (its rchar).
uint64_t BytesRead(pid_t pid) {
  std::ifstream io("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value) {
    if (key == "rchar:") return value;
  }
  return UINT64_MAX;
}

// An image of a.bin and two 32 MiB loader entries L1 and L2 (sparse),
// packed in `work`, which keeps the inputs; empty when packing failed.
std::vector<uint8_t> PackTwoLargeEntries(const std::string& work, const std::string& tmp) {
  for (const char* name : {"L1", "L2"}) {
    if (!MakeSparse(work + "/" + name, 32 << 20)) return {};
  }
  Outcome made = RunChild(
      {"pack", "-c", "-ZQBA", "-v", "1.0", "-1", "a.bin", "-3", "L1", "-3", "L2", "-o", "big.img"},
      work, tmp);
  std::vector<uint8_t> image;
  if (made.status == 0) image = ReadWholeFile(work + "/big.img");
  fs::remove(work + "/big.img");
  return image;
}

// Zeroes the last four bytes of the `size`-byte file at `path`.
void ZeroTrailer(const std::string& path, size_t size) {
  int fd = open(path.c_str(), O_WRONLY);
  const uint8_t zero[4] = {};
  EXPECT_EQ(pwrite(fd, zero, 4, static_cast<off_t>(size - 4)), 4);
  close(fd);
}

// The image changes while unpack streams it: the tool is stopped once it
// has begun writing entries, the change is made behind what it has read (so
// it certainly lands), and the tool resumed. Each run fails as a bad image
// and leaves the output directory as it was; a change that lands only at
// commit time (a directory in an entry's place) puts back what it replaced.
TEST_F(FaultTest, ImageChangedWhileUnpacking) {
  const std::vector<uint8_t> image = PackTwoLargeEntries(work_, tmp_);
  ASSERT_FALSE(image.empty());
  const std::string img = dir_.Join("run.img");
  struct Case {
    const char* what;
    std::function<void()> change;
    uint64_t lands_at;  // the first byte the change touches
    std::string error;
    int status;
  };
  const Case cases[] = {
      {"trailer rewritten", [&] { ZeroTrailer(img, image.size()); }, image.size() - 4,
       "Error:Failed to init boot object,err=-2!", ExitCode(kUnpackBadImage)},
      // Any read after it comes short, wherever the stream is.
      {"shortened", [&] { EXPECT_EQ(truncate(img.c_str(), 1 << 20), 0); }, image.size(),
       "Error:Failed to init boot object,err=-2!", ExitCode(kUnpackBadImage)},
      {"directory in an entry's place",
       [&] { EXPECT_EQ(mkdir(dir_.Join("out/L2.bin").c_str(), 0777), 0); }, image.size(),
       "Error:Failed to save out/L2.bin,err=21", ExitCode(kUnpackSaveFailed)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(dir_.Join("out"));
    ASSERT_EQ(mkdir(dir_.Join("out").c_str(), 0777), 0);
    WriteFile(dir_.Join("out/L1.bin"), Pattern(1000, 3));  // an earlier file of an entry's name
    ASSERT_TRUE(WriteFile(img, image));
    int out_fd = -1;
    pid_t pid = Start({"unpack", "-i", "run.img", "-o", "out"}, work_, tmp_, {}, &out_fd);
    ASSERT_GT(pid, 0);
    bool staged = WaitForStagedData(pid, dir_.Join("out"), ".ldrforge-unpack.");
    if (!Stop(pid))
      GTEST_SKIP() << "the tool ended before it was stopped: " << Finish(pid, out_fd).out;
    const uint64_t read = BytesRead(pid);
    Snapshot before = Take(dir_.Join("out"));
    c.change();
    kill(pid, SIGCONT);
    Outcome r = Finish(pid, out_fd);
    ASSERT_TRUE(staged) << r.out;
    if (read >= c.lands_at) GTEST_SKIP() << "the tool had read " << read << " bytes when stopped";
    EXPECT_EQ(r.signal, 0) << r.out;
    EXPECT_EQ(r.status, c.status) << r.out;
    EXPECT_NE(r.out.find(c.error + "\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
    std::vector<std::string> changes = Changes(before, Take(dir_.Join("out")));
    std::erase_if(changes, [](const std::string& n) {
      return n.rfind(".ldrforge-unpack.", 0) == 0;  // the staging directory, now gone
    });
    if (c.status == ExitCode(kUnpackSaveFailed)) {
      EXPECT_EQ(changes, std::vector<std::string>{"L2.bin"});  // the directory made above
    } else {
      EXPECT_TRUE(changes.empty()) << changes[0];
    }
    EXPECT_EQ(ListDir(dir_.Join("out")).size(), c.status == ExitCode(kUnpackSaveFailed) ? 2u : 1u);
  }
}

// The fault the rollback once had: a directory put in a later entry's place
// while no backup of an earlier entry's previous file can be made (a full
// inode table). The run fails before any rename; the previous file stays.
TEST_F(FaultTest, NoBackupAndADirectoryInAnEntrysPlace) {
  const std::vector<uint8_t> image = PackTwoLargeEntries(work_, tmp_);
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(WriteFile(dir_.Join("run.img"), image));
  const std::string out = dir_.Join("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  // The root, L1.bin, the staging directory, three staged entries and the
  // directory made below.
  Tmpfs tmpfs(out, "size=256m,nr_inodes=7");
  if (!tmpfs.why_not().empty()) GTEST_SKIP() << tmpfs.why_not();
  const std::vector<uint8_t> previous = Pattern(1000, 3);
  WriteFile(out + "/L1.bin", previous);
  int out_fd = -1;
  pid_t pid = Start({"unpack", "-i", "run.img", "-o", "out"}, work_, tmp_, {}, &out_fd);
  ASSERT_GT(pid, 0);
  bool staged = WaitForStagedData(pid, out, ".ldrforge-unpack.");
  if (!Stop(pid))
    GTEST_SKIP() << "the tool ended before it was stopped: " << Finish(pid, out_fd).out;
  ASSERT_EQ(mkdir((out + "/L2.bin").c_str(), 0777), 0);
  kill(pid, SIGCONT);
  Outcome r = Finish(pid, out_fd);
  ASSERT_TRUE(staged) << r.out;
  EXPECT_EQ(r.status, ExitCode(kUnpackSaveFailed)) << r.out;
  EXPECT_EQ(r.out.find("Info:"), std::string::npos) << r.out;
  EXPECT_EQ(ReadWholeFile(out + "/L1.bin"), previous);
  EXPECT_EQ(ListDir(out), (std::vector<std::string>{"L1.bin", "L2.bin"})) << r.out;
}

// The output directory loses its write permission while unpack streams:
// no entry can be put in place and the staging directory cannot be
// removed, so a line names it; the directory is otherwise as it was.
TEST_F(FaultTest, UnpackDirectoryTurnsReadOnly) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as another user";
  const std::vector<uint8_t> image = PackTwoLargeEntries(work_, tmp_);
  ASSERT_FALSE(image.empty());
  ASSERT_TRUE(WriteFile(dir_.Join("run.img"), image));
  const std::string out = dir_.Join("out");
  ASSERT_EQ(mkdir(out.c_str(), 0777), 0);
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
  RunOptions o;
  o.as_nobody = true;
  int out_fd = -1;
  pid_t pid = Start({"unpack", "-i", "run.img", "-o", "out"}, work_, tmp_, o, &out_fd);
  ASSERT_GT(pid, 0);
  bool staged = WaitForStagedData(pid, out, ".ldrforge-unpack.");
  if (!Stop(pid))
    GTEST_SKIP() << "the tool ended before it was stopped: " << Finish(pid, out_fd).out;
  ASSERT_EQ(chmod(out.c_str(), 0555), 0);
  kill(pid, SIGCONT);
  Outcome r = Finish(pid, out_fd);
  ASSERT_TRUE(staged) << r.out;
  EXPECT_EQ(r.status, ExitCode(kUnpackSaveFailed)) << r.out;
  EXPECT_NE(r.out.find("\nError:Failed to save out/a.bin,err=13\n"), std::string::npos) << r.out;
  std::vector<std::string> left = ListDir(out);
  ASSERT_EQ(left.size(), 1u) << r.out;
  EXPECT_NE(r.out.find("\nError:Failed to remove out/" + left[0] + ",err=13\n"), std::string::npos)
      << r.out;
  EXPECT_TRUE(ListDir(out + "/" + left[0]).empty());
  ASSERT_EQ(chmod(out.c_str(), 0777), 0);
}

// `extract -o -` writes an entry over 4 MiB in a second pass over the image;
// an image changed between the passes fails that pass as a bad image: the
// bytes already written are not the entry, and the status and line say so.
TEST_F(FaultTest, ExtractToStandardOutputSecondPassFindsAChange) {
  const std::vector<uint8_t> image = PackTwoLargeEntries(work_, tmp_);
  ASSERT_FALSE(image.empty());
  const std::string img = dir_.Join("run.img");
  ASSERT_TRUE(WriteFile(img, image));
  int out_fd = -1;
  pid_t pid = Start({"extract", "-i", "run.img", "-e", "L1", "-o", "-"}, work_, tmp_, {}, &out_fd);
  ASSERT_GT(pid, 0);
  // Entry bytes come only in the second pass; the pipe then holds the tool
  // until they are read.
  std::string got;
  char buf[65536];
  while (got.size() < (size_t{1} << 18)) {
    ssize_t n = read(out_fd, buf, sizeof buf);
    if (n <= 0) break;
    got.append(buf, static_cast<size_t>(n));
  }
  ASSERT_TRUE(Stop(pid));
  ZeroTrailer(img, image.size());
  kill(pid, SIGCONT);
  Outcome r = Finish(pid, out_fd);
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.status, ExitCode(kExtractBadImage));
  EXPECT_NE(r.out.find("Error:Failed to init boot object,err=-2!\n"), std::string::npos);
  EXPECT_EQ(r.out.find("Info:"), std::string::npos);
}

// Waits (polling, up to a minute) until a file under `dir` whose name starts
// with `prefix` holds data, or, with no prefix, until the process has read
// more than `bytes`.
bool WaitForProgress(pid_t pid, const std::string& dir, const std::string& prefix, uint64_t bytes) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline && !Ended(pid)) {
    if (prefix.empty()) {
      uint64_t read = BytesRead(pid);
      if (read != UINT64_MAX && read > bytes) return true;
    }
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(dir, ec)) {
      if (!prefix.empty() && e.path().filename().string().rfind(prefix, 0) == 0 &&
          fs::file_size(e.path(), ec) > 0 && !ec) {
        return true;
      }
    }
    std::this_thread::sleep_for(std::chrono::microseconds(200));
  }
  return false;
}

// The image changes while update or extract streams it: the tool is
// stopped once it has begun writing (to standard output: once its second
// pass has begun), the image changed behind what it has read, and the tool
// resumed. Each run fails as a bad image, commits nothing and leaves no
// temporary file; the image holds the change alone.
TEST_F(FaultTest, ImageChangedWhileUpdatingOrExtracting) {
  const std::vector<uint8_t> image = PackTwoLargeEntries(work_, tmp_);
  ASSERT_FALSE(image.empty());
  const std::string img = dir_.Join("run.img");
  struct Command {
    std::vector<std::string> args;
    const char* temp_prefix;  // of the output being written; empty: standard output
    int status;
  };
  const Command commands[] = {
      {{"update", "-i", "run.img", "-e", "L1=a.bin"}, ".run.img.", ExitCode(kUpdateBadImage)},
      {{"update", "-i", "run.img", "-e", "L1=a.bin", "-o", "new.img"},
       ".new.img.",
       ExitCode(kUpdateBadImage)},
      {{"extract", "-i", "run.img", "-e", "L2", "-o", "l2.bin"},
       ".l2.bin.",
       ExitCode(kExtractBadImage)},
      {{"extract", "-i", "run.img", "-e", "L2", "-o", "-"}, "", ExitCode(kExtractBadImage)},
  };
  struct Change {
    const char* what;
    std::function<void()> change;
    uint64_t lands_at;  // the first byte the change touches
  };
  const Change changes[] = {
      {"trailer rewritten", [&] { ZeroTrailer(img, image.size()); }, image.size() - 4},
      {"shortened", [&] { EXPECT_EQ(truncate(img.c_str(), 1 << 20), 0); }, image.size()},
  };
  for (const Command& command : commands) {
    for (const Change& c : changes) {
      SCOPED_TRACE(command.args.back() + " " + c.what);
      ASSERT_TRUE(WriteFile(img, image));
      Snapshot before = Take(work_);
      int out_fd = -1;
      pid_t pid = Start(command.args, work_, tmp_, {}, &out_fd);
      ASSERT_GT(pid, 0);
      // Standard output: the first pass read the whole image.
      bool started = WaitForProgress(pid, work_, command.temp_prefix, image.size());
      if (!Stop(pid))
        GTEST_SKIP() << "the tool ended before it was stopped: " << Finish(pid, out_fd).out;
      const uint64_t read = BytesRead(pid);
      c.change();
      before[fs::path(img).filename().string()] = Take(work_)[fs::path(img).filename().string()];
      kill(pid, SIGCONT);
      Outcome r = Finish(pid, out_fd);
      ASSERT_TRUE(started) << r.out;
      const uint64_t lands_at = c.lands_at + (command.temp_prefix[0] == 0 ? image.size() : 0);
      if (read >= lands_at) GTEST_SKIP() << "the tool had read " << read << " bytes when stopped";
      EXPECT_EQ(r.signal, 0) << r.out.substr(r.out.size() - 200);
      EXPECT_EQ(r.status, command.status);
      EXPECT_NE(r.out.find("Error:Failed to init boot object,err=-2!\n"), std::string::npos);
      EXPECT_EQ(r.out.find("Info:"), std::string::npos);
      std::vector<std::string> changed = Changes(before, Take(work_));
      EXPECT_TRUE(changed.empty()) << changed[0];
    }
  }
}

}  // namespace
