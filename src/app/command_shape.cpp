/*
 * Sends PrintLine to standard error for a scope's lifetime, then restores the stream, and prints a
 * refusal with its usage text.
 */
#include "app/command_shape.h"

#include "fileutil/console.h"

StandardErrorScope::StandardErrorScope(bool on) : on_(on) {
  if (on_) previous_ = SetPrintLineStream(stderr);
}

StandardErrorScope::~StandardErrorScope() {
  if (on_) SetPrintLineStream(previous_);
}

int ReportRefusal(const Refusal& r, void (*usage_text)()) {
  PrintLines(r.lines);
  if (r.usage && usage_text != nullptr) usage_text();
  return r.status;
}
