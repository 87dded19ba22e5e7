// The fixed usage texts.
#ifndef LDRFORGE_APP_USAGE_H_
#define LDRFORGE_APP_USAGE_H_

// The first line of every run, but where standard output holds a document.
void PrintBanner();

void usage();
void pack_usage();
void unpack_usage();
void idb_usage();
void info_usage();
void scan_usage();
void update_usage();
void extract_usage();
void diff_usage();

#endif  // LDRFORGE_APP_USAGE_H_
