#include "app/option_loop.h"

#include "fileutil/console.h"

int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option,
                  std::vector<std::string>* operands) {
  // 0, not 1: the strings start with "-" or ":", GNU extensions that glibc
  // only re-reads on a full reinitialisation (matters when tests parse twice).
  optind = 0;
  int code;
  while ((code = getopt_long(argc, argv, shortopts, longopts, nullptr)) != -1) {
    switch (code) {
      case 1:
        if (operands != nullptr) {
          operands->push_back(optarg);
        } else {
          PrintLine("regular argument %s", optarg);
        }
        break;
      case '?':
        PrintLine("Unknown option %d", optopt);
        break;
      case ':':
        PrintLine("Missing option for %d", optopt);
        break;
      default:
        on_option(code, optarg);
        break;
    }
  }
  if (operands != nullptr) {
    for (int i = optind; i < argc; ++i) operands->push_back(argv[i]);
  }
  return optind;
}
