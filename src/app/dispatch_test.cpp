// Command choice, usage texts and exit statuses, through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// The banner RunLdrforge prints first for every command that does not print its own; the expected
// standard output of most cases begins with it.
const char kBanner[] = "********ldrforge ver 1.31********\n";

// The general usage text, printed after the banner when no command word is given, for an unknown
// word, and by help; it is compared byte for byte, so any change to usage() must also be made
// here.
const char kUsage[] =
    "NAME\n"
    "\tldrforge - Generating loader tool\n"
    "SYNOPSIS\n"
    "\tldrforge pack [...]\n"
    "\tldrforge unpack [...]\n"
    "\tldrforge idb [...]\n"
    "\tldrforge info [...]\n"
    "\tldrforge scan [-j|--json] [--save <dir>] <file>...\n"
    "\tldrforge update -i <image> [-o <output>] -e <name>=<file>...\n"
    "\tldrforge extract -i <image> -e <name> [-o <file>|-]\n"
    "\tldrforge diff [-j|--json] [--ignore-time] <a> <b>\n"
    "\tldrforge <file>.ini\n"
    "\tldrforge help|-h|--help\n"
    "\tldrforge version|-V|--version\n"
    "DESCRIPTION\n"
    "\tThis tool can support to pack and unpack format of zq loader\n"
    "\tyou can input ldrforge pack to get more help of pack\n"
    "\tyou can input ldrforge unpack to get more help of unpack\n"
    "\tyou can input ldrforge idb to get more help of idb\n"
    "\tyou can input ldrforge info to get more help of info\n"
    "\tyou can input ldrforge scan to get more help of scan\n"
    "\tyou can input ldrforge update to get more help of update\n"
    "\tyou can input ldrforge extract to get more help of extract\n"
    "\tyou can input ldrforge diff to get more help of diff\n"
    "\tldrforge <file>.ini packs the loader that the configuration file describes\n"
    "\tldrforge info <file>.ini checks the configuration file without packing\n";

// The text pack prints both for "pack" alone (usage status, because pack does not run alone) and
// for "pack --help" (status 0).
const char kPackUsage[] =
    "Function\n"
    "\tldrforge  - packing loader\n"
    "SYNOPSIS\n"
    "\tldrforge [-c:v:1:2:3:r:o:d:s:p:q:l:kmn]\n"
    "OPTIONS:\n"
    "\t  -c\tset chip flag,flag starts with -ZQ\n"
    "\t  -v\tset loader version,format like as xx.xx\n"
    "\t  -1\t471 entry can set more times\n"
    "\t  -2\t472 entry can set more times\n"
    "\t  -3\tloader entry can set more times\n"
    "\t  -r\trc4 flag,value can be [0|1|2|3]\n"
    "\t    \tflag=0, enable rc4 on all entrys\n"
    "\t    \tflag=1, disable rc4 on loader entrys\n"
    "\t    \tflag=2, disable rc4 on 471 and 472 entrys\n"
    "\t    \tflag=3, disable rc4 on all entrys\n"
    "\t  -m\tusing sm3 hash\n"
    "\t  -n\tnew idb flag\n"
    "\t  -k\tkeep the second key reserved\n"
    "\t  -p\tboot0 parameter binary file\n"
    "\t  -q\tboot1 parameter binary file\n"
    "\t  -l\tloader image parameter binary file\n"
    "\t  -d\t471 sleep ms\n"
    "\t  -s\t472 sleep ms\n"
    "\t  -o\tset output file\n";

// Expected for "unpack" alone or with --help, in any letter case.
const char kUnpackUsage[] =
    "Function\n"
    "\tldrforge  - unpacking loader\n"
    "SYNOPSIS\n"
    "\tldrforge [-i:o:]\n"
    "OPTIONS:\n"
    "\t  -i\tset loader to unpack\n"
    "\t  -o\tset output directory for saving\n";

// Expected for "idb" alone, "idb --help" and "help idb".
const char kIdbUsage[] =
    "Function\n"
    "\tldrforge  - creating idblock binary\n"
    "SYNOPSIS\n"
    "\tldrforge [-o:nml]...\n"
    "OPTIONS:\n"
    "\t  -m\tusing sm3 hash\n"
    "\t  -n\tflag to create new idblock\n"
    "\t  -l\tflag to tell input file is loader\n"
    "\t  -2\tinterleave 2k blank\n"
    "\t  -o\toutput file\n";

// Also expected on standard error when info keeps standard output for a document.
const char kInfoUsage[] =
    "Function\n"
    "\tldrforge info - showing and checking loader images, idblocks and configuration files\n"
    "SYNOPSIS\n"
    "\tldrforge info [-j|--json] <file>...\n"
    "\tldrforge info --ini <image>\n"
    "OPTIONS:\n"
    "\t  -j, --json\tprint one json document instead of lines\n"
    "\t  --ini\tprint the configuration that packs the loader image again\n"
    "\t  <file>.ini\ta configuration file is checked, never packed\n";

// One command line and all it gives: status, standard output, standard error.
struct LineCase {
  // The words after the program name; an empty list runs the tool with no arguments.
  std::vector<std::string> args;
  // The status as the shell sees it, so negative statuses are written through ExitCode.
  int status;
  std::string out;
  std::string err;
};

// SCOPED_TRACE names each case by its arguments, each followed by a space, so a failing comparison
// shows which command line broke.
void ExpectLines(const std::vector<LineCase>& cases, const std::string& cwd = "") {
  for (const LineCase& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    ToolResult r = RunTool(c.args, cwd);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, c.err);
  }
}

// A std::string copy of the banner, so that each case can join it to other texts with +.
const std::string kB = kBanner;
// Statuses are small negative numbers; ExitCode gives the value the process actually exits with.
constexpr int kUsageExit = ExitCode(kUsageStatus);

// Command words match in any letter case but dash spellings match exactly, and an unknown word
// gets a suggestion only when the expected line shows one.
TEST(DispatchTest, UsageTextsAndStatus) {
  // "cfg.INI": the configuration check in RunLdrforge uses strstr and so misses ".INI";
  // UnknownCommandLine then lowercases the word, finds ".ini" and gives the lower-case hint
  // instead of a nearest word.
  ExpectLines({
      {{}, kUsageExit, kB + kUsage, ""},
      {{"pack"}, kUsageExit, kB + kPackUsage, ""},
      {{"PACK"}, kUsageExit, kB + kPackUsage, ""},
      {{"unpack"}, kUsageExit, kB + kUnpackUsage, ""},
      {{"UnPack"}, kUsageExit, kB + kUnpackUsage, ""},
      {{"idb"}, kUsageExit, kB + kIdbUsage, ""},
      {{"IdB"}, kUsageExit, kB + kIdbUsage, ""},
      {{"info"}, kUsageExit, kB + kInfoUsage, ""},
      {{"cfg.INI"},
       kUsageExit,
       kB + "Error:unknown command \"cfg.INI\" (configuration files end in lower-case \".ini\")\n" +
           kUsage,
       ""},
      {{"pack.in"}, kUsageExit, kB + "Error:unknown command \"pack.in\"\n" + kUsage, ""},
      // Dash spellings match exactly; -v is no version.
      {{"-H"},
       kUsageExit,
       kB + "Error:unknown command \"-H\" (did you mean \"-h\"?)\n" + kUsage,
       ""},
      {{"-v"},
       kUsageExit,
       kB + "Error:unknown command \"-v\" (did you mean \"-V\"?)\n" + kUsage,
       ""},
      {{"--Help"},
       kUsageExit,
       kB + "Error:unknown command \"--Help\" (did you mean \"--help\"?)\n" + kUsage,
       ""},
      {{"help", "bogus"}, kUsageExit, kB + "Error:unknown command \"bogus\"\n" + kUsage, ""},
      {{"help", "unpak"},
       kUsageExit,
       kB + "Error:unknown command \"unpak\" (did you mean \"unpack\"?)\n" + kUsage,
       ""},
  });
}

// Asking for help or the version is a success.
TEST(DispatchTest, HelpAndVersion) {
  // version has own_banner set, so its one line has no banner; "help --help" finds help itself,
  // whose print_usage is the general usage; "pack -h" has three words but the third is not
  // "--help", so pack runs and its own parser answers.
  ExpectLines({
      {{"help"}, 0, kB + kUsage, ""},
      {{"HELP"}, 0, kB + kUsage, ""},
      {{"-h"}, 0, kB + kUsage, ""},
      {{"--help"}, 0, kB + kUsage, ""},
      {{"help", "--help"}, 0, kB + kUsage, ""},
      {{"help", "idb"}, 0, kB + kIdbUsage, ""},
      {{"help", "Info"}, 0, kB + kInfoUsage, ""},
      {{"--version"}, 0, "ldrforge 1.31\n", ""},
      {{"-V"}, 0, "ldrforge 1.31\n", ""},
      {{"version"}, 0, "ldrforge 1.31\n", ""},
      {{"pack", "--help"}, 0, kB + kPackUsage, ""},
      {{"Unpack", "--help"}, 0, kB + kUnpackUsage, ""},
      {{"idb", "--help"}, 0, kB + kIdbUsage, ""},
      {{"info", "--help"}, 0, kB + kInfoUsage, ""},
      // Only as the only argument: pack keeps its manner otherwise.
      {{"pack", "-h"},
       ExitCode(kPackBadChip),
       kB + "Unknown option 104\n"
            "Warning:-h is no option of pack and was ignored; \"ldrforge pack --help\" lists its "
            "options\n"
            "chip is blank!\n",
       ""},
      {{"pack", "--help", "-c", "-ZQBA"},
       ExitCode(kPackNoVersion),
       kB + "Unknown option 0\n"
            "Warning:--help is no option of pack and was ignored; \"ldrforge pack --help\" lists "
            "its options\n"
            "chip is -ZQBA\nversion is blank!\n",
       ""},
  });
}

// info refuses what it does not know; with --json or --ini standard output
// is kept for the document, so the reason and the usage go to standard error.
TEST(DispatchTest, InfoIsStrict) {
  // Ten zero bytes form a file that opens but is recognised as nothing, which lets the --ini cases
  // reach that failure.
  TempDir dir;
  WriteFile(dir.path() + "/x.img", std::vector<uint8_t>(10, 0));
  const std::string usage_err = kInfoUsage;
  // The cases run in the temporary directory, so x.img is found by its bare name; wherever --json
  // or --ini appears on the line, even after the bad word, standard output stays empty.
  ExpectLines(
      {
          {{"info", "--jsn", "x.img"},
           kUsageExit,
           kB + "Error:unknown option --jsn\n" + kInfoUsage,
           ""},
          {{"info", "-x", "x.img"}, kUsageExit, kB + "Error:unknown option -x\n" + kInfoUsage, ""},
          {{"info", "x.img", "--js"},
           kUsageExit,
           kB + "Error:unknown option --js\n" + kInfoUsage,
           ""},
          {{"info", "--json=1", "x.img"},
           kUsageExit,
           kB + "Error:unknown option --json=1\n" + kInfoUsage,
           ""},
          // Letters do not group: -jx is one unknown word, and no JSON is asked for.
          {{"info", "-jx", "x.img"},
           kUsageExit,
           kB + "Error:unknown option -jx\n" + kInfoUsage,
           ""},
          {{"info", "-x", "--json", "x.img"},
           kUsageExit,
           "",
           "Error:unknown option -x\n" + usage_err},
          {{"info", "-j"}, kUsageExit, "", usage_err},
          {{"info", "--json"}, kUsageExit, "", usage_err},
          {{"info", "--ini"}, kUsageExit, "", usage_err},
          {{"info", "--ini", "x.img", "y.img"},
           kUsageExit,
           "",
           "Error:unknown option y.img\n" + usage_err},
          {{"info", "--ini", "-j", "x.img"},
           kUsageExit,
           "",
           "Error:--ini and --json do not go together\n" + usage_err},
          {{"info", "--ini", "--bogus", "x.img"},
           kUsageExit,
           "",
           "Error:unknown option --bogus\n" + usage_err},
          // A failing --ini prints nothing at all on standard output.
          {{"info", "--ini", "missing.img"},
           ExitCode(kInfoUnreadable),
           "",
           "Error:missing.img: cannot be opened,err=2 (No such file or directory)\n"},
          {{"info", "--ini", "x.img"},
           ExitCode(kInfoUnrecognised),
           "",
           "Error:x.img: not recognised: first bytes 00 00 00 00 00 00 00 00 00 00\n"},
          // "--" ends the options: a file may begin with a dash.
          {{"info", "--ini", "--", "-x"},
           ExitCode(kInfoUnreadable),
           "",
           "Error:-x: cannot be opened,err=2 (No such file or directory)\n"},
      },
      dir.path());
}

// Any command word holding ".ini" (case-sensitive) that is no command name
// is a configuration file; words after it are ignored.
TEST(DispatchTest, IniWordsRunTheConfigurationMode) {
  // Each word holds ".ini" somewhere, even inside "a.ini.bak", and names no command, so
  // RunLdrforge warns about the words after it and runs the configuration mode; the empty
  // directory makes the file missing.
  TempDir dir;
  for (const char* word : {"cfg.ini", "pack.ini", "a.ini.bak"}) {
    SCOPED_TRACE(word);
    // The trailing "-c x" is reported in the warning and never reaches the configuration mode.
    ToolResult r = RunTool({word, "-c", "x"}, dir.path());
    EXPECT_EQ(r.status, ExitCode(kConfigMissing));
    // Named, then ignored.
    EXPECT_EQ(r.out, std::string(kBanner) + "Warning:the arguments after " + word +
                         " are ignored: -c x\n" + word + "is not existed!\n");
  }
  // Command words are whole words: help.ini is a configuration file.
  ToolResult r = RunTool({"help.ini"}, dir.path());
  // FindCommand compares whole words, so "help.ini" is not help and goes to the configuration
  // mode.
  EXPECT_EQ(r.status, ExitCode(kConfigMissing));
}

}  // namespace
