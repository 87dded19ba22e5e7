// Reproducible outputs: SOURCE_DATE_EPOCH fixes the release time of packed
// images whatever the host's time zone; the ID-block builders and unpack
// write the same bytes on every run.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "config/config_settings.h"
#include "fileutil/statuses.h"
#include "loader/loader_format.h"
#include "testing/bytes.h"
#include "testing/files.h"
#include "testing/pack_inputs.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Two zones 26 hours apart, so even the date differs between them.
const char* const kZones[] = {"EAST-14", "WEST+12"};

// The configuration-file counterpart of Pack(): a lower-case chip name, new ID block and ID-block
// output. It writes cfg.img and cfg_idb.img from the same inputs, with l.bin as FlashData and
// FlashBoot.bin as FlashBoot.
const char kConfig[] =
    "[CHIP_NAME]\nNAME=zqba\n"
    "[VERSION]\nMAJOR=1\nMINOR=31\n"
    "[SYSTEM]\nNEWIDB=true\n"
    "[FLAG]\nCREATE_IDB=true\n"
    "[CODE471_OPTION]\nNUM=1\nPath1=a.bin\n"
    "[CODE472_OPTION]\nNUM=1\nPath1=b.bin\n"
    "[LOADER_OPTION]\nNUM=2\nLOADER1=FlashData\nLOADER2=FlashBoot\n"
    "FlashData=l.bin\nFlashBoot=FlashBoot.bin\n"
    "[OUTPUT]\nPATH=cfg.img\nIDB_PATH=cfg_idb.img\n";

// dir_ holds the inputs and outputs. tmp_ becomes TMPDIR, so the tests can check that no run
// leaves a temporary file behind.
class ReproducibleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Stops the test if either temporary directory could not be created.
    ASSERT_FALSE(dir_.path().empty() || tmp_.path().empty());
    ASSERT_TRUE(WritePatternedInputs(
        dir_.path(), {{"a.bin", 100}, {"b.bin", 3000}, {"l.bin", 5000}, {"FlashBoot.bin", 9000}}));
    std::string config = kConfig;
    ASSERT_TRUE(WriteFile(dir_ / "cfg.ini", std::vector<uint8_t>(config.begin(), config.end())));
  }

  // New-ID-block mode, so the heads built over the inputs are covered too.
  ToolResult Pack(const std::string& out) {
    return RunTool({"pack", "-n", "-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-2", "b.bin", "-3",
                    "l.bin", "-3", "FlashBoot.bin", "-o", out},
                   dir_.path());
  }
  ToolResult Config() { return RunTool({"cfg.ini"}, dir_.path()); }

  LoaderTime ReleaseTime(const std::string& name) {
    std::vector<uint8_t> image = ReadWholeFile(dir_ / name);
    // An image shorter than the header gives a default LoaderTime, so ExpectTime fails instead of
    // reading past the end.
    if (image.size() < kLoaderHeaderSize) return {};
    return DecodeLoaderTime(
        std::span<const uint8_t, kLoaderTimeSize>(image.data() + kHdrReleaseTime, kLoaderTimeSize));
  }

  TempDir dir_;
  TempDir tmp_;
  // Declared after tmp_, so tmp_ is built first and its path is ready when TMPDIR is set; the
  // variable is restored when the fixture is destroyed.
  ScopedEnv tmpdir_{"TMPDIR", tmp_.path()};
};

void ExpectTime(const LoaderTime& t, const LoaderTime& expected) {
  EXPECT_EQ(t.year, expected.year);
  EXPECT_EQ(t.month, expected.month);
  EXPECT_EQ(t.day, expected.day);
  EXPECT_EQ(t.hour, expected.hour);
  EXPECT_EQ(t.minute, expected.minute);
  EXPECT_EQ(t.second, expected.second);
}

TEST_F(ReproducibleTest, SourceDateEpochGivesTheSameImageInEveryZone) {
  // Leading zeros read as decimal, so "0001700000000" gives the same time as 1700000000.
  // 253402300799 is the largest accepted value and stamps 9999-12-31 23:59:59.
  const struct {
    const char* value;
    LoaderTime utc;
  } cases[] = {
      {"0", {1970, 1, 1, 0, 0, 0}},
      {"1700000000", {2023, 11, 14, 22, 13, 20}},
      {"0001700000000", {2023, 11, 14, 22, 13, 20}},
      {"253402300799", {9999, 12, 31, 23, 59, 59}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    ScopedEnv epoch("SOURCE_DATE_EPOCH", c.value);
    // Per zone: the packed image, the configured image and its ID block.
    std::vector<std::vector<uint8_t>> outputs[2];
    for (int z = 0; z < 2; ++z) {
      SCOPED_TRACE(kZones[z]);
      // Each zone gets both the pack run and the configuration run under the same epoch.
      ScopedEnv tz("TZ", kZones[z]);
      ToolResult r = Pack("pack.img");
      ASSERT_EQ(r.status, 0) << r.out;
      ExpectTime(ReleaseTime("pack.img"), c.utc);
      r = Config();
      ASSERT_EQ(r.status, 0) << r.out;
      ExpectTime(ReleaseTime("cfg.img"), c.utc);
      for (const char* name : {"pack.img", "cfg.img", "cfg_idb.img"}) {
        outputs[z].push_back(ReadWholeFile(dir_ / name));
      }
    }
    // Every output is non-empty and matches its counterpart from the other zone byte for byte.
    for (size_t i = 0; i < outputs[0].size(); ++i) {
      EXPECT_FALSE(outputs[0][i].empty());
      EXPECT_TRUE(outputs[0][i] == outputs[1][i]) << "output " << i;
    }
    // No run may leave anything in TMPDIR.
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
  }
}

TEST_F(ReproducibleTest, UnsetOrEmptyGivesTheLocalTime) {
  // Far from UTC, so a UTC stamp would be off by hours.
  ScopedEnv tz("TZ", "EAST-14");
  // An unset and an empty SOURCE_DATE_EPOCH both fall back to the clock.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>("")}) {
    SCOPED_TRACE(value ? "empty" : "unset");
    ScopedEnv epoch("SOURCE_DATE_EPOCH", value);
    for (bool config : {false, true}) {
      // The run is bracketed by two clock readings; the stamp, read back as local time, must fall
      // between them.
      time_t before = time(nullptr);
      ToolResult r = config ? Config() : Pack("now.img");
      time_t after = time(nullptr);
      ASSERT_EQ(r.status, 0) << r.out;
      LoaderTime t = ReleaseTime(config ? "cfg.img" : "now.img");
      struct tm local = {};
      local.tm_year = t.year - 1900;
      local.tm_mon = t.month - 1;
      local.tm_mday = t.day;
      local.tm_hour = t.hour;
      local.tm_min = t.minute;
      local.tm_sec = t.second;
      // -1 lets mktime work out daylight saving itself, so the local stamp converts back
      // correctly.
      local.tm_isdst = -1;
      time_t stamped = mktime(&local);
      EXPECT_GE(stamped, before);
      EXPECT_LE(stamped, after);
    }
  }
}

TEST_F(ReproducibleTest, InvalidValuesAreRefusedBeforeAnythingIsCreated) {
  const char* const values[] = {
      "abc", "-1", "12x", " 5", "5 ", "+5", "0x10", "1.5", "99999999999999999999", "253402300800"};
  for (const char* value : values) {
    SCOPED_TRACE(std::string("[") + value + "]");
    ScopedEnv epoch("SOURCE_DATE_EPOCH", value);
    const std::string line = std::string("Error:SOURCE_DATE_EPOCH is invalid: ") + value + "\n";

    // After the echo lines of the options, before the heads are built.
    ToolResult r = Pack("bad.img");
    EXPECT_EQ(r.status, ExitCode(kPackBadSourceDateEpoch));
    ASSERT_GE(r.out.size(), line.size());
    EXPECT_EQ(r.out.substr(r.out.size() - line.size()), line);
    // The echo lines come before the refusal, so the check runs after the options are parsed.
    EXPECT_NE(r.out.find("output File is bad.img\n"), std::string::npos);
    EXPECT_FALSE(FileExists(dir_ / "bad.img"));

    // Before the copy of l.bin under its entry name.
    r = Config();
    EXPECT_EQ(r.status, ExitCode(kPackBadSourceDateEpoch));
    // The whole output is the banner and the error line, so this check comes before anything else
    // the configuration run prints.
    EXPECT_EQ(r.out, "********ldrforge ver 1.31********\n" + line);
    EXPECT_FALSE(FileExists(dir_ / "cfg.img"));
    EXPECT_FALSE(FileExists(dir_ / "cfg_idb.img"));
    EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));
  }
}

// TIME of VERSION stamps the configured image with its fields as they are,
// in every zone, unset or set SOURCE_DATE_EPOCH alike.
TEST_F(ReproducibleTest, ConfiguredTimeWinsOverTheEnvironment) {
  // Adds a second [VERSION] section carrying TIME. 2001 is not a leap year, so the time is refused
  // before anything is built.
  std::string config = std::string(kConfig) + "[VERSION]\nTIME=2001-02-29 00:00:00\n";
  // 2001 has no 29 February: refused first, by name.
  ASSERT_TRUE(WriteFile(dir_ / "cfg.ini", std::vector<uint8_t>(config.begin(), config.end())));
  ToolResult r = Config();
  EXPECT_EQ(r.status, ExitCode(kConfigBadTime));
  EXPECT_EQ(r.out,
            "********ldrforge ver 1.31********\nError:TIME of VERSION is invalid: 2001-02-29 "
            "00:00:00\n");
  EXPECT_FALSE(FileExists(dir_ / "cfg.img"));
  EXPECT_TRUE(std::filesystem::is_empty(tmp_.path()));

  // Section and key names match in lower case too. 2000 is a leap year and second 60 is accepted.
  config = std::string(kConfig) + "[version]\ntime=2000-02-29 23:59:60\n";
  ASSERT_TRUE(WriteFile(dir_ / "cfg.ini", std::vector<uint8_t>(config.begin(), config.end())));
  std::vector<uint8_t> first;
  for (const char* zone : kZones) {
    for (const std::optional<std::string>& epoch :
         {std::optional<std::string>(), std::optional<std::string>("1700000000")}) {
      SCOPED_TRACE(std::string(zone) + (epoch ? " epoch" : " no epoch"));
      ScopedEnv tz("TZ", zone);
      ScopedEnv env("SOURCE_DATE_EPOCH", epoch);
      r = Config();
      ASSERT_EQ(r.status, 0) << r.out;
      // The fields are stamped exactly as written, and all four zone and epoch combinations give
      // identical bytes.
      ExpectTime(ReleaseTime("cfg.img"), {2000, 2, 29, 23, 59, 60});
      std::vector<uint8_t> image = ReadWholeFile(dir_ / "cfg.img");
      if (first.empty()) first = image;
      EXPECT_TRUE(image == first);
    }
  }
}

// What TIME accepts: the one layout, each field in its calendar range.
TEST(ConfigTimeTest, Layout) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"2023-11-14 22:13:20", true},   {"0000-01-01 00:00:00", true},
      {"9999-12-31 23:59:60", true},   {"2024-02-29 12:00:00", true},
      {"1900-02-29 12:00:00", false},  {"2023-11-14T22:13:20", false},
      {"2023-11-14 22:13", false},     {"2023-11-14 22:13:20 ", false},
      {" 2023-11-14 22:13:20", false}, {"2023-13-14 22:13:20", false},
      {"2023-04-31 22:13:20", false},  {"2023-11-00 22:13:20", false},
      {"2023-11-14 24:00:00", false},  {"2023-11-14 22:60:00", false},
      {"2023-11-14 22:13:61", false},  {"2023-1-14 22:13:200", false},
      {"+023-11-14 22:13:20", false},  {"1700000000", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LoaderTime t;
    EXPECT_EQ(ParseConfigTime(c.text, &t), c.ok);
    if (c.ok) {
      // Accepted text comes back unchanged from ConfigTimeText.
      EXPECT_EQ(ConfigTimeText(t), c.text);
    }
  }
}

// Nothing but their inputs decides what these write: a second run, in
// another zone and at a later second, gives the same bytes.
TEST_F(ReproducibleTest, IdBlockBuildersAndUnpackRepeatTheirBytes) {
  {
    // A fixed epoch makes the three images built here carry the same release time, and both runs
    // below read these same images.
    ScopedEnv epoch("SOURCE_DATE_EPOCH", "1700000000");
    ASSERT_EQ(Pack("nidb.img").status, 0);
    ASSERT_EQ(RunTool({"pack", "-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "l.bin", "-3",
                       "FlashBoot.bin", "-o", "legacy.img"},
                      dir_.path())
                  .status,
              0);
    // The legacy block looks for an entry named FlashData.
    ASSERT_TRUE(WriteFile(dir_ / "FlashData.bin", Pattern(1500, 5)));
    ASSERT_EQ(RunTool({"pack", "-c", "-ZQBA", "-v", "1.31", "-1", "a.bin", "-3", "FlashData.bin",
                       "-3", "FlashBoot.bin", "-o", "flash.img"},
                      dir_.path())
                  .status,
              0);
  }
  // "OUT" is replaced with a name for each run, so the first run's files are not overwritten
  // before the comparison.
  const std::vector<std::vector<std::string>> commands = {
      {"idb", "-l", "-o", "OUT", "nidb.img"},
      {"idb", "-l", "-2", "-o", "OUT", "flash.img"},
      {"idb", "-n", "-o", "OUT", "a.bin", "l.bin", "FlashBoot.bin"},
      {"idb", "-n", "-m", "-o", "OUT", "a.bin", "FlashBoot.bin"},
      {"idb", "-o", "OUT", "a.bin", "FlashBoot.bin"},
  };
  auto run_all = [&](const std::string& suffix) {
    std::vector<std::vector<uint8_t>> outputs;
    for (std::vector<std::string> args : commands) {
      for (std::string& a : args) {
        if (a == "OUT") a = "out" + suffix;
      }
      ToolResult r = RunTool(args, dir_.path());
      EXPECT_EQ(r.status, 0) << r.out;
      outputs.push_back(ReadWholeFile(dir_ / ("out" + suffix)));
      EXPECT_FALSE(outputs.back().empty());
    }
    std::string unpacked = "unpacked" + suffix;
    // The unpack directory must be new: mkdir is expected to succeed, which is why each run gets
    // its own suffix.
    EXPECT_EQ(mkdir((dir_ / unpacked).c_str(), 0755), 0);
    EXPECT_EQ(RunTool({"unpack", "-i", "nidb.img", "-o", unpacked}, dir_.path()).status, 0);
    // Unpacking nidb.img gives the two heads plus one file for each entry, named after its input's
    // base name.
    for (const char* entry : {"UsbHead", "a", "b", "FlashHead", "l", "FlashBoot"}) {
      outputs.push_back(ReadWholeFile(dir_ / (unpacked + "/" + entry + ".bin")));
      EXPECT_FALSE(outputs.back().empty()) << entry;
    }
    return outputs;
  };

  std::vector<std::vector<uint8_t>> first;
  {
    ScopedEnv tz("TZ", kZones[0]);
    first = run_all("1");
  }
  // Makes sure the second run falls on a later second than the first.
  sleep(1);
  ScopedEnv tz("TZ", kZones[1]);
  std::vector<std::vector<uint8_t>> second = run_all("2");
  ASSERT_EQ(first.size(), second.size());
  // Every ID block and every unpacked file must match between the two runs.
  for (size_t i = 0; i < first.size(); ++i) EXPECT_TRUE(first[i] == second[i]) << "output " << i;
}

}  // namespace
