// Command choice, usage texts and exit statuses, through the real binary.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

const char kBanner[] = "********ldrforge ver 1.31********\n";

const char kUsage[] =
    "NAME\n"
    "\tldrforge - Generating loader tool\n"
    "SYNOPSIS\n"
    "\tldrforge pack [...]\n"
    "\tldrforge unpack [...]\n"
    "\tldrforge idb [...]\n"
    "\tldrforge update -i <image> [-o <output>] -e <name>=<file>...\n"
    "\tldrforge extract -i <image> -e <name> [-o <file>|-]\n"
    "DESCRIPTION\n"
    "\tThis tool can support to pack and unpack format of zq loader\n"
    "\tyou can input ldrforge pack to get more help of pack\n"
    "\tyou can input ldrforge unpack to get more help of unpack\n"
    "\tyou can input ldrforge idb to get more help of idb\n"
    "\tyou can input ldrforge update to get more help of update\n"
    "\tyou can input ldrforge extract to get more help of extract\n";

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

const char kUnpackUsage[] =
    "Function\n"
    "\tldrforge  - unpacking loader\n"
    "SYNOPSIS\n"
    "\tldrforge [-i:o:]\n"
    "OPTIONS:\n"
    "\t  -i\tset loader to unpack\n"
    "\t  -o\tset output directory for saving\n";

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

struct UsageCase {
  std::vector<std::string> args;
  const char* text;
};

TEST(DispatchTest, UsageTextsAndStatus) {
  const UsageCase cases[] = {
      {{}, kUsage},
      {{"pack"}, kPackUsage},
      {{"PACK"}, kPackUsage},
      {{"unpack"}, kUnpackUsage},
      {{"UnPack"}, kUnpackUsage},
      {{"idb"}, kIdbUsage},
      {{"IdB"}, kIdbUsage},
      {{"help"}, kUsage},
      {{"-h"}, kUsage},
      {{"--help"}, kUsage},
      {{"cfg.INI"}, kUsage},
      {{"pack.in"}, kUsage},
  };
  for (const UsageCase& c : cases) {
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    ToolResult r = RunTool(c.args);
    EXPECT_EQ(r.status, ExitCode(kUsageStatus));
    EXPECT_EQ(r.out, std::string(kBanner) + c.text);
    EXPECT_EQ(r.err, "");
  }
}

// Any command word holding ".ini" (case-sensitive) that is no command name
// is a configuration file; words after it are ignored.
TEST(DispatchTest, IniWordsRunTheConfigurationMode) {
  TempDir dir;
  for (const char* word : {"cfg.ini", "pack.ini", "a.ini.bak"}) {
    SCOPED_TRACE(word);
    ToolResult r = RunTool({word, "-c", "x"}, dir.path());
    EXPECT_EQ(r.status, ExitCode(kConfigMissing));
    EXPECT_EQ(r.out, std::string(kBanner) + word + "is not existed!\n");
  }
}

}  // namespace
