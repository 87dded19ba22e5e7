// Benchmark support: the main of a benchmark program whose console report
// ends with figures of its own (ratios, rates, targets).
#ifndef LDRFORGE_TESTING_RUN_BENCHMARKS_H_
#define LDRFORGE_TESTING_RUN_BENCHMARKS_H_

#include <benchmark/benchmark.h>

// Runs the benchmarks the command line selects, reported by `reporter`,
// which prints its own figures in Finalize(). 1 for an argument the library
// does not know, else 0.
inline int RunBenchmarks(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}

#endif  // LDRFORGE_TESTING_RUN_BENCHMARKS_H_
