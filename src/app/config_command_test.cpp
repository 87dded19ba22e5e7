// Configuration-file mode through the real tool: the checks and statuses,
// and where its scratch files go.
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "fileutil/file_util.h"
#include "fileutil/statuses.h"
#include "idb/new_idb.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Builds deterministic text of n bytes so it can be written with WriteText and compared with
// ReadWholeText. Each seed gives the four inputs different contents, so a mix-up between entries
// shows in a comparison.
std::string Pattern(size_t n, unsigned seed) { return AsText(::Pattern(n, 131, seed * 17, 7)); }

// A work directory with inputs, a private copy of the tool (so its program
// directory can be watched) and a private TMPDIR.
class ConfigRunTest : public ::testing::Test {
 protected:
  // Runs before every test. The TempDir members already hold fresh directories at this point; an
  // empty path means one could not be made.
  void SetUp() override {
    work_ = work_dir_.path();
    prog_dir_ = prog_dir_holder_.path();
    tmp_dir_ = tmp_dir_holder_.path();
    ASSERT_FALSE(work_.empty() || prog_dir_.empty() || tmp_dir_.empty());
    // Each test runs its own copy of the tool. The copy sits alone in prog_dir_, so
    // ExpectNoLeftovers can require that directory to hold nothing but "ldrforge".
    exe_ = prog_dir_ + "/ldrforge";
    WriteText(exe_, ReadWholeText(ToolPath()));
    // WriteText produces an ordinary file, so the copy must be marked executable before RunTool
    // can start it.
    chmod(exe_.c_str(), 0755);
    mkdir((work_ + "/bin").c_str(), 0755);
    // The four inputs differ in size and seed. The configurations below refer to them by these
    // relative paths under work_.
    WriteText(work_ + "/bin/init.bin", Pattern(100, 1));
    WriteText(work_ + "/bin/usb.bin", Pattern(3000, 2));
    WriteText(work_ + "/bin/ddr_v1.bin", Pattern(2048, 3));
    WriteText(work_ + "/bin/FlashBoot.bin", Pattern(5000, 4));
    // Points TMPDIR at tmp_dir_, where runs put their scratch directories. ExpectNoLeftovers then
    // requires tmp_dir_ to be empty after each run.
    setenv("TMPDIR", tmp_dir_.c_str(), 1);
  }
  // Clears TMPDIR rather than restoring any earlier value, so later tests in the process see it
  // unset.
  void TearDown() override { unsetenv("TMPDIR"); }

  // Every run uses the private copy exe_ with work_ as its directory. Relative paths in arguments
  // and configuration files therefore resolve inside work_.
  ToolResult Run(const std::vector<std::string>& args) { return RunTool(args, work_, exe_); }

  // Scratch files must be gone, and nothing may appear beside the tool.
  void ExpectNoLeftovers() {
    EXPECT_EQ(ListDir(tmp_dir_), std::vector<std::string>());
    EXPECT_EQ(ListDir(prog_dir_), std::vector<std::string>({"ldrforge"}));
  }

  // The three holders own the directories. The strings below cache their paths for building file
  // names.
  TempDir work_dir_, prog_dir_holder_, tmp_dir_holder_;
  std::string work_, prog_dir_, tmp_dir_, exe_;
};

// Only LOADER1 names a file whose stem differs from its entry name (FlashData for ddr_v1.bin), so
// config mode must rename that input and no other. The 471 path uses a backslash on purpose; the
// 472 path uses a forward slash.
const char kFullConfig[] =
    "[CHIP_NAME]\nNAME=zqba\n"
    "[VERSION]\nMAJOR=1\nMINOR=31\n"
    "[CODE471_OPTION]\nNUM=1\nPath1=bin\\init.bin\nSleep=7\n"
    "[CODE472_OPTION]\nNUM=1\nPath1=bin/usb.bin\nSleep=9\n"
    "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
    "FlashData=bin/ddr_v1.bin\nFlashBoot=bin/FlashBoot.bin\n"
    "[OUTPUT]\nPATH=out.img\n"
    "[FLAG]\nRC4_OFF=true\nCREATE_IDB=true\n";

// Hands CZQBoot its own copy of the file's bytes. A nonzero ObjectInit result becomes nullptr,
// which is why callers use ASSERT_NE before touching the image.
std::unique_ptr<CZQBoot> OpenImage(const std::string& path) {
  std::string bytes = ReadWholeText(path);
  std::unique_ptr<uint8_t[]> buf(new uint8_t[bytes.size()]);
  std::copy(bytes.begin(), bytes.end(), buf.get());
  auto boot = std::make_unique<CZQBoot>(std::move(buf), static_cast<uint32_t>(bytes.size()));
  if (boot->ObjectInit() != 0) return nullptr;
  return boot;
}

// The zeroed 20-byte buffer receives the entry name. An index whose property lookup fails is
// skipped, so the result can be shorter than count.
std::vector<std::string> EntryNames(CZQBoot& boot, ENUM_ZQBOOTENTRY kind, uint8_t count) {
  std::vector<std::string> names;
  for (uint8_t i = 0; i < count; ++i) {
    uint32_t size = 0, delay = 0;
    char name[20] = {};
    if (boot.GetEntryProperty(kind, i, size, delay, name)) names.push_back(name);
  }
  return names;
}

// Runs config mode on kFullConfig with two extra arguments after the file name. The tool only
// warns about them and packs, then builds the legacy ID block under its default name idblock.img,
// because the configuration leaves IDB_PATH unset.
TEST_F(ConfigRunTest, PacksCopiesUnderEntryNamesAndBuildsIdBlock) {
  WriteText(work_ + "/cfg.ini", kFullConfig);
  ToolResult r = Run({"cfg.ini", "ignored", "words"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out,
            "********ldrforge ver 1.31********\n"
            "Warning:the arguments after cfg.ini are ignored: ignored words\n"
            "Info:Pack loader ok.\n"
            "creating idblock from loader...\n"
            "idblock binary saving at idblock.img\n");
  EXPECT_EQ(r.err, "");
  auto boot = OpenImage(work_ + "/out.img");
  ASSERT_NE(boot, nullptr);
  // The configuration says zqba; the tool prefixes "-" to the chip name before mapping it to a
  // device.
  EXPECT_EQ(boot->GetSupportDevice(), 0x20u);  // -ZQBA after upper-casing
  EXPECT_EQ(boot->GetVersion(), 0x11Fu);
  EXPECT_TRUE(boot->GetRc4DisableFlag());
  // Only RC4_OFF is set, not 471_RC4_OFF, so ReadConfigSettings computes rc4 as 0 + 1 = 1. Only
  // the general disable flag is expected on.
  EXPECT_FALSE(boot->GetBootRc4Off());
  // The backslash path bin\init.bin still yields the entry name init.
  EXPECT_EQ(EntryNames(*boot, BOOTENTRY_471, boot->GetEntry471Count()),
            std::vector<std::string>({"init"}));
  // FlashData keeps the name from its LOADER1 key even though its source file is ddr_v1.bin.
  EXPECT_EQ(EntryNames(*boot, BOOTENTRY_LOADER, boot->GetEntryLoaderCount()),
            std::vector<std::string>({"FlashData", "FlashBoot"}));
  uint32_t size = 0, delay = 0;
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_471, 0, size, delay, nullptr));
  EXPECT_EQ(delay, 7u);
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_472, 0, size, delay, nullptr));
  EXPECT_EQ(delay, 9u);
  // The copied entry carries the bytes of its source.
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_LOADER, 0, size, delay, nullptr));
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(boot->GetEntryData(BOOTENTRY_LOADER, 0, data.data()));
  // Scrambling the stored entry data per block gives back the source bytes, and the next check
  // depends on that.
  ScrambleEntry(EntryScrambling::kPerBlock, data.data(), size);
  EXPECT_EQ(std::string(data.begin(), data.end()), Pattern(2048, 3));
  // The legacy ID block: 4 header sectors, FlashData 4, FlashBoot 12.
  EXPECT_EQ(ReadWholeText(work_ + "/idblock.img").size(), (4u + 4 + 12) * 512);
  ExpectNoLeftovers();
}

// The first five cases add one required item at a time: chip, version, output, loader, 471 input.
// Each checks that the next missing item is the one reported, which shows the order of the checks.
TEST_F(ConfigRunTest, ChecksAndStatuses) {
  struct Case {
    const char* name;
    std::string text;
    int status;
    const char* last_line;
  };
  const std::string loaders =
      "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=bin/ddr_v1.bin\n";
  const std::string c471 = "[CODE471_OPTION]\nNUM=1\nPath1=bin/init.bin\n";
  // Every case ends on one known last output line and status, and the "no chip" case has the
  // least. The later cases have every section and fail on the content of one key.
  const Case cases[] = {
      {"no chip", "[VERSION]\nMAJOR=1\n", kPackBadChip, "chip is blank!"},
      {"no version", "[CHIP_NAME]\nNAME=ZQBA\n" + loaders, kPackNoVersion, "version is blank!"},
      {"no output", "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n", kPackNoOutput,
       "output is blank"},
      {"no loader", "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n",
       kPackNoLoaderEntry, "loader entry is blank"},
      {"no 471", "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + loaders,
       kPack471Missing, "471 entry is blank"},
      {"bad chip", "[CHIP_NAME]\nNAME=AB\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + loaders + c471,
       kPackBadChip, "Error:Chip is invalid,must be started with -ZQ or -QY!"},
      {"missing input",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + loaders +
           "[CODE471_OPTION]\nNUM=1\nPath1=bin/none.bin\n",
       kPackSize471Failed, "Error:open bin/none.bin failed,err=2"},
      {"missing renamed input",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + c471 +
           "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=bin/none.bin\n",
       kConfigCopyFailed, "Error:copy bin/none.bin failed,err=2"},
      {"renamed input is a folder",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + c471 +
           "[LOADER_OPTION]\nNUM=1\nLOADER1=FlashData\nFlashData=bin\n",
       kConfigCopyFailed, "Error:copy bin failed,err=21"},
      {"entry name with slash",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + c471 +
           "[LOADER_OPTION]\nNUM=1\nLOADER1=../../evil\n../../evil=bin/ddr_v1.bin\n",
       kConfigBadEntryName, "Error:Invalid loader entry name ../../evil"},
      {"output is the configuration file",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=cfg.ini\n" + loaders + c471,
       kPackCreateFailed, "Error:output file cfg.ini is one of the inputs"},
      {"output is a copied input",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=bin/ddr_v1.bin\n" + loaders +
           c471,
       kPackCreateFailed, "Error:output file bin/ddr_v1.bin is one of the inputs"},
      {"NUM above 255",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + c471 +
           "[LOADER_OPTION]\nNUM=65536\nLOADER1=FlashData\nFlashData=bin/ddr_v1.bin\n",
       kPackTooManyEntries, "Error:NUM of LOADER_OPTION is too large,at most 255"},
      {"471 NUM above 255",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\n" + loaders +
           "[CODE471_OPTION]\nNUM=300\nPath1=bin/init.bin\n",
       kPackTooManyEntries, "Error:NUM of CODE471_OPTION is too large,at most 255"},
      {"id block fails",
       "[CHIP_NAME]\nNAME=ZQBA\n[VERSION]\nMAJOR=1\n[OUTPUT]\nPATH=o\nIDB_PATH=no/dir/id.img\n" +
           loaders + c471 + "[FLAG]\nCREATE_IDB=true\n",
       // Found before the image is written.
       kConfigIdbFailed, "Error:Failed to create no/dir/id.img,err=2"},
  };
  // Each case rewrites cfg.ini from scratch. ddr_v1.bin is snapshotted first so the loop can check
  // that no failure changes a copy source.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteText(work_ + "/cfg.ini", c.text);
    std::string before = ReadWholeText(work_ + "/bin/ddr_v1.bin");
    ToolResult r = Run({"cfg.ini"});
    EXPECT_EQ(r.status, ExitCode(c.status)) << r.out;
    // Takes the last output line. For out "a\nb\n" (size 4), rfind starts at index 2 and finds
    // index 1, so substr(2) is "b\n". With a single line, npos + 1 wraps to 0 and the whole text
    // is kept.
    std::string last = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    EXPECT_EQ(last, std::string(c.last_line) + "\n");
    // The configuration file is an input too, and no failure may rewrite it.
    EXPECT_EQ(ReadWholeText(work_ + "/cfg.ini"), c.text);
    EXPECT_EQ(ReadWholeText(work_ + "/bin/ddr_v1.bin"), before);
    ExpectNoLeftovers();
    // Deletes a possible image named o so the next case starts without one. On a missing file the
    // call simply fails.
    std::remove((work_ + "/o").c_str());
  }
  // The exact text has no space between the name and "is" because the format string is "%sis not
  // existed!".
  ToolResult r = Run({"missing.ini"});
  EXPECT_EQ(r.status, ExitCode(kConfigMissing));
  EXPECT_EQ(r.out, "********ldrforge ver 1.31********\nmissing.iniis not existed!\n");
  // Exists but cannot be loaded (as root every file opens; a directory does not).
  ASSERT_EQ(mkdir((work_ + "/dir.ini").c_str(), 0755), 0);
  r = Run({"dir.ini"});
  EXPECT_EQ(r.status, ExitCode(kConfigUnreadable));
  EXPECT_EQ(r.out, "********ldrforge ver 1.31********\nfailed to load dir.ini\n");
}

// Both outputs against every input, as files and as paths: the image does
// not exist yet on a first run, yet an ID block named after it would replace
// it. Refused before anything is copied (the scratch directory cannot even
// be made here) or written.
TEST_F(ConfigRunTest, OutputsThatNameAnInputAreRefused) {
  // path is PATH and idb_path is IDB_PATH. refused is the output spelled as the refusal prints it,
  // which is the configured text unchanged.
  struct Case {
    const char* path;
    const char* idb_path;
    const char* refused;  // the output named in the refusal
  };
  const Case cases[] = {
      {"out.img", "bin/init.bin", "bin/init.bin"},                // 471 input
      {"out.img", "bin/usb.bin", "bin/usb.bin"},                  // 472 input
      {"out.img", "./bin/FlashBoot.bin", "./bin/FlashBoot.bin"},  // loader input
      {"out.img", "bin/ddr_v1.bin", "bin/ddr_v1.bin"},            // source of a copy
      {"out.img", "cfg.ini", "cfg.ini"},                          // the file itself
      {"out.img", "out.img", "out.img"},                          // the image just packed
      {"out.img", "bin/../out.img", "bin/../out.img"},            // the same, another way
      {"bin//init.bin", "id.img", "bin//init.bin"},
      {"cfg.ini", "id.img", "cfg.ini"},
  };
  {
    // TMPDIR names a directory that does not exist, so no scratch directory can be made.
    // kFullConfig needs a copy for FlashData, so each refusal must come before any copying starts.
    ScopedEnv no_scratch("TMPDIR", work_ + "/missing");
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.path) + " " + c.idb_path);
      std::string text = kFullConfig;
      // 12 is the length of "PATH=out.img". The replacement also adds IDB_PATH directly after it
      // in the OUTPUT section.
      text.replace(text.find("PATH=out.img"), 12,
                   std::string("PATH=") + c.path + "\nIDB_PATH=" + c.idb_path);
      WriteText(work_ + "/cfg.ini", text);
      ToolResult r = Run({"cfg.ini"});
      EXPECT_EQ(r.status, ExitCode(kPackCreateFailed));
      EXPECT_EQ(r.out, "********ldrforge ver 1.31********\nError:output file " +
                           std::string(c.refused) + " is one of the inputs\n");
      // Neither possible output may exist afterwards, and all four inputs and the configuration
      // keep their exact bytes.
      EXPECT_FALSE(exist_file(work_ + "/out.img"));
      EXPECT_FALSE(exist_file(work_ + "/id.img"));
      EXPECT_EQ(ReadWholeText(work_ + "/cfg.ini"), text);
      EXPECT_EQ(ReadWholeText(work_ + "/bin/init.bin"), Pattern(100, 1));
      EXPECT_EQ(ReadWholeText(work_ + "/bin/usb.bin"), Pattern(3000, 2));
      EXPECT_EQ(ReadWholeText(work_ + "/bin/ddr_v1.bin"), Pattern(2048, 3));
      EXPECT_EQ(ReadWholeText(work_ + "/bin/FlashBoot.bin"), Pattern(5000, 4));
    }
  }
  // An input that does not exist is still named by the image's path.
  {
    // The 471 input new.bin does not exist and is also the image path. The tool still treats it as
    // an input and refuses, and it never creates the file.
    std::string text = kFullConfig;
    text.replace(text.find("PATH=out.img"), 12, "PATH=new.bin");
    // 18 is the length of Path1=bin\init.bin as the compiled string holds it, with one backslash.
    text.replace(text.find("Path1=bin\\init.bin"), 18, "Path1=new.bin");
    WriteText(work_ + "/cfg.ini", text);
    ToolResult r = Run({"cfg.ini"});
    EXPECT_EQ(r.status, ExitCode(kPackCreateFailed));
    EXPECT_EQ(
        r.out,
        "********ldrforge ver 1.31********\n"
        "Warning:cfg.ini:8: the input new.bin cannot be opened,err=2 (No such file or directory)\n"
        "Error:output file new.bin is one of the inputs\n");
    EXPECT_FALSE(exist_file(work_ + "/new.bin"));
  }
  // Without CREATE_IDB the ID-block path names nothing that is written.
  std::string text = kFullConfig;
  // IDB_PATH names an input, but CREATE_IDB is switched off just below. The run must therefore
  // succeed and leave init.bin untouched.
  text.replace(text.find("PATH=out.img"), 12, "PATH=out.img\nIDB_PATH=bin/init.bin");
  text.replace(text.find("CREATE_IDB=true"), 15, "CREATE_IDB=false");
  WriteText(work_ + "/cfg.ini", text);
  ToolResult r = Run({"cfg.ini"});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadWholeText(work_ + "/bin/init.bin"), Pattern(100, 1));
  ExpectNoLeftovers();
}

// A path with a NUL byte would be used up to the NUL ("out.img<NUL>.new"
// would replace out.img): refused before anything is written, with the
// status of that key's other failures.
TEST_F(ConfigRunTest, PathsWithANulByteAreRefused) {
  using namespace std::string_literals;
  // from is the text to replace, to is its NUL-carrying replacement, status is the expected exit
  // status, and shown is the path as printed, with the NUL spelled as \0.
  struct Case {
    std::string from, to;
    int status;
    std::string shown;
  };
  // The s suffix makes each literal a std::string whose length counts past the embedded NUL. A
  // plain char array would end at the first NUL.
  const Case cases[] = {
      {"PATH=out.img", "PATH=out.img\0.new"s, kPackCreateFailed, "out.img\\0.new"},
      {"PATH=out.img", "PATH=out.img\nIDB_PATH=out.img\0x"s, kPackCreateFailed, "out.img\\0x"},
      {"Path1=bin\\init.bin", "Path1=bin/init.bin\0x"s, kPackSize471Failed, "bin/init.bin\\0x"},
      {"Path1=bin/usb.bin", "Path1=bin/usb.bin\0"s, kPackSize472Failed, "bin/usb.bin\\0"},
      {"FlashBoot=bin/FlashBoot.bin", "FlashBoot=bin/FlashBoot.bin\0.x"s, kPackSizeLoaderFailed,
       "bin/FlashBoot.bin\\0.x"},
  };
  // A pre-existing out.img with known content reveals any write to it, including one truncated at
  // the NUL.
  WriteText(work_ + "/out.img", "previous");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shown);
    std::string text = kFullConfig;
    // The replacement length comes from c.from itself, because the from strings differ in length.
    text.replace(text.find(c.from), c.from.size(), c.to);
    WriteText(work_ + "/cfg.ini", text);
    ToolResult r = Run({"cfg.ini"});
    EXPECT_EQ(r.status, ExitCode(c.status));
    EXPECT_EQ(r.out,
              "********ldrforge ver 1.31********\nError:path " + c.shown + " has a NUL byte\n");
    EXPECT_EQ(ReadWholeText(work_ + "/out.img"), "previous");
    EXPECT_FALSE(exist_file(work_ + "/idblock.img"));
  }
  // A loader entry name with one is refused as a name with "/" is.
  std::string text = kFullConfig;
  // 17 is the length of "LOADER2=FlashBoot" and 13 the length of "FlashBoot=bin". The NUL goes
  // into both the LOADER2 value and the key it names, so the name still finds its path.
  text.replace(text.find("LOADER2=FlashBoot"), 17, "LOADER2=Flash\0Boot"s);
  text.replace(text.find("FlashBoot=bin"), 13, "Flash\0Boot=bin"s);
  WriteText(work_ + "/cfg.ini", text);
  ToolResult r = Run({"cfg.ini"});
  EXPECT_EQ(r.status, ExitCode(kConfigBadEntryName)) << r.out;
  EXPECT_EQ(ReadWholeText(work_ + "/out.img"), "previous");
  ExpectNoLeftovers();
}

// An output that is the tool's own standard output would get the progress
// lines mixed into the image: refused before anything is written.
TEST_F(ConfigRunTest, StandardOutputIsNoOutput) {
  // Tests both outputs. The image path and the ID-block path are each pointed at the child's own
  // descriptor 1.
  for (const char* key : {"PATH=/dev/fd/1", "PATH=out.img\nIDB_PATH=/dev/fd/1"}) {
    SCOPED_TRACE(key);
    std::string text = kFullConfig;
    text.replace(text.find("PATH=out.img"), 12, key);
    WriteText(work_ + "/cfg.ini", text);
    ToolResult r = Run({"cfg.ini"});
    EXPECT_EQ(r.status, ExitCode(kPackCreateFailed));
    EXPECT_EQ(r.out,
              "********ldrforge ver 1.31********\n"
              "Error:output file /dev/fd/1 is the standard output\n");
    // With PATH=/dev/fd/1 no out.img should appear. In the second case out.img must not be written
    // either, because the refusal comes first.
    EXPECT_FALSE(exist_file(work_ + "/out.img"));
  }
  ExpectNoLeftovers();
}

// A renamed loader input of 100,000 bytes is packed from where it is: the
// run needs no room for a copy (its temporary directory on a 64 KiB file
// system of its own, a tmpfs in a private mount namespace, so nothing
// outlives the child) and leaves nothing there.
TEST_F(ConfigRunTest, RenamedInputIsNotCopied) {
  // 100000 bytes exceed the 65536-byte tmpfs mounted below, so a copy into TMPDIR could not fit.
  const std::string big = Pattern(100000, 5);
  WriteText(work_ + "/bin/big.bin", big);
  std::string text = kFullConfig;
  // 24 is the length of "FlashData=bin/ddr_v1.bin". The new value uses a backslash, and its stem
  // big still differs from the entry name.
  text.replace(text.find("FlashData=bin/ddr_v1.bin"), 24, "FlashData=bin\\big.bin");
  WriteText(work_ + "/cfg.ini", text);
  const std::string tmp = tmp_dir_;
  // The lambda runs in the child before the tool starts. Making every mount private first keeps
  // the tmpfs from showing in the parent's namespace.
  ToolResult r = RunTool({"cfg.ini"}, work_, exe_, [&tmp] {
    return unshare(CLONE_NEWNS) == 0 &&
           mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0 &&
           mount("tmpfs", tmp.c_str(), "tmpfs", 0, "size=64k") == 0;
  });
  // Without the rights to unshare or mount, the child reports kChildSetupFailed, and the test is
  // skipped rather than failed.
  if (r.status == kChildSetupFailed) GTEST_SKIP() << "no private tmpfs here";
  ASSERT_EQ(r.status, 0) << r.out;
  auto boot = OpenImage(work_ + "/out.img");
  ASSERT_NE(boot, nullptr);
  // GetIndexByName returns -1 when no entry has the name. Any other value is a valid index and is
  // narrowed to uint8_t for the lookups below.
  const int8_t found = boot->GetIndexByName(BOOTENTRY_LOADER, "FlashData");
  ASSERT_NE(found, -1);
  const auto index = static_cast<uint8_t>(found);
  uint32_t size = 0, delay = 0;
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_LOADER, index, size, delay, nullptr));
  ASSERT_EQ(size, PaddedEntrySize(big.size()));
  std::vector<uint8_t> data(size);
  ASSERT_TRUE(boot->GetEntryData(BOOTENTRY_LOADER, index, data.data()));
  ScrambleEntry(EntryScrambling::kPerBlock, data.data(), size);
  // Only the first big.size() bytes are compared. The rest of the padded entry is filler.
  EXPECT_EQ(std::string(data.begin(), data.begin() + big.size()), big);
  ExpectNoLeftovers();
}

// A renamed source that yields fewer bytes than its size (sysfs reports a
// page) is read to its end: its real bytes are packed, as by `pack`.
TEST_F(ConfigRunTest, RenamedSourceIsReadToItsEnd) {
  // The test relies on a sysfs attribute reporting a size larger than it yields. A missing
  // attribute, or a size of 64 or less, skips the test.
  const std::string attr = "/sys/devices/system/cpu/online";
  struct stat st;
  if (stat(attr.c_str(), &st) != 0 || st.st_size <= 64) GTEST_SKIP() << "no sysfs attribute";
  std::string text = kFullConfig;
  text.replace(text.find("FlashData=bin/ddr_v1.bin"), 24, "FlashData=" + attr);
  WriteText(work_ + "/cfg.ini", text);
  ToolResult r = Run({"cfg.ini"});
  EXPECT_EQ(r.status, 0) << r.out;
  auto boot = OpenImage(work_ + "/out.img");
  ASSERT_NE(boot, nullptr);
  EXPECT_EQ(EntryNames(*boot, BOOTENTRY_LOADER, boot->GetEntryLoaderCount())[0], "FlashData");
  uint32_t size = 0;
  uint32_t delay = 0;
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_LOADER, 0, size, delay, nullptr));
  // The expected entry size comes from the bytes actually read, padded, not from the size that
  // stat reports.
  EXPECT_EQ(size, PaddedEntrySize(ReadWholeFile(attr).size()));
  ExpectNoLeftovers();
}

// ---- New-ID-block images ----

TEST_F(ConfigRunTest, NewIdBlockImageCarriesHeadsBuiltOverTheInputs) {
  // The pack command with -n produces a new-ID-block image from one 471, one 472 and two loader
  // inputs.
  ToolResult r =
      Run({"pack", "-c", "-ZQBA", "-v", "1.2", "-n", "-r", "1", "-1", "bin/init.bin", "-2",
           "bin/usb.bin", "-3", "bin/ddr_v1.bin", "-3", "bin/FlashBoot.bin", "-o", "nidb.img"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(ReadWholeText(work_ + "/nidb.img").substr(0, 4), "LDR ");
  auto boot = OpenImage(work_ + "/nidb.img");
  ASSERT_NE(boot, nullptr);
  // The tool puts UsbHead before the 471 inputs and FlashHead before the loader inputs.
  EXPECT_EQ(EntryNames(*boot, BOOTENTRY_471, boot->GetEntry471Count()),
            std::vector<std::string>({"UsbHead", "init"}));
  EXPECT_EQ(EntryNames(*boot, BOOTENTRY_LOADER, boot->GetEntryLoaderCount()),
            std::vector<std::string>({"FlashHead", "ddr_v1", "FlashBoot"}));

  // The FlashHead entry is CreateNewIDB over the loader inputs.
  std::vector<std::string> files = {work_ + "/bin/ddr_v1.bin", work_ + "/bin/FlashBoot.bin"};
  // The all-zero arrays and the pairs of 0xFFFFFFFF and 0 match the defaults ReadLoaderSection
  // gives when LOAD_ADDR and FLAG are absent or unreadable.
  const uint32_t zero0[10] = {}, zero1[8] = {};
  const uint32_t params[8] = {0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0, 0xFFFFFFFF, 0};
  ASSERT_TRUE(CreateNewIDB(files, false, false, zero0, zero1, params, work_ + "/head.bin"));
  uint32_t size = 0, delay = 0;
  ASSERT_TRUE(boot->GetEntryProperty(BOOTENTRY_LOADER, 0, size, delay, nullptr));
  std::vector<uint8_t> head(size);
  ASSERT_TRUE(boot->GetEntryData(BOOTENTRY_LOADER, 0, head.data()));
  ScrambleEntry(EntryScrambling::kPerBlock, head.data(), size);
  EXPECT_EQ(std::string(head.begin(), head.end()), ReadWholeText(work_ + "/head.bin"));

  // With the loader entries marked for plain use, the ID block assembled
  // from the image is the one built straight from the same files.
  r = Run({"idb", "-l", "-o", "from_loader.img", "nidb.img"});
  ASSERT_EQ(r.status, 0) << r.out;
  r = Run({"idb", "-n", "-o", "from_files.img", "bin/ddr_v1.bin", "bin/FlashBoot.bin"});
  ASSERT_EQ(r.status, 0) << r.out;
  std::string from_loader = ReadWholeText(work_ + "/from_loader.img");
  EXPECT_EQ(from_loader.substr(0, 4), "ZQNS");
  EXPECT_EQ(from_loader, ReadWholeText(work_ + "/from_files.img"));
  ExpectNoLeftovers();
}

TEST_F(ConfigRunTest, NewIdBlockLimits) {
  // Two 471 inputs and three 472 inputs are more than the UsbHead can take. The run fails with
  // kPackHeadFilesFailed.
  ToolResult r = Run({"pack", "-c",           "-ZQBA", "-v",           "1",  "-n",
                      "-1",   "bin/init.bin", "-1",    "bin/init.bin", "-2", "bin/usb.bin",
                      "-2",   "bin/usb.bin",  "-2",    "bin/usb.bin",  "-3", "bin/ddr_v1.bin",
                      "-o",   "x.img"});
  EXPECT_EQ(r.status, ExitCode(kPackHeadFilesFailed));
  EXPECT_NE(r.out.find("\nfailed to create usbhead.bin for new idb,images is too more\n"),
            std::string::npos);
  std::vector<std::string> args = {"pack", "-c", "-ZQBA", "-v", "1", "-n", "-1", "bin/init.bin"};
  // Five loader inputs are more than the FlashHead can take.
  for (int i = 0; i < 5; ++i) args.insert(args.end(), {"-3", "bin/ddr_v1.bin"});
  args.insert(args.end(), {"-o", "x.img"});
  r = Run(args);
  EXPECT_EQ(r.status, ExitCode(kPackHeadFilesFailed));
  EXPECT_NE(r.out.find("\nfailed to create flashhead.bin for new idb,images is too more\n"),
            std::string::npos);
  // Neither failing run may leave an x.img behind.
  EXPECT_FALSE(std::ifstream(work_ + "/x.img").good());
  ExpectNoLeftovers();

  // No 471 or 472 inputs beyond the required one: UsbHead heads the list.
  WriteText(work_ + "/cfg.ini", std::string(kFullConfig) + "[SYSTEM]\nNEWIDB=true\n");
  r = Run({"cfg.ini"});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("creating new idblock from loader...\n") != std::string::npos, true);
  ExpectNoLeftovers();
}

TEST_F(ConfigRunTest, ConcurrentRunsInOneDirectory) {
  // Creates an empty cfg.ini in work_ before the concurrent runs start.
  WriteText(work_ + "/cfg.ini", "");
  std::vector<std::future<ToolResult>> runs;
  // Eight runs start at once in work_ and all share tmp_dir_. Even indices use the pack command,
  // and odd ones use config mode with their own configuration file and output name.
  for (int i = 0; i < 8; ++i) {
    std::string out = "out" + std::to_string(i) + ".img";
    if (i % 2 == 0) {
      runs.push_back(std::async(std::launch::async, [this, out] {
        return Run({"pack", "-c", "-ZQBA", "-v", "1", "-n", "-1", "bin/init.bin", "-3",
                    "bin/ddr_v1.bin", "-o", out});
      }));
    } else {
      std::string cfg = "cfg" + std::to_string(i) + ".ini";
      std::string text = kFullConfig;
      text.replace(text.find("PATH=out.img"), 12, "PATH=" + out);
      // Adds NEWIDB=true and a second FLAG section setting CREATE_IDB=false to the configuration
      // text.
      text += "[SYSTEM]\nNEWIDB=true\n[FLAG]\nCREATE_IDB=false\n";
      WriteText(work_ + "/" + cfg, text);
      runs.push_back(std::async(std::launch::async, [this, cfg] { return Run({cfg}); }));
    }
  }
  for (int i = 0; i < 8; ++i) {
    // get() waits for each run, so every result and image is complete before it is checked.
    ToolResult r = runs[i].get();
    EXPECT_EQ(r.status, 0) << i << r.out;
    auto boot = OpenImage(work_ + "/out" + std::to_string(i) + ".img");
    ASSERT_NE(boot, nullptr) << i;
    std::vector<std::string> names =
        EntryNames(*boot, BOOTENTRY_LOADER, boot->GetEntryLoaderCount());
    ASSERT_FALSE(names.empty());
    EXPECT_EQ(names[0], "FlashHead");
    // Even runs pack only ddr_v1.bin, and odd runs pack kFullConfig's loaders, which end with
    // FlashBoot.
    EXPECT_EQ(names.back(), i % 2 == 0 ? "ddr_v1" : "FlashBoot");
  }
  // All eight runs must have removed their scratch files from the shared TMPDIR.
  ExpectNoLeftovers();
}

}  // namespace
