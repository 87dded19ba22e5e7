#include "testing/json_flatten.h"

#include <sstream>

#include "testing/files.h"
#include "testing/temp_dir.h"
#include "testing/tool_runner.h"

namespace {

// Rejects NaN and duplicate-free extensions python would otherwise accept.
constexpr char kScript[] = R"(
import json, sys
def strict(x):
    raise ValueError(x)
doc = json.load(open(sys.argv[1], encoding='utf-8'), parse_constant=strict)
def walk(prefix, v):
    if isinstance(v, dict) and v:
        for k, x in v.items(): walk(prefix + [k], x)
    elif isinstance(v, list) and v:
        for i, x in enumerate(v): walk(prefix + [str(i)], x)
    else:
        print('.'.join(prefix) + '=' + json.dumps(v))
walk([], doc)
)";

}  // namespace

std::optional<std::map<std::string, std::string>> FlattenJson(const std::string& json_text) {
  TempDir dir("ldrforge_json");
  std::string path = dir.Join("doc.json");
  if (!WriteText(path, json_text)) return std::nullopt;
  ToolResult r = RunTool({"python3", "-c", kScript, path}, "", "/usr/bin/env");
  if (r.status != 0) return std::nullopt;
  std::map<std::string, std::string> leaves;
  std::istringstream lines(r.out);
  std::string line;
  while (std::getline(lines, line)) {
    size_t eq = line.find('=');
    if (eq == std::string::npos) return std::nullopt;
    leaves[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return leaves;
}
