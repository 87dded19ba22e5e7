// What typed numbers become once stored, and the reasons given.
#include "packer/stored_value.h"

#include <gtest/gtest.h>

#include <string>

#include "packer/pack_loader.h"

namespace {

// One typed text with the stored text and the reason it must give.
struct Case {
  const char* typed;
  const char* stored;
  const char* reason;  // empty: stored as typed
};

// SCOPED_TRACE labels any failure with the typed text. The last check ties changed() to whether a
// reason is expected.
void Expect(StoredValue (*as_stored)(const std::string&), const Case& c) {
  SCOPED_TRACE(c.typed);
  StoredValue v = as_stored(c.typed);
  EXPECT_EQ(v.stored, c.stored);
  EXPECT_EQ(v.reason, c.reason);
  EXPECT_EQ(v.changed(), !std::string(c.reason).empty());
}

// "1x.300y" gives a major of 1 with rest "x" and a minor of 300 with rest "y". 300 is above 255,
// and 300 & 0xFF is 44, so it is stored as 1.44 with three reasons in the order they were found.
TEST(StoredValueTest, Version) {
  const Case cases[] = {
      {"1.31", "1.31", ""},
      {"255.255", "255.255", ""},
      {"1", "1.0", ""},
      {"1.", "1.0", ""},
      {".31", "0.31", ""},
      {"", "0.0", ""},
      {" 1.31", "1.31", ""},
      {"1 .2 ", "1.2", ""},
      {"1.256", "1.0", "each number is kept to 8 bits"},
      {"256.256", "0.0", "each number is kept to 8 bits"},
      {"-1.5", "255.5", "each number is kept to 8 bits"},
      {"1,31", "1.0", "\",31\" after a number is ignored"},
      {"v1.31", "0.31", "\"v1\" does not begin with a number and counts as 0"},
      {"1.31x", "1.31", "\"x\" after a number is ignored"},
      {"1.x", "1.0", "\"x\" does not begin with a number and counts as 0"},
      {"1.2.3", "1.2", "only one dot is read; \".3\" is ignored"},
      {"1x.300y", "1.44",
       "\"x\" after a number is ignored; \"y\" after a number is ignored; each number is kept to "
       "8 bits"},
      {"0x10.1", "0.1", "\"x10\" after a number is ignored"},
  };
  // Each case is also compared with VersionValue itself, so the text a warning shows cannot drift
  // from the value the packer encodes.
  for (const Case& c : cases) {
    Expect(VersionAsStored, c);
    // The text given is the one VersionValue encodes.
    EXPECT_EQ(VersionAsStored(c.typed).stored, std::to_string(VersionValue(c.typed) >> 8) + "." +
                                                   std::to_string(VersionValue(c.typed) & 0xFF));
  }
}

// "0x10" is read in base 10, so only the 0 is a number and "x10" is left over.
TEST(StoredValueTest, Decimal) {
  const Case cases[] = {
      {"5", "5", ""},
      {" 7", "7", ""},
      {"+7", "7", ""},
      {"4294967295", "4294967295", ""},
      {"2abc", "2", "\"abc\" after the number is ignored"},
      {"x", "0", "it does not begin with a number"},
      {"", "0", "it does not begin with a number"},
      {"-1", "4294967295", "a negative number wraps around in 32 bits"},
      {"4294967296", "0", "the number is kept to 32 bits"},
      {"5000000000ms", "705032704",
       "\"ms\" after the number is ignored; the number is kept to 32 bits"},
      {"0x10", "0", "\"x10\" after the number is ignored"},
  };
  for (const Case& c : cases) Expect(DecimalAsStored, c);
}

// Only text strtoul takes whole is given here. An overflow like "0x1FFFFFFFFFFFFFFFF" reads as the
// maximum, which the cast keeps as 4294967295 with the 32-bit reason.
TEST(StoredValueTest, WholeNumber) {
  const Case cases[] = {
      {"0x20", "32", ""},
      {"010", "8", ""},
      {"0xFFFFFFFF", "4294967295", ""},
      {"0x100000000", "0", "the number is kept to 32 bits"},
      {"0x1FFFFFFFFFFFFFFFF", "4294967295", "the number is kept to 32 bits"},
      {"-1", "4294967295", "a negative number wraps around in 32 bits"},
      {"-0", "0", ""},
  };
  for (const Case& c : cases) Expect(WholeNumberAsStored, c);
}

// The escape byte typed after 5 is shown as "?" both in the quoted text and in the reason.
TEST(StoredValueTest, Warning) {
  EXPECT_EQ(StoredValueWarning("version", "1.256", VersionAsStored("1.256")),
            "Warning:version \"1.256\" is stored as 1.0 (each number is kept to 8 bits)");
  // Control bytes typed are not sent to the terminal.
  EXPECT_EQ(StoredValueWarning("471 sleep", "5\x1b", DecimalAsStored("5\x1b")),
            "Warning:471 sleep \"5?\" is stored as 5 (\"?\" after the number is ignored)");
}

}  // namespace
