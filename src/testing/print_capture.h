// Test support: the lines PrintLine prints, collected instead of printed.
#ifndef LDRFORGE_TESTING_PRINT_CAPTURE_H_
#define LDRFORGE_TESTING_PRINT_CAPTURE_H_

#include <string>

// Collects from construction (or Start) until Stop or destruction; captures
// nest, the inner one taking the lines while it is active.
class PrintCapture {
 public:
  PrintCapture() { Start(); }
  ~PrintCapture() { Stop(); }
  PrintCapture(const PrintCapture&) = delete;
  PrintCapture& operator=(const PrintCapture&) = delete;

  // Starts afresh, dropping what was collected before.
  void Start();
  // Ends the capture; returns the lines collected, each with its newline.
  std::string Stop();

 private:
  bool active_ = false;
  std::string text_;
  std::string* previous_ = nullptr;
};

#endif  // LDRFORGE_TESTING_PRINT_CAPTURE_H_
