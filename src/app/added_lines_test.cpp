// Where a command does something other than what was typed, or misses a
// word, it says so and what was likely meant. The written commands only gain
// lines: each table gives a run's whole output, the lines it gains marked
// with a leading '+', so the written lines around them are checked byte for
// byte and in place.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "fileutil/statuses.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/pack_inputs.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// The base text with its three "%s" replaced in order.
std::string Filled(std::string text, const char* a, const char* b, const char* c) {
  // Each pass finds the first "%s" still left, so a, b and c go in order: with base below, ("31",
  // "", "2") gives MINOR=31, nothing after PATH=c.img, and NUM=2. With fewer than three "%s", find
  // returns npos and replace throws std::out_of_range.
  for (const char* value : {a, b, c}) text.replace(text.find("%s"), 2, value);
  return text;
}

// Every run checked here prints this first: Expect puts it before the expected lines, and
// usage_run cuts it off by its size.
const std::string kBanner = "********ldrforge ver 1.31********\n";

// One run: args go to RunTool in the fixture's directory, ExitCode turns status into the process
// status, and lines are the expected standard output after the banner, one per line without its
// newline.
struct Case {
  std::vector<std::string> args;
  int status;
  std::vector<std::string> lines;  // after the banner; '+': a line added to the written run
};

// Each test gets its own TempDir with the inputs and two images packed from them; files a case
// writes stay for the later cases of that test.
class AddedLinesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // FlashBoot.bin here is the file the extract cases must leave alone until it is named with -o.
    ASSERT_TRUE(WritePatternedInputs(
        dir_.path(), {{"a.bin", 100}, {"FlashData.bin", 3000}, {"FlashBoot.bin", 3000}}));
    // 100 zero bytes: a file that does not begin like a loader image, for the unpack refusal.
    ASSERT_TRUE(WriteFile(dir_ / "zeros.bin", std::vector<uint8_t>(100, 0)));
    // img.img holds the 471 entry a and the loader entries FlashData and FlashBoot, the list the
    // extract errors print; noboot.img lacks FlashBoot.
    Pack({"-1", "a.bin", "-3", "FlashData.bin", "-3", "FlashBoot.bin", "-o", "img.img"});
    Pack({"-1", "a.bin", "-3", "FlashData.bin", "-o", "noboot.img"});
  }

  // The fixed chip and version go in front of the given arguments. A failed pack is a fatal
  // failure, so the test body does not run without its images.
  void Pack(std::vector<std::string> args) {
    args.insert(args.begin(), {"pack", "-c", "-ZQBA", "-v", "1.31"});
    ASSERT_EQ(RunTool(args, dir_.path()).status, 0);
  }

  // Builds each case's whole expected output and compares it in one piece, so a misplaced line
  // fails too: {"chip is -ZQBA", "+Warning:x"} becomes the banner, "chip is -ZQBA\n" and
  // "Warning:x\n".
  void Expect(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      std::string shown;
      for (const std::string& a : c.args) shown += a + " ";
      SCOPED_TRACE(shown);
      std::string out = kBanner;
      for (const std::string& line : c.lines) {
        const bool added = !line.empty() && line[0] == '+';
        // What a run gains is a warning or an error, nothing else.
        if (added) {
          // 8 and 6 are the lengths of "Warning:" and "Error:", compared from just after the '+'.
          EXPECT_TRUE(line.compare(1, 8, "Warning:") == 0 || line.compare(1, 6, "Error:") == 0)
              << line;
        }
        out += (added ? line.substr(1) : line) + "\n";
      }
      ToolResult r = RunTool(c.args, dir_.path());
      EXPECT_EQ(r.out, out);
      EXPECT_EQ(r.status, ExitCode(c.status));
      // None of these commands prints on standard error; the added lines go to standard output
      // with the rest.
      EXPECT_EQ(r.err, "");
    }
  }

  TempDir dir_;
};

// A pack command line around one option: the run goes on as written.
Case PackWith(const std::string& option, const std::string& value, const std::string& echo,
              const std::string& warning) {
  // Every case starts with the chip and its echo. When the tested option is -v, its value is the
  // version, so the usual -v 1.31 and its echo are left out. For ("-r", "5"), the lines are the
  // chip, the version, "rc4 flag is 5", the warning, then the entries.
  Case c{{"pack", "-c", "-ZQBA"}, kPackOk, {"chip is -ZQBA"}};
  if (option != "-v") {
    c.args.insert(c.args.end(), {"-v", "1.31"});
    c.lines.emplace_back("version is 1.31");
  }
  // The option goes before the inputs, so its echo of the value as typed comes before the entry
  // lines, with the added warning right after it.
  c.args.insert(c.args.end(), {option, value, "-1", "a.bin", "-3", "FlashData.bin", "-o", "o.img"});
  c.lines.insert(c.lines.end(),
                 {echo + value, "+" + warning, "471 entry is a.bin",
                  "loader entry is FlashData.bin", "output File is o.img", "Info:Pack loader ok."});
  return c;
}

// Each value is echoed as typed, and the warning says what is stored and why. In the last case,
// the leading blank, 3 and +5 are stored as typed and add nothing.
TEST_F(AddedLinesTest, ValuesStoredOtherThanTyped) {
  Expect({
      PackWith("-v", "1.256", "version is ",
               "Warning:version \"1.256\" is stored as 1.0 (each number is kept to 8 bits)"),
      PackWith("-v", "1,31", "version is ",
               "Warning:version \"1,31\" is stored as 1.0 (\",31\" after a number is ignored)"),
      PackWith("-v", "v1.31", "version is ",
               "Warning:version \"v1.31\" is stored as 0.31 (\"v1\" does not begin with a number "
               "and counts as 0)"),
      PackWith("-v", "1.31x", "version is ",
               "Warning:version \"1.31x\" is stored as 1.31 (\"x\" after a number is ignored)"),
      PackWith("-v", "1.2.3", "version is ",
               "Warning:version \"1.2.3\" is stored as 1.2 (only one dot is read; \".3\" is "
               "ignored)"),
      PackWith("-r", "2abc", "rc4 flag is ",
               "Warning:rc4 flag \"2abc\" is stored as 2 (\"abc\" after the number is ignored)"),
      PackWith("-r", "5", "rc4 flag is ",
               "Warning:rc4 flag \"5\" is stored as 1 (only 0 to 3 have a meaning)"),
      PackWith("-d", "x", "471 sleep is ",
               "Warning:471 sleep \"x\" is stored as 0 (it does not begin with a number)"),
      PackWith("-s", "-1", "472 sleep is ",
               "Warning:472 sleep \"-1\" is stored as 4294967295 (a negative number wraps around "
               "in 32 bits)"),
      PackWith("--471_sleep", "4294967296", "471 sleep is ",
               "Warning:471 sleep \"4294967296\" is stored as 0 (the number is kept to 32 bits)"),
      // Values stored as typed say nothing more.
      {{"pack", "-c", "-ZQBA", "-v", " 1.31", "-r", "3", "-d", "+5", "-1", "a.bin", "-3",
        "FlashData.bin", "-o", "o.img"},
       kPackOk,
       {"chip is -ZQBA", "version is  1.31", "rc4 flag is 3", "471 sleep is +5",
        "471 entry is a.bin", "loader entry is FlashData.bin", "output File is o.img",
        "Info:Pack loader ok."}},
  });
}

// The written "Unknown option" and "regular argument" lines stay as they are. Each warning comes
// right after the line of the option it explains; a dropped option leaves its value read as a
// plain argument.
TEST_F(AddedLinesTest, UnknownOptionsOfTheWrittenCommands) {
  Expect({
      {{"pack", "-D", "500", "-c", "-ZQBA"},
       kPackNoVersion,
       {"Unknown option 68", "+Warning:-D is no option of pack and was ignored; did you mean -d?",
        "regular argument 500", "chip is -ZQBA", "version is blank!"}},
      {{"pack", "--sleep471", "500"},
       kPackBadChip,
       {"Unknown option 0",
        "+Warning:--sleep471 is no option of pack and was ignored; did you mean --471_sleep (-d)?",
        "regular argument 500", "chip is blank!"}},
      {{"PACK", "-h"},
       kPackBadChip,
       {"Unknown option 104",
        "+Warning:-h is no option of pack and was ignored; \"ldrforge pack --help\" lists its "
        "options",
        "chip is blank!"}},
      {{"pack", "--sm3=1", "--loa", "x"},
       kPackBadChip,
       {"Unknown option 109", "+Warning:--sm3=1 was ignored: --sm3 takes no value",
        "Unknown option 0",
        std::string("+Warning:--loa is ambiguous and was ignored; did you mean --loader (-3) or "
                    "--loader_param (-l)?"),
        "regular argument x", "chip is blank!"}},
      {{"unpack", "--In", "img.img"},
       kUnpackNoInput,
       {"Unknown option 0",
        "+Warning:--In is no option of unpack and was ignored; did you mean --in (-i)?",
        "regular argument img.img", "loader is not existed!()"}},
      {{"idb", "-x", "--outt", "id.img"},
       kIdbLegacyNotTwo,
       {"Unknown option 120",
        std::string(
            "+Warning:-x is no option of idb and was ignored; \"ldrforge idb --help\" lists its "
            "options"),
        "Unknown option 0",
        "+Warning:--outt is no option of idb and was ignored; did you mean --out (-o)?",
        "input files:", "id.img", "Error:idblock must be 2 input files"}},
  });
}

TEST_F(AddedLinesTest, UnknownCommandWords) {
  // Builds a case from the tool's own output with no arguments, so the usage text is checked as
  // printed and not copied here; the added error comes before it.
  auto usage_run = [](const std::string& word, const std::string& error) {
    ToolResult usage = RunTool({});
    Case c{{word}, kUsageStatus, {"+" + error}};
    // The general usage text follows, as written.
    std::string text = usage.out.substr(kBanner.size());
    // Splits at each newline; Expect puts the newline back on every line.
    for (size_t at = 0; at < text.size();) {
      size_t nl = text.find('\n', at);
      c.lines.push_back(text.substr(at, nl - at));
      at = nl + 1;
    }
    return c;
  };
  Expect({
      usage_run("unpak", "Error:unknown command \"unpak\" (did you mean \"unpack\"?)"),
      usage_run("extrat", "Error:unknown command \"extrat\" (did you mean \"extract\"?)"),
      usage_run("inf", "Error:unknown command \"inf\" (did you mean \"info\"?)"),
      usage_run("my.INI",
                "Error:unknown command \"my.INI\" (configuration files end in lower-case "
                "\".ini\")"),
      usage_run("xyz", "Error:unknown command \"xyz\""),
  });
}

// A wrongly cased or misspelt name gets the nearest name, keeping a given "loader:" prefix, and
// the list of entries; a name with nothing near gets the list only.
TEST_F(AddedLinesTest, EntryNamesAndExistingFiles) {
  Expect({
      {{"extract", "-i", "img.img", "-e", "flashboot"},
       kExtractBadEntryName,
       {"input loader is img.img", "entry is flashboot",
        "Error:no entry named flashboot; did you mean FlashBoot? (entries: a, FlashData, "
        "FlashBoot)"}},
      {{"extract", "-i", "img.img", "-e", "loader:FlashBot"},
       kExtractBadEntryName,
       {"input loader is img.img", "entry is loader:FlashBot",
        "Error:no loader entry named FlashBot; did you mean loader:FlashBoot? (entries: "
        "FlashData, FlashBoot)"}},
      {{"extract", "-i", "img.img", "-e", "nothing"},
       kExtractBadEntryName,
       {"input loader is img.img", "entry is nothing",
        "Error:no entry named nothing (entries: a, FlashData, FlashBoot)"}},
      {{"update", "-i", "img.img", "-e", "flashdata=a.bin"},
       kUpdateBadEntryName,
       {"input loader is img.img",
        "Error:no entry named flashdata; did you mean FlashData? (entries: a, FlashData, "
        "FlashBoot)"}},
      // The user's own FlashBoot.bin stays.
      {{"extract", "-i", "img.img", "-e", "FlashBoot"},
       kExtractOutputExists,
       {"input loader is img.img", "entry is FlashBoot",
        "Error:FlashBoot.bin exists; give -o FlashBoot.bin to replace it"}},
  });
  // The refused extract left the user's file with the bytes SetUp wrote.
  EXPECT_EQ(ReadWholeFile(dir_ / "FlashBoot.bin"), Pattern(3000, 3));
  // Named, it is replaced, as cp does: by the entry padded to whole blocks.
  Expect(
      {{{"extract", "-i", "img.img", "-e", "FlashBoot", "-o", "FlashBoot.bin"},
        kExtractOk,
        {"input loader is img.img", "entry is FlashBoot", "output is FlashBoot.bin",
         "extracting entry=loader,name=FlashBoot,file=FlashBoot.bin", "Info:Extract entry ok."}}});
  // 4096, not 3000: the written file is the whole padded entry, not the input it was packed from.
  EXPECT_EQ(ReadWholeFile(dir_ / "FlashBoot.bin").size(), 4096u);
  // Without a file of its name, it is written as before.
  ASSERT_TRUE(std::filesystem::remove(dir_ / "a.bin"));
  Expect({{{"extract", "-i", "img.img", "-e", "a"},
           kExtractOk,
           {"input loader is img.img", "entry is a", "extracting entry=471,name=a,file=a.bin",
            "Info:Extract entry ok."}}});
}

// The written lines stay, even an error with an empty name when no -o is given; the added error
// after them names the file and what it lacks.
TEST_F(AddedLinesTest, MessagesNameTheirObject) {
  Expect({
      {{"idb", "-l", "img.img"},
       kIdbFromLoaderFailed,
       {"set input file as loader ", "input files:", "img.img", "creating idblock from loader...",
        "Error:Failed to create ,err=2", "+Error:no output file given; name it with -o"}},
      {{"idb", "-l", "noboot.img", "-o", "id.img"},
       kIdbFromLoaderFailed,
       {"set input file as loader ", "output file is id.img", "input files:", "noboot.img",
        "creating idblock from loader...", "Failed to create idblock,ret=-1",
        std::string(
            "+Error:noboot.img has no loader entry FlashBoot; an ID block is made of the loader "
            "entry FlashHead, or of FlashData and FlashBoot (its loader entries: FlashData)")}},
      {{"idb", "-l", "a.bin", "-o", "id.img"},
       kIdbFromLoaderFailed,
       {"set input file as loader ", "output file is id.img", "input files:", "a.bin",
        "Error:Failed to init boot object,err=-2!",
        "+Error:a.bin is no loader image (it does not begin with \"BOOT\" or \"LDR \")"}},
      {{"unpack", "-i", "zeros.bin", "-o", "."},
       kUnpackBadImage,
       {"input loader is zeros.bin", "output directory is .",
        "Error:Failed to init boot object,err=-3!",
        "+Error:zeros.bin is no loader image (it does not begin with \"BOOT\" or \"LDR \")"}},
      {{"unpack", "-i", "a.bin", "-o", "."},
       kUnpackBadImage,
       {"input loader is a.bin", "output directory is .",
        "Error:Failed to init boot object,err=-2!",
        "+Error:a.bin is no loader image (it does not begin with \"BOOT\" or \"LDR \")"}},
  });
}

// The configuration mode says what `info <file>.ini` finds, then packs as
// written; an ID block that could not be created is found before the image
// is written.
TEST_F(AddedLinesTest, ConfigurationMode) {
  const std::string base =
      "[CHIP_NAME]\nNAME=zqba\n[VERSION]\nMAJOR=1\nMINOR=%s\n[OUTPUT]\nPATH=c.img\n%s"
      "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n[LOADER_OPTION]\nNUM=%s\nLOADER1=FlashData\n"
      "LOADER2=FlashBoot\nFlashData=FlashData.bin\nFlashBoot=FlashBoot.bin\n";
  auto write = [&](const char* name, const char* minor, const char* extra, const char* num) {
    std::string text = Filled(base, minor, extra, num);
    ASSERT_TRUE(WriteFile(dir_ / name, std::vector<uint8_t>(text.begin(), text.end())));
  };
  write("plain.ini", "31", "", "2");
  // 256 does not fit in the 8 bits a version number is kept to, as its warning says.
  write("minor.ini", "256", "", "2");
  write("comment.ini", "31", "IDB_PATH=id.img # block\n[FLAG]\nCREATE_IDB=yes\n", "2");
  write("num.ini", "31", "", "1");
  // IDB_PATH lies in a directory that does not exist, so the run is refused before the image is
  // written.
  write("idbdir.ini", "31", "IDB_PATH=no/id.img\n[FLAG]\nCREATE_IDB=true\n", "2");
  // The file name is the command word; arguments after it are ignored with a warning.
  Expect({
      {{"plain.ini"}, kPackOk, {"Info:Pack loader ok."}},
      {{"plain.ini", "-o", "other.img"},
       kPackOk,
       {"+Warning:the arguments after plain.ini are ignored: -o other.img",
        "Info:Pack loader ok."}},
      {{"minor.ini"},
       kPackOk,
       {"+Warning:minor.ini:5: MINOR: version \"1.256\" is stored as 1.0 (each number is kept "
        "to 8 bits)",
        "Info:Pack loader ok."}},
      {{"comment.ini"},
       kPackOk,
       {"+Warning:comment.ini:8: IDB_PATH: a '#' comment after the value; comments stand on "
        "lines of their own, and the value keeps the blanks before it: \"id.img \"",
        "+Warning:comment.ini:10: CREATE_IDB: \"yes\" is no flag (true or false, any case); read "
        "as false",
        "Info:Pack loader ok."}},
      {{"num.ini"},
       kPackOk,
       {"+Warning:num.ini:14: LOADER2: not read, NUM of [LOADER_OPTION] is 1",
        "+Warning:num.ini:16: unknown key FlashBoot in [LOADER_OPTION], ignored; nearest known: "
        "FlashData",
        "Info:Pack loader ok."}},
      // Refused before the image is written, with the line the ID block's
      // builder gave after it.
      {{"idbdir.ini"},
       kConfigIdbFailed,
       {"+Warning:idbdir.ini:8: IDB_PATH: the directory of the output no/id.img does not exist",
        "Error:Failed to create no/id.img,err=2"}},
  });
  EXPECT_FALSE(std::filesystem::exists(dir_ / "no"));
  // Earlier successful runs wrote c.img; removing it lets the second run show that a refused ID
  // block leaves no image.
  std::filesystem::remove(dir_ / "c.img");
  Expect({{{"idbdir.ini"},
           kConfigIdbFailed,
           {"+Warning:idbdir.ini:8: IDB_PATH: the directory of the output no/id.img does not "
            "exist",
            "Error:Failed to create no/id.img,err=2"}}});
  EXPECT_FALSE(std::filesystem::exists(dir_ / "c.img"));
}

}  // namespace
