// Naming one entry of a loader image on the command line: its name as info
// shows it, with "471:", "472:" or "loader:" in front when entries of more
// than one kind share the name.
#ifndef LDRFORGE_APP_ENTRY_CHOICE_H_
#define LDRFORGE_APP_ENTRY_CHOICE_H_

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "app/strict_options.h"
#include "fileutil/lines.h"
#include "loader/zq_boot.h"

struct EntryChoice {
  ENUM_ZQBOOTENTRY kind = BOOTENTRY_471;
  uint8_t index = 0;
  std::string name;  // as info shows it
};

// The entry `wanted` names in `boot`. False, with the line in `why`, when no
// entry has the name, entries of several kinds have it and `wanted` names no
// kind, or several entries of the one kind have it.
bool ChooseEntry(const CZQBoot& boot, const std::string& wanted, EntryChoice* choice,
                 std::string* why);

// The command line of the commands that work on named entries of one image:
// -i <image> and -o <output>, each echoed as it is taken ("input loader is
// <image>", "output is <output>" added to `echo`, for the command to print
// once it knows where), and -e, which `take_entry` reads in the command's
// own way; more options of the command's own, `more`, whose codes (not 0, 1
// or 2) and values go to `take_more`. Returns the error line of the first
// word the strict parser refused, else of a stray operand; empty when the
// line is usable so far (the command checks what is missing).
std::string ParseEntryCommandLine(
    int argc, char** argv, std::string* input, std::string* output,
    const std::function<void(const char* value)>& take_entry, Lines* echo,
    std::span<const StrictOption> more = {},
    const std::function<void(int code, const char* value)>& take_more = {});

// False, with the line in `why`, when an entry name of `boot` holds a '/'
// (unpack and info refuse such images too).
bool EntryNamesSafe(const CZQBoot& boot, std::string* why);

#endif  // LDRFORGE_APP_ENTRY_CHOICE_H_
