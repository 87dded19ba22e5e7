// The shape every command word follows: Parse<Cmd>Options reads the command
// line into a ParsedOptions, Check<Cmd>Options gives the Refusal that stops
// the options from being carried out, then the work runs. Neither the parse
// nor the check prints: the run prints what they return, in its place
// among the command's own lines (a banner, say, or standard error for a
// command whose standard output is its product).
#ifndef LDRFORGE_APP_COMMAND_SHAPE_H_
#define LDRFORGE_APP_COMMAND_SHAPE_H_

#include <cstdio>

#include "app/parsed_options.h"
#include "app/refusal.h"
#include "app/usage.h"
#include "fileutil/console.h"

// Where a run prints. Standard output may be to hold a product: a document
// (no banner before it) or an entry's bytes (whose run prints the banner
// and every line of its own on standard error).
struct CommandOutput {
  // The banner first.
  bool banner = true;
  // The start on standard error: the banner, the echo lines, a refusal and
  // the usage text.
  bool start_on_stderr = false;
  // The lines the work prints (PrintLine) on standard error too.
  bool work_on_stderr = false;
};

// A command that prints a document: no banner, and what stops it on
// standard error; its work tells its own diagnostics there.
constexpr CommandOutput kDocumentOutput{false, true, false};

// The written commands: the dispatcher prints their banner.
constexpr CommandOutput kWrittenOutput{false, false, false};

// While it lives, PrintLine prints on standard error when `on` is set; the
// stream set before comes back after.
class StandardErrorScope {
 public:
  explicit StandardErrorScope(bool on);
  ~StandardErrorScope();
  StandardErrorScope(const StandardErrorScope&) = delete;
  StandardErrorScope& operator=(const StandardErrorScope&) = delete;

 private:
  bool on_;
  FILE* previous_ = nullptr;
};

// Prints `r`, the refusal that stopped a command, its usage text after
// when it is one of usage (`usage_text` prints it; null: none). Returns
// its status.
int ReportRefusal(const Refusal& r, void (*usage_text)());

// The start of a run of a command word: the banner, the echo lines, then
// the refusal of `parsed` or the one `check` gives its options. Returns the
// status of the refusal; 0 when the command goes on.
template <typename Options, typename Check>
int StartCommand(const ParsedOptions<Options>& parsed, Check check, void (*usage_text)(),
                 const CommandOutput& output = {}) {
  const StandardErrorScope start(output.start_on_stderr);
  if (output.banner) PrintBanner();
  PrintLines(parsed.echo);
  const Refusal r = parsed.usable() ? check(parsed.options) : parsed.refusal;
  return r.refused() ? ReportRefusal(r, usage_text) : 0;
}

// A whole run of a command word: StartCommand, then, when nothing refused
// the options, `work` on them. Returns the status.
template <typename Options, typename Check, typename Work>
int RunCommand(const ParsedOptions<Options>& parsed, Check check, void (*usage_text)(), Work work,
               const CommandOutput& output = {}) {
  const StandardErrorScope whole(output.work_on_stderr);
  if (int refused = StartCommand(parsed, check, usage_text, output)) return refused;
  return work(parsed.options);
}

// A whole run of a written command, which takes what it can of its command
// line and has no usage error: the echo lines, then the refusal, or else
// `work` on the options, which it may change. Returns the status.
template <typename Options, typename Check, typename Work>
int RunWrittenCommand(ParsedOptions<Options> parsed, Check check, Work work) {
  if (int refused = StartCommand(parsed, check, nullptr, kWrittenOutput)) return refused;
  return work(parsed.options);
}

#endif  // LDRFORGE_APP_COMMAND_SHAPE_H_
