/*
 * Prints the tool's fixed help texts: a banner line, a general page that lists every subcommand,
 * and one page each for pack, unpack, idb, info, scan, update, extract and diff. Each page is a
 * function-local static array of string literals ending in nullptr, and all of them go through one
 * shared helper that prints a console line per entry. No function keeps state beyond its own
 * constant array, so they can be called in any order and any number of times.
 */
#include "app/usage.h"

#include "fileutil/console.h"

namespace {

// Walks the array up to its nullptr sentinel, so every table passed here must end with nullptr or
// the loop reads past its end.
void PrintLines(const char* const* lines) {
  // Each entry goes in as the argument of a fixed "%s" format, not as the format itself.
  for (; *lines != nullptr; ++lines) PrintLine("%s", *lines);
}

}  // namespace

// Only the banner carries the version text, so a new release number is changed here and nowhere
// else on these pages.
void PrintBanner() { PrintLine("********ldrforge ver 1.31********"); }

// clang-format off
void usage() {
  // The array is static and holds only pointers to literals, so nothing is built or freed on each
  // call. A new subcommand needs a SYNOPSIS line and a DESCRIPTION line here as well as its own
  // page below.
  static const char* const kLines[] = {
      "NAME",
      "\tldrforge - Generating loader tool",
      "SYNOPSIS",
      "\tldrforge pack [...]",
      "\tldrforge unpack [...]",
      "\tldrforge idb [...]",
      "\tldrforge info [...]",
      "\tldrforge scan [-j|--json] [--save <dir>] <file>...",
      "\tldrforge update -i <image> [-o <output>] -e <name>=<file>...",
      "\tldrforge extract -i <image> -e <name> [-o <file>|-]",
      "\tldrforge diff [-j|--json] [--ignore-time] <a> <b>",
      "\tldrforge <file>.ini",
      "\tldrforge help|-h|--help",
      "\tldrforge version|-V|--version",
      "DESCRIPTION",
      "\tThis tool can support to pack and unpack format of zq loader",
      "\tyou can input ldrforge pack to get more help of pack",
      "\tyou can input ldrforge unpack to get more help of unpack",
      "\tyou can input ldrforge idb to get more help of idb",
      "\tyou can input ldrforge info to get more help of info",
      "\tyou can input ldrforge scan to get more help of scan",
      "\tyou can input ldrforge update to get more help of update",
      "\tyou can input ldrforge extract to get more help of extract",
      "\tyou can input ldrforge diff to get more help of diff",
      "\tldrforge <file>.ini packs the loader that the configuration file describes",
      "\tldrforge info <file>.ini checks the configuration file without packing",
      nullptr};
  // The table ends with nullptr, which is what stops the helper.
  PrintLines(kLines);
}

// The synopsis is in option-string style: a letter followed by a colon takes a value, while k, m
// and n are plain flags, as the OPTIONS lines below also show.
void pack_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge  - packing loader",
      "SYNOPSIS",
      "\tldrforge [-c:v:1:2:3:r:o:d:s:p:q:l:kmn]",
      "OPTIONS:",
      "\t  -c\tset chip flag,flag starts with -ZQ",
      "\t  -v\tset loader version,format like as xx.xx",
      "\t  -1\t471 entry can set more times",
      "\t  -2\t472 entry can set more times",
      "\t  -3\tloader entry can set more times",
      "\t  -r\trc4 flag,value can be [0|1|2|3]",
      "\t    \tflag=0, enable rc4 on all entrys",
      "\t    \tflag=1, disable rc4 on loader entrys",
      "\t    \tflag=2, disable rc4 on 471 and 472 entrys",
      "\t    \tflag=3, disable rc4 on all entrys",
      "\t  -m\tusing sm3 hash",
      "\t  -n\tnew idb flag",
      "\t  -k\tkeep the second key reserved",
      "\t  -p\tboot0 parameter binary file",
      "\t  -q\tboot1 parameter binary file",
      "\t  -l\tloader image parameter binary file",
      "\t  -d\t471 sleep ms",
      "\t  -s\t472 sleep ms",
      "\t  -o\tset output file",
      nullptr};
  PrintLines(kLines);
}

// Both -i and -o take a value, as the colons in the synopsis mark.
void unpack_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge  - unpacking loader",
      "SYNOPSIS",
      "\tldrforge [-i:o:]",
      "OPTIONS:",
      "\t  -i\tset loader to unpack",
      "\t  -o\tset output directory for saving",
      nullptr};
  PrintLines(kLines);
}

// This page lists the options of the idblock command in the same style as the pack page.
void idb_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge  - creating idblock binary",
      "SYNOPSIS",
      "\tldrforge [-o:nml]...",
      "OPTIONS:",
      "\t  -m\tusing sm3 hash",
      "\t  -n\tflag to create new idblock",
      "\t  -l\tflag to tell input file is loader",
      "\t  -2\tinterleave 2k blank",
      "\t  -o\toutput file",
      nullptr};
  PrintLines(kLines);
}
// This page describes two forms: checking any number of files, and writing back the configuration
// of one image.
void info_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge info - showing and checking loader images, idblocks and configuration files",
      "SYNOPSIS",
      "\tldrforge info [-j|--json] <file>...",
      "\tldrforge info --ini <image>",
      "OPTIONS:",
      "\t  -j, --json\tprint one json document instead of lines",
      "\t  --ini\tprint the configuration that packs the loader image again",
      "\t  <file>.ini\ta configuration file is checked, never packed",
      nullptr};
  PrintLines(kLines);
}

// The --save line gives the name that each find is written under, built from its offset in hex and
// its kind.
void scan_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge scan - finding and checking every loader and idblock inside a file,",
      "\t               a disk image or a device",
      "SYNOPSIS",
      "\tldrforge scan [-j|--json] [--save <dir>] <file>...",
      "OPTIONS:",
      "\t  -j, --json\tprint one json document instead of lines",
      "\t  --save\twrite each find to <dir>/<offset in hex>-<kind>.bin",
      "\t  -\tread standard input",
      nullptr};
  PrintLines(kLines);
}

// The synopsis takes two lines because it is long; the second line is indented to line up under
// the arguments of the first.
void update_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge  - replacing entries of a loader",
      "SYNOPSIS",
      "\tldrforge update -i <image> [-o <output>] [-e <name>=<file>]... [--add <kind>:<name>=<file>]...",
      "\t                [--remove <name>]...",
      "OPTIONS:",
      "\t  -i\tset loader to update",
      "\t  -o\tset output file, the loader itself by default",
      "\t  -e\tentry to replace and the file of its new data, can set more times;",
      "\t    \tname it as 471:<name>, 472:<name> or loader:<name> when kinds share it",
      "\t  --add\tentry to add last among its kind (471, 472 or loader), can set more times",
      "\t  --remove\tentry to remove, named as for -e, can set more times",
      nullptr};
  PrintLines(kLines);
}

// The -o line says that "-" sends the entry to standard output instead of a file.
void extract_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge  - extracting one entry of a loader",
      "SYNOPSIS",
      "\tldrforge extract -i <image> -e <name> [-o <file>|-]",
      "OPTIONS:",
      "\t  -i\tset loader to read",
      "\t  -e\tentry to extract, as 471:<name>, 472:<name> or loader:<name> when kinds share it",
      "\t  -o\tset output file, <name>.bin by default; - for standard output",
      nullptr};
  PrintLines(kLines);
}
// This page states the exit codes 0, 1 and 2, so the page and the code that returns them have to
// change together.
void diff_usage() {
  static const char* const kLines[] = {
      "Function",
      "\tldrforge diff - comparing two loader images or two idblocks by what they hold",
      "SYNOPSIS",
      "\tldrforge diff [-j|--json] [--ignore-time] <a> <b>",
      "OPTIONS:",
      "\t  -j, --json\tprint one json document instead of lines",
      "\t  --ignore-time\tthe release time (and the crc it changes) is no difference",
      "EXIT STATUS:",
      "\t  0 the same, 1 different, 2 trouble",
      nullptr};
  PrintLines(kLines);
}
// clang-format on
