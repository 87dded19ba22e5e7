/*
 * Turns an entry name from the command line into exactly one entry of a loaded image, and parses
 * the -i/-o/-e command line that the entry commands share. ChooseEntry strips an optional
 * "<kind>:" prefix, collects matching entries with FindEntries, and builds its refusal with
 * NoSuchEntry when nothing matches or with Ambiguous when several entries match. EntryNamesSafe
 * scans every name of every kind for '/'. ParseEntryCommandLine joins its own three options with
 * the caller's and sends each value it parses to the output strings, to take_entry or to
 * take_more.
 */
#include "app/entry_choice.h"

#include <cstring>
#include <iterator>
#include <vector>

#include "app/nearest_word.h"
#include "app/strict_options.h"
#include "examine/loader_examination.h"
#include "fileutil/console.h"

namespace {

// Codes 0, 1 and 2, which the switch in ParseEntryCommandLine handles itself; any code a caller
// adds in `more` must differ from these, or its values never reach take_more.
enum OptionCode { kIn, kOut, kEntry };

constexpr StrictOption kOptions[] = {
    {'i', "in", true, kIn},
    {'o', "out", true, kOut},
    {'e', "entry", true, kEntry},
};

// An entry whose properties cannot be read is given the empty name, so only an empty wanted name
// can match it.
std::string NameOf(const CZQBoot& boot, ENUM_ZQBOOTENTRY kind, uint8_t index) {
  uint32_t size = 0;
  uint32_t delay = 0;
  char name[kEntryNameChars] = {};
  if (!boot.GetEntryProperty(kind, index, size, delay, name)) return "";
  return name;
}

}  // namespace

namespace {

// The entries named `name`, of the kind `only` when not null, in file order.
std::vector<EntryChoice> FindEntries(const CZQBoot& boot, const ENUM_ZQBOOTENTRY* only,
                                     const std::string& name) {
  // Kinds are visited in kEntryKinds order and indices in rising order, so `found` is grouped by
  // kind, and Ambiguous relies on that.
  std::vector<EntryChoice> found;
  for (ENUM_ZQBOOTENTRY kind : kEntryKinds) {
    if (only != nullptr && kind != *only) continue;
    for (uint32_t i = 0; i < boot.GetEntryCount(kind); ++i) {
      auto index = static_cast<uint8_t>(i);
      if (NameOf(boot, kind, index) == name) found.push_back({kind, index, name});
    }
  }
  return found;
}

// Why several entries answering to the name `shown` is no choice.
std::string Ambiguous(const std::vector<EntryChoice>& found, const std::string& shown) {
  // Because `found` is grouped by kind, equal first and last kinds mean that every match has the
  // same kind; a kind prefix cannot separate them, so the line does not suggest one.
  if (found.front().kind == found.back().kind) {
    return StringPrintf("Error:%zu %s entries are named %s; one cannot be told from the other",
                        found.size(), EntryKindText(found.front().kind), shown.c_str());
  }
  // Each kind is named once because equal kinds are adjacent: matches of kinds 471, 471 and loader
  // give "471 and loader".
  ENUM_ZQBOOTENTRY last = found.front().kind;
  std::string kinds = EntryKindText(last);
  for (const EntryChoice& c : found) {
    if (c.kind == last) continue;
    last = c.kind;
    kinds += std::string(" and ") + EntryKindText(last);
  }
  return StringPrintf("Error:entries of kinds %s are named %s; name one as <kind>:%s",
                      kinds.c_str(), shown.c_str(), shown.c_str());
}

// Why no entry answers to `name` (of the kind `only` when not null): the
// entries there are, and the one most likely meant.
std::string NoSuchEntry(const CZQBoot& boot, const ENUM_ZQBOOTENTRY* only,
                        const std::string& name) {
  std::vector<std::string> names;
  std::vector<std::string> shown;
  for (ENUM_ZQBOOTENTRY kind : kEntryKinds) {
    if (only != nullptr && kind != *only) continue;
    for (uint32_t i = 0; i < boot.GetEntryCount(kind); ++i) {
      std::string entry = NameOf(boot, kind, static_cast<uint8_t>(i));
      shown.push_back(Printable(entry));
      names.push_back(std::move(entry));
    }
  }
  // The trailing space lets the line read "no entry named x" with no kind, or "no <kind> entry
  // named x" with one.
  const std::string kind_prefix =
      only != nullptr ? StringPrintf("%s ", EntryKindText(*only)) : std::string();
  std::string line =
      StringPrintf("Error:no %sentry named %s", kind_prefix.c_str(), Printable(name).c_str());
  // The image has no entries at all, or none of the kind that was named, so there is nothing to
  // suggest or list.
  if (names.empty())
    return line + StringPrintf(" (the image has no %sentries)", kind_prefix.c_str());
  const int near = NearestWord(name, names);
  if (near >= 0) {
    // The suggestion keeps the kind prefix the user gave, so the suggested word can be passed back
    // as it is.
    const std::string kind =
        only != nullptr ? StringPrintf("%s:", EntryKindText(*only)) : std::string();
    line += StringPrintf("; did you mean %s%s?", kind.c_str(),
                         shown[static_cast<size_t>(near)].c_str());
  }
  std::string list;
  // Printable forms are listed in file order and joined with ", ", the same order `names` has, so
  // the index from NearestWord also picks from `shown`.
  for (const std::string& n : shown) list += (list.empty() ? "" : ", ") + n;
  return line + " (entries: " + list + ")";
}

}  // namespace

bool ChooseEntry(const CZQBoot& boot, const std::string& wanted, EntryChoice* choice,
                 std::string* why) {
  std::string name = wanted;
  const ENUM_ZQBOOTENTRY* only = nullptr;
  // A wanted name with no kind prefix stays whole and every kind is searched; `only` points into
  // kEntryKinds itself, so it stays valid after the loop.
  for (const ENUM_ZQBOOTENTRY& kind : kEntryKinds) {
    std::string prefix = std::string(EntryKindText(kind)) + ":";
    // compare(0, n, prefix) also works when `wanted` is shorter than the prefix: the shorter text
    // simply does not match.
    if (wanted.compare(0, prefix.size(), prefix) == 0) {
      only = &kind;
      name = wanted.substr(prefix.size());
    }
  }
  std::vector<EntryChoice> found = FindEntries(boot, only, name);
  // Both refusal paths name the entry in printable form, with the prefix already removed.
  const std::string shown = Printable(name);
  if (found.empty()) {
    *why = NoSuchEntry(boot, only, name);
    return false;
  }
  if (found.size() > 1) {
    *why = Ambiguous(found, shown);
    return false;
  }
  *choice = found.front();
  return true;
}

// The first name holding '/' stops the scan and is the one reported.
bool EntryNamesSafe(const CZQBoot& boot, std::string* why) {
  for (ENUM_ZQBOOTENTRY kind : kEntryKinds) {
    for (uint32_t i = 0; i < boot.GetEntryCount(kind); ++i) {
      std::string name = NameOf(boot, kind, static_cast<uint8_t>(i));
      if (name.find('/') != std::string::npos) {
        *why = StringPrintf("Error:Invalid entry name %s", Printable(name).c_str());
        return false;
      }
    }
  }
  return true;
}

std::string ParseEntryCommandLine(
    int argc, char** argv, std::string* input, std::string* output,
    const std::function<void(const char* value)>& take_entry, Lines* echo,
    std::span<const StrictOption> more,
    const std::function<void(int code, const char* value)>& take_more) {
  // The shared options come first, followed by the command's own; the strict parser receives them
  // as one list.
  std::vector<StrictOption> options(std::begin(kOptions), std::end(kOptions));
  options.insert(options.end(), more.begin(), more.end());
  std::vector<std::string> operands;
  StrictParseError error = ParseStrictOptions(
      argc, argv, options,
      [&](int code, const char* value) {
        switch (code) {
          case kIn:
            echo->Add(StringPrintf("input loader is %s", value));
            *input = value;
            break;
          case kOut:
            echo->Add(StringPrintf("output is %s", value));
            *output = value;
            break;
          case kEntry:
            take_entry(value);
            break;
          default:
            take_more(code, value);
            break;
        }
      },
      &operands);
  // A word the parser refused comes before any stray operand; these commands take no operands, so
  // the first leftover word is reported as an unknown option.
  if (!error.empty()) return error.Line();
  if (!operands.empty()) return "Error:unknown option " + operands.front();
  return "";
}
