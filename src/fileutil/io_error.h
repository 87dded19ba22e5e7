// System error numbers as statuses. A failed call's errno is taken once, at
// once, before anything else can change it; a failure that left errno 0 (a
// short fwrite, say) still reports an error, EIO, never 0 for success.
#ifndef LDRFORGE_FILEUTIL_IO_ERROR_H_
#define LDRFORGE_FILEUTIL_IO_ERROR_H_

#include <cerrno>

// errno after a failed call, EIO when the call left none.
inline int LastErrno() { return errno != 0 ? errno : EIO; }

// The errno of the first failure among several calls (writes, then the
// close that flushes them): later failures do not overwrite it.
class FirstErrno {
 public:
  // Notes a call's result; returns it.
  bool Note(bool ok) {
    if (!ok && err_ == 0) err_ = LastErrno();
    return ok;
  }
  // 0 while nothing failed.
  int value() const { return err_; }

 private:
  int err_ = 0;
};

#endif  // LDRFORGE_FILEUTIL_IO_ERROR_H_
