// The INI document: name order, the reader's line rules, both writers and the
// editing operations. Most cases are inline texts loaded from a string.
#include "ini/ini_file.h"

#include <gtest/gtest.h>
#include <strings.h>

#include <map>
#include <sstream>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "testing/files.h"
#include "testing/temp_dir.h"

namespace {

using cm::cmIniFileA;
using Section = cmIniFileA::cmIniSectionA;
using Key = cmIniFileA::cmIniSectionA::cmIniKeyA;

// Lets cases pass the merge flag positionally. The default false makes each load replace whatever
// the document held, as PlainLoadReplacesMergeAdds checks.
void LoadText(cmIniFileA& doc, const std::string& text, bool merge = false) {
  doc.LoadFromString(text, merge);
}

// Captures the name-order writer as one string so a case can compare the whole output at once; for
// kFiveLines it yields "[A]\nx=9\n[b]\nk1=1\nk2=2\n".
std::string SaveText(const cmIniFileA& doc) {
  std::ostringstream out;
  doc.Save(out);
  return out.str();
}

// The same capture for the creation-order writer. For text loaded once, it reproduces the headers
// and key lines in the order they were first read.
std::string SaveByOrderText(const cmIniFileA& doc) {
  std::ostringstream out;
  doc.SaveByOrder(out);
  return out.str();
}

// The document in name order as "[section]key=value;key=value;[next]...",
// read through the tables, independent of the writers. A table entry whose
// map key differs from the stored name shows up as "!".
std::string Dump(const cmIniFileA& doc) {
  std::string s;
  for (const auto& [name, section] : doc.GetSections()) {
    // Both maps sort with ci_less_a, so sections and keys come out in case-folded order. A
    // mismatch between map key and stored name would expose a rename that updated only one of
    // them.
    if (name != section->GetSectionName()) s += '!';
    s += "[" + section->GetSectionName() + "]";
    for (const auto& [key_name, key] : section->GetKeys()) {
      if (key_name != key->GetKeyName()) s += '!';
      s += key->GetKeyName() + "=" + key->GetValue() + ";";
    }
  }
  return s;
}

// Each case runs one input through RTrim, LTrim and Trim with the same set. For example, "xxaxx"
// with set "x" gives "xxa", "axx" and "a". An empty set removes nothing, and an all-blank input
// becomes empty under all three.
TEST(IniTrimTest, StripsOnlyCharactersOfTheSet) {
  struct Case {
    const char* in;
    const char* set;
    const char* r;
    const char* l;
    const char* both;
  };
  const Case cases[] = {
      {" \tab c\t ", " \t", " \tab c", "ab c\t ", "ab c"},
      {"  \t ", " \t", "", "", ""},
      {"", " \t", "", "", ""},
      {" ab ", "", " ab ", " ab ", " ab "},
      {"\r ab\r\n", " \t\r\n", "\r ab", "ab\r\n", "ab"},
      {"xxaxx", "x", "xxa", "axx", "a"},
  };
  for (const Case& c : cases) {
    // Three copies, because each trim function edits its argument in place.
    std::string r = c.in, l = c.in, both = c.in;
    RTrim(r, c.set);
    LTrim(l, c.set);
    Trim(both, c.set);
    EXPECT_EQ(r, c.r) << '"' << c.in << '"';
    EXPECT_EQ(l, c.l) << '"' << c.in << '"';
    EXPECT_EQ(both, c.both) << '"' << c.in << '"';
  }
}

TEST(IniNameOrderTest, FoldsAsciiLettersOnly) {
  const cm::ci_less_a less;
  EXPECT_TRUE(less("abc", "ABD"));
  EXPECT_FALSE(less("ABD", "abc"));
  // Same name: neither sorts first.
  EXPECT_FALSE(less("Chip_Name", "CHIP_NAME"));
  EXPECT_FALSE(less("CHIP_NAME", "Chip_Name"));
  // Letters compare as lower case, so "_" (0x5F) sorts before "A" (as 'a').
  EXPECT_TRUE(less("_", "A"));
  EXPECT_TRUE(less("", "a"));
  // Bytes above 0x7F compare unsigned and are never folded.
  EXPECT_TRUE(less("z", "\xC4"));
  EXPECT_TRUE(less("\xC4", "\xE4"));
  // The comparison ends at a NUL byte.
  EXPECT_FALSE(less(std::string("a\0b", 3), std::string("a\0c", 3)));

  // Every pair of bytes orders as strcasecmp orders them (this process runs
  // in the POSIX locale).
  for (int x = 1; x < 256; ++x) {
    // The prefixes 'k' and 'K' fold equal, so the result rests on the second byte. When x and y
    // also fold equal, the extra 'z' makes a the longer string, so it must sort after b. Byte 0 is
    // skipped because strcasecmp stops there.
    for (int y = 1; y < 256; ++y) {
      const std::string a = "k" + std::string(1, static_cast<char>(x)) + "z";
      const std::string b = "K" + std::string(1, static_cast<char>(y));
      ASSERT_EQ(less(a, b), strcasecmp(a.c_str(), b.c_str()) < 0) << x << " " << y;
      ASSERT_EQ(less(b, a), strcasecmp(b.c_str(), a.c_str()) < 0) << x << " " << y;
    }
  }
}

// One reader case: a label printed on failure, the raw text (a std::string so embedded NUL bytes
// survive) and the expected Dump output.
struct ReaderCase {
  const char* what;
  std::string text;
  std::string dump;
};

TEST(IniReaderTest, LineRules) {
  // Each row pins one line rule. For example, "[s]\nKEY=1\nKEY=\nKEY=#c\n" dumps as "[s]KEY=1;"
  // because an empty value, even one left empty by a comment, does not touch an existing key. A
  // '[' followed later by a ']' makes a header even in mid-line, and the name runs up to the last
  // ']'.
  const ReaderCase cases[] = {
      {"header blanks trimmed", "[ Chip ]\nk=v\n", "[Chip]k=v;"},
      {"header tabs trimmed", "[\tT \t]\n", "[T]"},
      {"empty section name", "[]\nk=v\n", "[]k=v;"},
      {"repeated header continues the first", "[CHIP_NAME]\na=1\n[s]\n[chip_name]\nb=2\n",
       "[CHIP_NAME]a=1;b=2;[s]"},
      {"header inside text", "[s]\nabc[def]ghi\nk=v\n", "[def]k=v;[s]"},
      {"bracketed value is a header", "[s]\nx=[1]\nk=v\n", "[1]k=v;[s]"},
      {"header after the last ]", "[a]b]\n[[x]\n", "[[x][a]b]"},
      {"text after ] ignored", "[s]x=1\n", "[s]"},
      {"commented header", "[s]\n#[sec]\nk=v\n", "[s]k=v;"},
      {"header in a comment", "[s]\nx=1 #[note]\nk=v\n", "[s]k=v;"},
      {"] before [ is no header", "[s]\n]a[\n]b[=1\n", "[s]]b[=1;"},
      {"# after [ belongs to the name", "[a#b]\nk=v\n", "[a#b]k=v;"},
      {"leading blank of value kept", "[s]\nNAME = value\n", "[s]NAME= value;"},
      {"line blanks trimmed, value blanks kept", "  \t[s]\n\t k\t=\tv \t\n", "[s]k=\tv;"},
      {"blanks before # kept", "[s]\nNAME=value   # comment\n", "[s]NAME=value   ;"},
      {"blanks at line end dropped", "[s]\nNAME=value   \n", "[s]NAME=value;"},
      {"= inside value", "[s]\nPATH=a=b\n", "[s]PATH=a=b;"},
      {"empty name", "[s]\n=v\n", "[s]=v;"},
      {"# before =", "[s]\n# k=v\nk#=v\n", "[s]"},
      {"no =", "[s]\nplain words\n", "[s]"},
      {"; is no comment", "[s]\n; note=1\n", "[s]; note=1;"},
      {"empty value creates", "[s]\nKEY=\n", "[s]KEY=;"},
      {"empty value keeps earlier", "[s]\nKEY=1\nKEY=\nKEY=#c\n", "[s]KEY=1;"},
      {"last value wins, first name kept", "[s]\nKEY=1\nKEY=2\nkey=3\n", "[s]KEY=3;"},
      {"keys before first header dropped", "k=v\n[s]\na=1\n", "[s]a=1;"},
      {"blank lines", "[s]\n\n   \n\t\r\n\r\n", "[s]"},
      {"CR LF", "[s]\r\nk=v\r\nj=w \r\n", "[s]j=w;k=v;"},
      {"leading CR stays", "[s]\n\rk=v\n", "[s]\rk=v;"},
      {"final line without LF", "[s]\nk=v", "[s]k=v;"},
      {"UTF-8 BOM before header", "\xEF\xBB\xBF[s]\nk=v\n", "[s]k=v;"},
      {"no ASCII folding above 0x7F", "[s]\n\xC4=1\n\xE4=2\n", "[s]\xC4=1;\xE4=2;"},
      {"NUL bytes kept", std::string("[s]\nk=a\0b\n", 10), std::string("[s]k=a\0b;", 9)},
      {"empty text", "", ""},
  };
  // A fresh document for each row, so sections from earlier rows cannot leak into the dump.
  for (const ReaderCase& c : cases) {
    cmIniFileA doc;
    LoadText(doc, c.text);
    EXPECT_EQ(Dump(doc), c.dump) << c.what;
  }
}

TEST(IniReaderTest, KeyOrderIsCreationOrder) {
  cmIniFileA doc;
  // [B] reopens [b], so y=3 overwrites Y=2 in place: the key keeps its first spelling Y and its
  // first position, and x comes after it. Section a was created second and stays after b.
  LoadText(doc, "[b]\nz=1\nY=2\n[a]\n[B]\ny=3\nx=4\n");
  EXPECT_EQ(SaveByOrderText(doc), "[b]\nz=1\nY=3\nx=4\n[a]\n");
}

TEST(IniReaderTest, LookupsTrimFoldAndNeverCreate) {
  cmIniFileA doc;
  LoadText(doc, "[CHIP_NAME]\nNAME= v\nEMPTY=\n");
  // Lookups trim and fold the requested name, but the stored spelling stays as first read.
  Section* section = doc.GetSection(" Chip_Name\t");
  ASSERT_NE(section, nullptr);
  EXPECT_EQ(section->GetSectionName(), "CHIP_NAME");
  Key* key = section->GetKey("\tname ");
  ASSERT_NE(key, nullptr);
  EXPECT_EQ(key->GetKeyName(), "NAME");
  EXPECT_EQ(key->GetValue(), " v");
  EXPECT_EQ(section->GetKeyValue("name"), " v");
  EXPECT_EQ(doc.GetKeyValue("chip_name", "NAME"), " v");
  EXPECT_EQ(section->GetKeyValue("empty"), "");

  // Misses give nullptr or an empty string, so an empty result cannot tell a missing key from an
  // empty value.
  EXPECT_EQ(doc.GetSection("CHIP"), nullptr);
  EXPECT_EQ(section->GetKey("NAM"), nullptr);
  EXPECT_EQ(section->GetKeyValue("missing"), "");
  EXPECT_EQ(doc.GetKeyValue("missing", "NAME"), "");
  EXPECT_EQ(doc.GetKeyValue("CHIP_NAME", "missing"), "");
  // None of the failed lookups may have added an entry, so only the two loaded keys remain.
  EXPECT_EQ(Dump(doc), "[CHIP_NAME]EMPTY=;NAME= v;");

  // The const overloads must return the same pointers as the non-const ones.
  const cmIniFileA& view = doc;
  EXPECT_EQ(view.GetSection("chip_name"), section);
  EXPECT_EQ(view.GetSection("chip_name")->GetKey("name"), key);
}

TEST(IniReaderTest, PlainLoadReplacesMergeAdds) {
  cmIniFileA doc;
  LoadText(doc, "[s]\na=1\nb=2\n");
  // Key lines before the merged stream's first header are not added to the
  // previous stream's last section.
  LoadText(doc, "a=9\nc=9\n[S]\nb=3\nd=\n[t]\ne=5\n", true);
  EXPECT_EQ(Dump(doc), "[s]a=1;b=3;d=;[t]e=5;");
  EXPECT_EQ(SaveByOrderText(doc), "[s]\na=1\nb=3\nd=\n[t]\ne=5\n");

  // An empty value in a merge keeps the stored one.
  LoadText(doc, "[t]\ne=\n", true);
  EXPECT_EQ(doc.GetKeyValue("t", "e"), "5");

  Section* kept = doc.GetSection("s");
  std::istringstream merge_in("[s]\nf=6\n");
  // cmIniMergeA wraps the document so that stream extraction merges instead of replacing. The
  // section pointer taken before the merge must still point at the live section afterwards.
  merge_in >> cmIniFileA::cmIniMergeA(doc);
  EXPECT_EQ(doc.GetSection("s"), kept);  // merging keeps existing entries
  EXPECT_EQ(doc.GetKeyValue("s", "f"), "6");

  std::istringstream plain_in("[u]\ng=7\n");
  // Plain extraction acts like a plain load: everything earlier is dropped and only [u] remains.
  plain_in >> doc;
  EXPECT_EQ(Dump(doc), "[u]g=7;");

  // A plain load of empty text clears the document.
  LoadText(doc, "");
  EXPECT_TRUE(doc.GetSections().empty());
}

TEST(IniReaderTest, MergingTheSameTextTwiceEqualsOnce) {
  // The text has a key before any header, an empty value and a reopened section. Merging it again
  // sets k to 1, skips the empty K and sets k to 4 once more, so names, values and creation order
  // all end as after one load.
  const std::string text = "x=0\n[b]\nk=1\nK=\n[a]\nj=2\n[B]\nm=3\nk=4\n";
  cmIniFileA once, twice;
  LoadText(once, text);
  LoadText(twice, text);
  LoadText(twice, text, true);
  EXPECT_EQ(Dump(twice), Dump(once));
  EXPECT_EQ(SaveByOrderText(twice), SaveByOrderText(once));
}

TEST(IniReaderTest, LoadFromFile) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  const std::string crlf = dir.path() + "/crlf.ini";
  const std::string empty = dir.path() + "/empty.ini";
  // The file uses CR LF and ends without a line feed, so loading it from disk exercises both CR
  // stripping and the final-line rule.
  WriteText(crlf, "[s]\r\nk= v\r\n[t]\r\nj=w");
  WriteText(empty, "");

  cmIniFileA doc;
  EXPECT_TRUE(doc.Load(crlf, false));
  EXPECT_EQ(Dump(doc), "[s]k= v;[t]j=w;");
  // The same bytes held in memory read alike, the last line without its
  // line feed included.
  cmIniFileA from_text;
  from_text.LoadFromString(ReadWholeText(crlf));
  EXPECT_EQ(Dump(from_text), Dump(doc));

  // A file that cannot be opened leaves the document alone, merge or not.
  EXPECT_FALSE(doc.Load(dir.path() + "/missing.ini", false));
  EXPECT_FALSE(doc.Load(dir.path() + "/missing.ini", true));
  EXPECT_FALSE(doc.Load(dir.path(), false));  // a directory is no file to read
  EXPECT_EQ(Dump(doc), "[s]k= v;[t]j=w;");

  // An empty file opens, so Load returns true. Merged, it adds nothing; loaded plainly, it clears
  // the document.
  EXPECT_TRUE(doc.Load(empty, true));
  EXPECT_EQ(Dump(doc), "[s]k= v;[t]j=w;");
  EXPECT_TRUE(doc.Load(empty, false));
  EXPECT_TRUE(doc.GetSections().empty());
}

// The five lines of a small file, in an order that differs from name order.
const char kFiveLines[] = "[b]\nk2=2\nk1=1\n[A]\nx=9\n";

TEST(IniWriterTest, NameOrderAndCreationOrder) {
  cmIniFileA doc;
  LoadText(doc, kFiveLines);
  // Save sorts [A] before [b] and k1 before k2. SaveByOrder reproduces the source exactly, and
  // operator<< must match Save.
  EXPECT_EQ(SaveText(doc), "[A]\nx=9\n[b]\nk1=1\nk2=2\n");
  EXPECT_EQ(SaveByOrderText(doc), kFiveLines);
  std::ostringstream out;
  out << doc;
  EXPECT_EQ(out.str(), SaveText(doc));
}

TEST(IniWriterTest, WritesOnlyHeadersAndKeyLines) {
  cmIniFileA doc;
  EXPECT_EQ(SaveText(doc), "");
  EXPECT_EQ(SaveByOrderText(doc), "");

  // Comments, blank lines, text after ']' and CR bytes are not kept. The writers emit only headers
  // and key=value lines ending in LF, and an empty section still gets its header.
  LoadText(doc, "# comment\r\n\r\n[s] ; x\r\nNAME = v\r\n[empty]\r\n");
  EXPECT_EQ(SaveText(doc), "[empty]\n[s]\nNAME= v\n");
  EXPECT_EQ(SaveByOrderText(doc), "[s]\nNAME= v\n[empty]\n");

  cmIniFileA again;
  // Reading the output back keeps the value's leading blank, because the reader keeps blanks after
  // '='.
  LoadText(again, SaveText(doc));
  EXPECT_EQ(again.GetKeyValue("s", "NAME"), " v");
}

TEST(IniWriterTest, WhatTheReaderCannotReadBack) {
  cmIniFileA doc;
  // Values set through the API are written verbatim. On reading back, c loses everything from '#'
  // on, the line h=x[y]z becomes section [y] and key h is lost, and "n=m=v" splits at its first
  // '=' into key n with value m=v, which lands in [y].
  doc.SetKeyValue("s", "c", "a#b");
  doc.SetKeyValue("s", "h", "x[y]z");
  doc.SetKeyValue("s", "n=m", "v");
  EXPECT_EQ(SaveText(doc), "[s]\nc=a#b\nh=x[y]z\nn=m=v\n");

  cmIniFileA back;
  LoadText(back, SaveText(doc));
  EXPECT_EQ(Dump(back), "[s]c=a;[y]n=m=v;");
}

TEST(IniEditTest, SetKeyValueCreatesAndSetsEmptyValues) {
  cmIniFileA doc;
  // SetKeyValue creates the section and key on demand, and trims and folds names like the lookups
  // do.
  doc.SetKeyValue("New", "K", "");
  EXPECT_EQ(SaveText(doc), "[New]\nK=\n");

  doc.SetKeyValue(" new ", " k", "1");
  doc.SetKeyValue("NEW", "k", "");  // unlike the reader, an empty value is set
  // AddSection with a name that folds to an existing one returns that section instead of adding a
  // second.
  Section* section = doc.AddSection("new");
  EXPECT_EQ(doc.GetSections().size(), 1u);
  section->SetKeyValue("J", " 2 ");
  EXPECT_EQ(SaveByOrderText(doc), "[New]\nK=\nJ= 2 \n");

  // AddKey likewise returns the stored key, value included, when the trimmed, folded name already
  // exists.
  Key* key = section->AddKey("\tj");
  EXPECT_EQ(key->GetValue(), " 2 ");
  key->SetValue("");
  EXPECT_EQ(section->GetKeyValue("J"), "");
}

TEST(IniEditTest, RenameSection) {
  cmIniFileA doc;
  LoadText(doc, "[abc]\nk=1\n[mid]\n[zz]\n");
  Section* abc = doc.GetSection("abc");

  EXPECT_FALSE(doc.RenameSection("abc", "ABC"));  // its own name in another case
  EXPECT_FALSE(doc.RenameSection("abc", " Mid "));
  EXPECT_FALSE(doc.RenameSection("nope", "new"));
  EXPECT_FALSE(abc->SetSectionName("ZZ"));
  // None of the refusals above, whether for a name taken by another section or for a missing
  // source, may change the tables.
  EXPECT_EQ(Dump(doc), "[abc]k=1;[mid][zz]");

  // Both names are trimmed. The renamed section keeps its object and its creation position but
  // moves in name order.
  EXPECT_TRUE(doc.RenameSection(" ABC", " x\t"));
  EXPECT_EQ(abc->GetSectionName(), "x");
  EXPECT_EQ(doc.GetSection("X"), abc);  // the same object, under its new name
  EXPECT_EQ(doc.GetSection("abc"), nullptr);
  EXPECT_EQ(SaveByOrderText(doc), "[x]\nk=1\n[mid]\n[zz]\n");
  EXPECT_EQ(SaveText(doc), "[mid]\n[x]\nk=1\n[zz]\n");

  // The old name is free again.
  doc.AddSection("abc");
  EXPECT_EQ(SaveByOrderText(doc), "[x]\nk=1\n[mid]\n[zz]\n[abc]\n");
  // Renaming through the section object also re-sorts it: mid becomes a, which now sorts first.
  EXPECT_TRUE(doc.GetSection("mid")->SetSectionName("a"));
  EXPECT_EQ(Dump(doc), "[a][abc][x]k=1;[zz]");
}

TEST(IniEditTest, RenameKey) {
  cmIniFileA doc;
  LoadText(doc, "[s]\nb=1\nA=2\nc=3\n");
  Key* b = doc.GetSection("s")->GetKey("b");

  // Key renames are refused when the new name folds to the key's own name or to another key's
  // name, or when the section or key is missing.
  EXPECT_FALSE(doc.RenameKey("s", "b", "B"));
  EXPECT_FALSE(doc.RenameKey("s", "b", "a"));
  EXPECT_FALSE(doc.RenameKey("t", "b", "z"));
  EXPECT_FALSE(doc.RenameKey("s", "q", "z"));
  EXPECT_FALSE(b->SetKeyName(" C "));
  EXPECT_EQ(Dump(doc), "[s]A=2;b=1;c=3;");

  // Section, key and new name are all trimmed and folded, so this renames b to z. z keeps first
  // place in creation order.
  EXPECT_TRUE(doc.RenameKey("S", "B", " z "));
  EXPECT_EQ(b->GetKeyName(), "z");
  EXPECT_EQ(doc.GetSection("s")->GetKey("Z"), b);
  EXPECT_EQ(SaveByOrderText(doc), "[s]\nz=1\nA=2\nc=3\n");
  EXPECT_EQ(SaveText(doc), "[s]\nA=2\nc=3\nz=1\n");

  // '0' sorts before every letter, so the key moves to the front of name order.
  EXPECT_TRUE(b->SetKeyName("0"));
  EXPECT_EQ(Dump(doc), "[s]0=1;A=2;c=3;");
}

TEST(IniEditTest, RemoveNeverReusesCreationNumbers) {
  cmIniFileA doc;
  LoadText(doc, kFiveLines);
  // Names are trimmed and folded, so " B " removes [b]; a missing name is ignored.
  doc.RemoveSection(" B ");
  doc.RemoveSection("missing");
  EXPECT_EQ(SaveByOrderText(doc), "[A]\nx=9\n");
  doc.AddSection("b");
  doc.SetKeyValue("0", "k", "v");
  // Removing an entry does not give its creation number to a later one. The re-added b goes after
  // A, and later [0] comes after b even though it sorts first by name.
  EXPECT_EQ(SaveByOrderText(doc), "[A]\nx=9\n[b]\n[0]\nk=v\n");
  EXPECT_EQ(SaveText(doc), "[0]\nk=v\n[A]\nx=9\n[b]\n");

  doc.RemoveSection(doc.GetSection("a"));
  // A null pointer is accepted and removes nothing.
  doc.RemoveSection(static_cast<const Section*>(nullptr));
  EXPECT_EQ(SaveByOrderText(doc), "[b]\n[0]\nk=v\n");

  Section* s = doc.AddSection("s");
  s->SetKeyValue("k1", "1");
  s->SetKeyValue("k2", "2");
  s->SetKeyValue("k3", "3");
  s->RemoveKey("K1");
  s->RemoveKey(s->GetKey("k3"));
  s->RemoveKey("missing");
  s->RemoveKey(static_cast<const Key*>(nullptr));
  // k1 was removed earlier, so setting it again creates a new key placed after k2.
  s->SetKeyValue("k1", "new");
  EXPECT_EQ(SaveByOrderText(doc), "[b]\n[0]\nk=v\n[s]\nk2=2\nk1=new\n");

  // Clearing the keys and then the sections must leave the writers with empty output.
  s->RemoveAllKeys();
  EXPECT_TRUE(s->GetKeys().empty());
  doc.RemoveAllSections();
  EXPECT_TRUE(doc.GetSections().empty());
  EXPECT_EQ(SaveText(doc), "");
}

// The tables as callers see them: ordered maps from name to the very objects
// the lookups return. Removing and clearing free what the document owns (the
// sanitizer builds catch a leak or a double free).
TEST(IniEditTest, TablesMapNamesToTheEntries) {
  // The tables are ordered maps using the folding comparator. Iteration follows name order, and
  // each value is the same pointer the lookups return.
  static_assert(std::is_same_v<decltype(cmIniFileA().GetSections()),
                               const std::map<std::string, Section*, cm::ci_less_a>&>);
  static_assert(std::is_same_v<decltype(std::declval<const Section&>().GetKeys()),
                               const std::map<std::string, Key*, cm::ci_less_a>&>);
  cmIniFileA doc;
  LoadText(doc, "[b]\nk=1\nJ=2\n[A]\nx=9\n");
  std::vector<std::string> names;
  for (const auto& [name, section] : doc.GetSections()) {
    EXPECT_EQ(section, doc.GetSection(name));
    names.push_back(name);
    for (const auto& [key_name, key] : section->GetKeys()) {
      EXPECT_EQ(key, section->GetKey(key_name));
      names.push_back(key_name);
    }
  }
  // Name order at each level: A before b, and J before k because J folds to j.
  EXPECT_EQ(names, std::vector<std::string>({"A", "x", "b", "J", "k"}));
  Section* b = doc.GetSection("B");
  ASSERT_TRUE(b->SetSectionName("c"));
  // at() uses the folding comparator, so "C" finds the section renamed to "c".
  EXPECT_EQ(doc.GetSections().at("C"), b);
  // Passing the pointer from the table's first entry removes J, the first key in name order.
  b->RemoveKey(b->GetKeys().begin()->second);
  EXPECT_EQ(Dump(doc), "[A]x=9;[c]k=1;");
  LoadText(doc, "[z]\n");  // a plain load frees everything before it reads
  EXPECT_EQ(Dump(doc), "[z]");
}

// Creation order holds whether few or most numbers were freed by removals.
TEST(IniEditTest, CreationOrderAfterManyRemovals) {
  // Each count removes that many of the earliest sections and keys, from none to nearly all,
  // before new entries are added and creation order is checked.
  for (int removed : {0, 5, 300}) {
    cmIniFileA doc;
    std::string expected;
    for (int i = 0; i < 310; ++i) {
      // Names descend while numbers ascend, so name order is never the answer.
      const std::string name = std::to_string(1000 - i);
      doc.SetKeyValue(name, name, "v");
      if (i >= removed) expected += "[" + name + "]\n" + name + "=v\n";
    }
    for (int i = 0; i < removed; ++i) doc.RemoveSection(std::to_string(1000 - i));
    Section* last = doc.AddSection("last");
    for (int i = 0; i < 310; ++i) last->SetKeyValue(std::to_string(1000 - i), "x");
    // Keys are removed from the front as well. Because the names descend, only creation numbers
    // can explain the order of the remaining keys.
    for (int i = 0; i < removed; ++i) last->RemoveKey(std::to_string(1000 - i));
    expected += "[last]\n";
    for (int i = removed; i < 310; ++i) expected += std::to_string(1000 - i) + "=x\n";
    EXPECT_EQ(SaveByOrderText(doc), expected) << removed;
  }
}

TEST(IniEditTest, SaveToPath) {
  TempDir dir;
  ASSERT_FALSE(dir.path().empty());
  cmIniFileA doc;
  const std::string path = dir.path() + "/out.ini";

  // Saving an empty document still creates the file, with no bytes in it.
  EXPECT_TRUE(doc.Save(path, false));
  EXPECT_EQ(ReadWholeText(path), "");

  LoadText(doc, kFiveLines);
  // The flag picks the writer: true writes creation order and reproduces kFiveLines, false writes
  // name order.
  EXPECT_TRUE(doc.Save(path, true));
  EXPECT_EQ(ReadWholeText(path), kFiveLines);
  EXPECT_TRUE(doc.Save(path, false));  // truncates the longer earlier text
  EXPECT_EQ(ReadWholeText(path), "[A]\nx=9\n[b]\nk1=1\nk2=2\n");

  // A path in a directory that does not exist cannot be opened, and Save returns false with either
  // writer.
  EXPECT_FALSE(doc.Save(dir.path() + "/missing/out.ini", false));
  EXPECT_FALSE(doc.Save(dir.path() + "/missing/out.ini", true));
}

}  // namespace
