/*
 * Start clears text_ and swaps it in as sink only when inactive; Stop restores the saved sink
 * once.
 */
#include "testing/print_capture.h"

#include <utility>

#include "fileutil/console.h"

void PrintCapture::Start() {
  text_.clear();
  if (!active_) previous_ = SetPrintLineSink(&text_);
  active_ = true;
}

std::string PrintCapture::Stop() {
  if (active_) SetPrintLineSink(previous_);
  active_ = false;
  return std::move(text_);
}
