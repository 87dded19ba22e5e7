#include "fileutil/output_place.h"

#include <sys/stat.h>

#include <cerrno>

int OutputPlaceErrno(const std::string& path) {
  if (path.empty()) return ENOENT;
  struct stat st;
  if (stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode) ? EISDIR : 0;
  // Not to be judged from here (a link loop, a part that may not be
  // searched): creating it will tell.
  if (errno != ENOENT && errno != ENOTDIR) return 0;
  if (errno == ENOTDIR) return ENOTDIR;
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return 0;
  const std::string dir = slash == 0 ? "/" : path.substr(0, slash);
  if (stat(dir.c_str(), &st) != 0) return errno == ENOTDIR ? ENOTDIR : ENOENT;
  return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}
