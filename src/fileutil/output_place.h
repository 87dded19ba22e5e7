// Whether an output file can take its place, found without creating it: a
// run that writes two outputs checks the second before it writes the first.
#ifndef LDRFORGE_FILEUTIL_OUTPUT_PLACE_H_
#define LDRFORGE_FILEUTIL_OUTPUT_PLACE_H_

#include <string>

// 0 when `path` is no directory and its directory exists; else the errno
// creating it would meet: EISDIR for a directory, ENOENT for a missing
// directory, ENOTDIR for a directory part that is a file. Permissions are
// not judged (an output may be written in place where no new file can be).
int OutputPlaceErrno(const std::string& path);

#endif  // LDRFORGE_FILEUTIL_OUTPUT_PLACE_H_
