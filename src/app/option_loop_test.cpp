// The option loop of the written commands driven by a table: what is echoed,
// in which order, and what is taken.
#include "app/option_loop.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct Toy {
  std::string name;
  int flags = 0;
};

const EchoedOption<Toy> kToyOptions[] = {
    {"name", 'n', OptionKind::kValue, "name is ",
     [](auto& o, auto v, auto& echo) {
       o.name = v;
       if (o.name.empty()) echo.Add("Warning:no name");
     }},
    {"flag", 'f', OptionKind::kFlag, "flag is set", [](auto& o, auto, auto&) { ++o.flags; }},
};

ParsedOptions<Toy> Parse(std::vector<std::string> words,
                         std::vector<std::string>* operands = nullptr) {
  char command[] = "toy";
  std::vector<char*> argv = {command};
  for (std::string& w : words) argv.push_back(w.data());
  return ParseEchoedOptions<Toy>(static_cast<int>(argv.size()), argv.data(), kToyOptions, operands);
}

TEST(OptionLoopTest, EchoesInTheOrderTaken) {
  const struct {
    std::vector<std::string> words;
    std::vector<std::string> echo;
    std::string name;
    int flags;
  } cases[] = {
      {{"-n", "a", "--flag", "-f"}, {"name is a", "flag is set", "flag is set"}, "a", 2},
      // The value follows the echo as typed; the warning of `take` after it.
      {{"--name=", "-n", "-f"}, {"name is ", "Warning:no name", "name is -f"}, "-f", 0},
      // A long name may be shortened while it stays unique.
      {{"--na", "b"}, {"name is b"}, "b", 0},
      // The loop's own lines stand among the echoes, and parsing goes on.
      {{"stray", "-x", "-f", "-n"},
       {"regular argument stray", "Unknown option 120",
        "Warning:-x is no option of toy and was ignored; \"ldrforge toy --help\" lists its options",
        "flag is set", "Missing option for 110"},
       "",
       1},
      {{"--flag=1"},
       {"Unknown option 102", "Warning:--flag=1 was ignored: --flag takes no value"},
       "",
       0},
  };
  for (const auto& c : cases) {
    const ParsedOptions<Toy> parsed = Parse(c.words);
    EXPECT_EQ(std::vector<std::string>(parsed.echo.begin(), parsed.echo.end()), c.echo)
        << c.words[0];
    EXPECT_EQ(parsed.options.name, c.name) << c.words[0];
    EXPECT_EQ(parsed.options.flags, c.flags) << c.words[0];
    EXPECT_TRUE(parsed.usable());
  }
}

TEST(OptionLoopTest, OperandsAreCollectedWhereverTheyStand) {
  std::vector<std::string> operands;
  const ParsedOptions<Toy> parsed = Parse({"a", "-f", "b", "--", "-n"}, &operands);
  EXPECT_EQ(std::vector<std::string>(parsed.echo.begin(), parsed.echo.end()),
            std::vector<std::string>{"flag is set"});
  EXPECT_EQ(operands, (std::vector<std::string>{"a", "b", "-n"}));
}

}  // namespace
