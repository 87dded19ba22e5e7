// Entry point of the tool: banner, command choice, status.
#ifndef LDRFORGE_APP_DISPATCH_H_
#define LDRFORGE_APP_DISPATCH_H_

// Runs one command for the full argument vector of the process and returns
// its status (0 or a small negative number; the shell sees it modulo 256).
int RunLdrforge(int argc, char** argv);

#endif  // LDRFORGE_APP_DISPATCH_H_
