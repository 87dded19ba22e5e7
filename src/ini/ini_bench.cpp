// Load and save times of generated documents of 10,000 and 100,000 keys in
// 1,000 sections. After the runs it prints how the time grows from the small
// to the large document (proportional growth is 10x) and the load rate.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <istream>
#include <map>
#include <memory>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

#include "fileutil/scratch_dir.h"
#include "ini/ini_file.h"
#include "testing/run_benchmarks.h"

namespace {

constexpr int kSections = 1000;
constexpr int kSmall = 10000;
constexpr int kLarge = 100000;

// A configuration-like text: a comment and a header per section, then its
// share of the keys with path-like values, a few with inline comments.
std::string MakeText(int keys) {
  std::string text;
  const int per_section = keys / kSections;
  char line[128];
  for (int s = 0; s < kSections; ++s) {
    std::snprintf(line, sizeof line, "# settings group %d\n[SECTION_%04d]\n", s, s);
    text += line;
    for (int k = 0; k < per_section; ++k) {
      if (k % 10 == 9) {
        std::snprintf(line, sizeof line, "Key_%03d = %d   # tuned by hand\n", k, k * 7);
      } else {
        std::snprintf(line, sizeof line, "Key_%03d=bin/part_%04d_%03d.bin\n", k, s, k);
      }
      text += line;
    }
  }
  return text;
}

const std::string& Text(int keys) {
  static std::map<int, std::string> texts;
  auto it = texts.find(keys);
  if (it == texts.end()) it = texts.emplace(keys, MakeText(keys)).first;
  return it->second;
}

// The machine is shared: every figure is taken five times, and the summary
// uses the fastest of the five, the one least disturbed by other work.
void Settings(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)
      ->Repetitions(5)
      ->DisplayAggregatesOnly(true)
      ->ComputeStatistics("min", [](const std::vector<double>& v) {
        return *std::min_element(v.begin(), v.end());
      });
}

// Bytes read or written per iteration: a rate column, and a plain counter
// that the summary divides by the fastest time.
void SetBytes(benchmark::State& state, int64_t bytes) {
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["bytes"] = static_cast<double>(bytes);
}

// Reads straight from the text, so no copy of it is timed.
class MemoryBuf : public std::streambuf {
 public:
  explicit MemoryBuf(const std::string& text) {
    char* begin = const_cast<char*>(text.data());
    setg(begin, begin, begin + text.size());
  }
};

// Loading into a new document; tearing it down is not part of the figure.
void BM_LoadStream(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto doc = std::make_unique<cm::cmIniFileA>();
    MemoryBuf buf(text);
    std::istream in(&buf);
    doc->Load(in, false);
    benchmark::DoNotOptimize(doc->GetSections().size());
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  SetBytes(state, static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadStream)->Arg(kSmall)->Arg(kLarge)->Apply(Settings);

void BM_LoadFile(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  ScratchDir dir;
  if (!dir.Create()) {
    state.SkipWithError("no temporary directory");
    return;
  }
  const std::string path = dir.path() + "/bench.ini";
  {
    std::ofstream out(path, std::ios::binary);
    out << text;
  }
  for (auto _ : state) {
    auto doc = std::make_unique<cm::cmIniFileA>();
    if (!doc->Load(path, false)) state.SkipWithError("load failed");
    benchmark::DoNotOptimize(doc->GetSections().size());
    state.PauseTiming();
    doc.reset();
    state.ResumeTiming();
  }
  SetBytes(state, static_cast<int64_t>(text.size()));
}
BENCHMARK(BM_LoadFile)->Arg(kLarge)->Apply(Settings);

// Collects written bytes in one string that keeps its capacity, so the
// figure is the writer's and not that of a growing buffer's page faults.
class StringSink : public std::streambuf {
 public:
  std::string text;

 protected:
  std::streamsize xsputn(const char* s, std::streamsize n) override {
    text.append(s, static_cast<size_t>(n));
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) text += traits_type::to_char_type(c);
    return traits_type::not_eof(c);
  }
};

template <bool kByOrder>
void BM_Save(benchmark::State& state) {
  const std::string& text = Text(static_cast<int>(state.range(0)));
  cm::cmIniFileA doc;
  std::istringstream in(text);
  doc.Load(in, false);
  StringSink sink;
  sink.text.reserve(text.size());
  std::ostream out(&sink);
  for (auto _ : state) {
    sink.text.clear();
    if (kByOrder) {
      doc.SaveByOrder(out);
    } else {
      doc.Save(out);
    }
    benchmark::DoNotOptimize(sink.text.data());
  }
  SetBytes(state, static_cast<int64_t>(sink.text.size()));
}
BENCHMARK_TEMPLATE(BM_Save, false)->Arg(kSmall)->Arg(kLarge)->Apply(Settings);
BENCHMARK_TEMPLATE(BM_Save, true)->Arg(kSmall)->Arg(kLarge)->Apply(Settings);

// Keeps the fastest time per iteration and the byte count of every
// benchmark for the closing summary.
class SummaryReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.error_occurred || run.iterations == 0 || run.aggregate_name != "min") continue;
      Figures& f = figures_[run.run_name.function_name + "/" + run.run_name.args];
      f.seconds = run.real_accumulated_time / static_cast<double>(run.iterations);
      auto bytes = run.counters.find("bytes");
      if (bytes != run.counters.end()) f.bytes = bytes->second.value;
    }
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nFastest of five runs each (MB = 10^6 bytes):\n");
    PrintRatio("load (stream)", "BM_LoadStream");
    PrintRatio("save", "BM_Save<false>");
    PrintRatio("save by order", "BM_Save<true>");
    PrintRate("load (stream)", "BM_LoadStream");
    PrintRate("load (file)", "BM_LoadFile");
    PrintRate("save", "BM_Save<false>");
    PrintRate("save by order", "BM_Save<true>");
    std::printf(
        "targets: loading 100,000 keys at most 15x the time of 10,000, "
        "and at least 50 MB/s\n");
  }

 private:
  struct Figures {
    double seconds = 0;
    double bytes = 0;
  };

  const Figures* Find(const std::string& family, int keys) const {
    auto it = figures_.find(family + "/" + std::to_string(keys));
    return it == figures_.end() || it->second.seconds <= 0 ? nullptr : &it->second;
  }

  void PrintRatio(const char* what, const std::string& family) const {
    const Figures* small = Find(family, kSmall);
    const Figures* large = Find(family, kLarge);
    if (small == nullptr || large == nullptr) return;
    std::printf("%-14s 100,000 keys take %5.1fx the time of 10,000\n", what,
                large->seconds / small->seconds);
  }

  void PrintRate(const char* what, const std::string& family) const {
    const Figures* large = Find(family, kLarge);
    if (large == nullptr) return;
    std::printf("%-14s 100,000 keys: %7.1f MB/s (%.1f MB in %.2f ms)\n", what,
                large->bytes / large->seconds / 1e6, large->bytes / 1e6, large->seconds * 1e3);
  }

  std::map<std::string, Figures> figures_;
};

}  // namespace

int main(int argc, char** argv) {
  SummaryReporter reporter;
  return RunBenchmarks(argc, argv, reporter);
}
