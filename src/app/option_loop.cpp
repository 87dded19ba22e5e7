#include "app/option_loop.h"

#include <cctype>
#include <cstring>

#include "app/nearest_word.h"
#include "fileutil/console.h"

namespace {

// The option letters of `shortopts`, without its leading "-" or ":" and the
// colons that mark a value.
std::string Letters(const char* shortopts) {
  std::string letters;
  for (const char* p = shortopts; *p != '\0'; ++p) {
    if (*p != ':' && !(p == shortopts && *p == '-')) letters += *p;
  }
  return letters;
}

std::string LetterOf(const option* longopts, const char* name) {
  for (const option* o = longopts; o->name != nullptr; ++o) {
    if (std::strcmp(o->name, name) == 0) return StringPrintf(" (-%c)", o->val);
  }
  return "";
}

// The option the parser could not take, as typed, and what the user most
// likely meant. The parser has just returned '?', so `optopt` is the unknown
// letter, or 0 for a long option; a known letter there means a long option
// that was given a value it does not take. Either long word is the argument
// before `optind`.
std::string UnknownOptionWarning(char** argv, const char* shortopts, const option* longopts) {
  std::string command = argv[0];
  for (char& c : command) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
  const std::string letters = Letters(shortopts);
  const std::string help =
      StringPrintf("; \"ldrforge %s --help\" lists its options", command.c_str());
  if (optopt != 0 && letters.find(static_cast<char>(optopt)) == std::string::npos) {
    const std::string word = Printable(std::string("-") + static_cast<char>(optopt));
    for (char c : letters) {
      if (tolower(static_cast<unsigned char>(c)) == tolower(optopt)) {
        return StringPrintf("Warning:%s is no option of %s and was ignored; did you mean -%c?",
                            word.c_str(), command.c_str(), c);
      }
    }
    return StringPrintf("Warning:%s is no option of %s and was ignored%s", word.c_str(),
                        command.c_str(), help.c_str());
  }
  const std::string typed = argv[optind - 1];
  const std::string word = Printable(typed);
  std::string name = typed.substr(typed.find_first_not_of('-') == std::string::npos
                                      ? typed.size()
                                      : typed.find_first_not_of('-'));
  name = name.substr(0, name.find('='));
  if (optopt != 0) {
    return StringPrintf("Warning:%s was ignored: --%s takes no value", word.c_str(),
                        Printable(name).c_str());
  }
  std::vector<std::string> names;
  std::string begun;  // the names `name` begins, which the parser found too many
  int begun_count = 0;
  for (const option* o = longopts; o->name != nullptr; ++o) {
    names.emplace_back(o->name);
    if (!name.empty() && names.back().compare(0, name.size(), name) == 0) {
      begun += StringPrintf("%s--%s%s", begun_count++ == 0 ? "" : " or ", o->name,
                            LetterOf(longopts, o->name).c_str());
    }
  }
  if (begun_count > 1) {
    return StringPrintf("Warning:%s is ambiguous and was ignored; did you mean %s?", word.c_str(),
                        begun.c_str());
  }
  const int near = NearestWord(name, names);
  if (near < 0) {
    return StringPrintf("Warning:%s is no option of %s and was ignored%s", word.c_str(),
                        command.c_str(), help.c_str());
  }
  const std::string& known = names[static_cast<size_t>(near)];
  return StringPrintf("Warning:%s is no option of %s and was ignored; did you mean --%s%s?",
                      word.c_str(), command.c_str(), known.c_str(),
                      LetterOf(longopts, known.c_str()).c_str());
}

}  // namespace

void OptionStrings::Add(const char* name, char letter, bool takes_value) {
  shortopts += letter;
  if (takes_value) shortopts += ':';
  longopts.push_back({name, takes_value ? required_argument : no_argument, nullptr, letter});
}

const option* OptionStrings::Finish() {
  longopts.push_back({nullptr, 0, nullptr, 0});
  return longopts.data();
}

int RunOptionLoop(int argc, char** argv, const char* shortopts, const option* longopts,
                  const std::function<void(int code, const char* arg)>& on_option, Lines& said,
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
          said.Add(StringPrintf("regular argument %s", optarg));
        }
        break;
      case '?':
        said.Add(StringPrintf("Unknown option %d", optopt));
        said.Add(UnknownOptionWarning(argv, shortopts, longopts));
        break;
      case ':':
        said.Add(StringPrintf("Missing option for %d", optopt));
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
