// Speed of the scrambler, the CRC and the digests on one 64 MiB buffer, with
// the plain formulations and memcpy as yardsticks. Meant for an optimised
// build (CMAKE_BUILD_TYPE=Release); prints the ratios that matter at the end,
// all taken from this one run.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/crc32_internal.h"
#include "checksum/digest.h"
#include "checksum/rc4.h"
#include "testing/run_benchmarks.h"

namespace {

// 64 << 20 is 67,108,864 bytes. That is a multiple of 8 for the fill loop in Source and a multiple
// of 512 for the per-block loop, so neither loop has a partial tail.
constexpr size_t kSize = 64 << 20;
constexpr size_t kBlock = 512;

// The buffer is built once, on the first call, and is shared by every benchmark. The fixed seed
// gives the same bytes in every run, so results can be compared from run to run.
const std::vector<uint8_t>& Source() {
  static const std::vector<uint8_t> data = [] {
    std::vector<uint8_t> v(kSize);
    std::mt19937_64 rng(42);
    // Each rng() call yields 64 bits, which are stored as 8 bytes. This needs kSize to be a
    // multiple of 8.
    for (size_t i = 0; i < kSize; i += 8) {
      uint64_t r = rng();
      std::memcpy(v.data() + i, &r, 8);
    }
    return v;
  }();
  return data;
}

// The reference: RC4 as published, key schedule at every call. The speed does
// not depend on the key, so any 16 bytes do.
constexpr uint8_t kBenchKey[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// The key schedule runs on every call, so with 512-byte blocks the 256 set-up steps are paid once
// per block. The per-block ratio is meant to measure exactly that cost.
void PlainRc4(uint8_t* buf, size_t len) {
  uint8_t s[256];
  for (int i = 0; i < 256; ++i) s[i] = static_cast<uint8_t>(i);
  uint8_t j = 0;
  for (int i = 0; i < 256; ++i) {
    // i % 16 cycles through the 16-byte key, so it goes round 16 times over the 256 schedule
    // steps.
    j = static_cast<uint8_t>(j + s[i] + kBenchKey[i % 16]);
    std::swap(s[i], s[j]);
  }
  uint8_t a = 0;
  uint8_t b = 0;
  for (size_t k = 0; k < len; ++k) {
    a = static_cast<uint8_t>(a + 1);
    b = static_cast<uint8_t>(b + s[a]);
    std::swap(s[a], s[b]);
    buf[k] ^= s[static_cast<uint8_t>(s[a] + s[b])];
  }
}

// One gTable_Crc32 look-up per byte, starting from 0 with no final inversion: the baseline that
// the CRC ratios divide by.
uint32_t PerByteCrc(const uint8_t* buf, size_t len) {
  uint32_t crc = 0;
  for (size_t i = 0; i < len; ++i) crc = (crc << 8) ^ gTable_Crc32[(crc >> 24) ^ buf[i]];
  return crc;
}

// The rate is iterations × kSize bytes. It becomes the bytes_per_second counter that RatioReporter
// collects.
void Done(benchmark::State& state) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kSize));
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<uint8_t> dst(kSize);
  for (auto _ : state) {
    std::memcpy(dst.data(), Source().data(), kSize);
    // ClobberMemory forces the copy to be treated as visible, so the compiler cannot drop the
    // repeated writes to dst.
    benchmark::ClobberMemory();
  }
  Done(state);
}

// `scramble` over a copy of the source, in place, once an iteration.
template <typename Scramble>
void InPlace(benchmark::State& state, Scramble scramble) {
  // The work is done on a copy so that Source stays unchanged for the other benchmarks. The copy
  // is scrambled again on every iteration, which does not affect the speed.
  std::vector<uint8_t> buf = Source();
  for (auto _ : state) {
    scramble(buf.data());
    benchmark::ClobberMemory();
  }
  Done(state);
}

// Each 512-byte block on its own, as sectors are scrambled.
template <typename Rc4>
void PerBlock(benchmark::State& state, Rc4 rc4) {
  InPlace(state, [rc4](uint8_t* buf) {
    // 67,108,864 / 512 gives 131,072 independent calls per iteration.
    for (size_t off = 0; off < kSize; off += kBlock) rc4(buf + off, kBlock);
  });
}

void BM_P_RC4_PerBlock(benchmark::State& state) { PerBlock(state, P_RC4); }

void BM_PlainRc4_PerBlock(benchmark::State& state) { PerBlock(state, PlainRc4); }

void BM_P_RC4_Whole(benchmark::State& state) {
  // The narrowing is lossless because kSize (67,108,864) fits in uint32_t.
  InPlace(state, [](uint8_t* buf) { P_RC4(buf, static_cast<uint32_t>(kSize)); });
}

void BM_PlainRc4_Whole(benchmark::State& state) {
  InPlace(state, [](uint8_t* buf) { PlainRc4(buf, kSize); });
}

void BM_CRC_32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(CRC_32(Source().data(), kSize));
  Done(state);
}

void BM_Crc32_PerByteLoop(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(PerByteCrc(Source().data(), kSize));
  Done(state);
}

void BM_Crc32_Slicing(benchmark::State& state) {
  // A running value of 0 starts a fresh CRC, the same as CRC_32 does.
  for (auto _ : state) benchmark::DoNotOptimize(Crc32Slicing(0, Source().data(), kSize));
  Done(state);
}

// `digest` of the whole source, once an iteration.
void DigestOfSource(benchmark::State& state, bool (*digest)(uint8_t*, const uint8_t*, uint64_t)) {
  // out holds 32 bytes, enough for either digest.
  uint8_t out[32];
  for (auto _ : state) {
    benchmark::DoNotOptimize(digest(out, Source().data(), kSize));
    benchmark::ClobberMemory();
  }
  Done(state);
}

void BM_DoHash256(benchmark::State& state) { DigestOfSource(state, DoHash256); }

void BM_DoSM3(benchmark::State& state) { DigestOfSource(state, DoSM3); }

BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P_RC4_PerBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRc4_PerBlock)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_P_RC4_Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainRc4_Whole)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRC_32)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_PerByteLoop)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Crc32_Slicing)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoHash256)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DoSM3)->Unit(benchmark::kMillisecond);

// The console report, followed by the speed ratios of this run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // Only plain iteration runs that report a byte rate are recorded. Aggregate rows and failed runs
  // are skipped, so each name maps to one measured rate.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto it = run.counters.find("bytes_per_second");
      if (run.run_type == Run::RT_Iteration && !run.error_occurred && it != run.counters.end()) {
        rate_[run.benchmark_name()] = it->second.value;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }

  // Ratios are printed only after the base class has finished, so they come after the whole table.
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nRatios (speed / speed, this run):\n");
    Ratio("P_RC4 per block / plain per block (target >= 40)", "BM_P_RC4_PerBlock",
          "BM_PlainRc4_PerBlock");
    Ratio("P_RC4 per block / memcpy (target >= 0.5)", "BM_P_RC4_PerBlock", "BM_Memcpy");
    Ratio("P_RC4 whole / plain whole (target >= 1)", "BM_P_RC4_Whole", "BM_PlainRc4_Whole");
    std::printf("  carry-less multiplication: %s\n", Crc32ClmulAvailable() ? "yes" : "no");
    Ratio("CRC_32 / per-byte loop (target >= 20 with it)", "BM_CRC_32", "BM_Crc32_PerByteLoop");
    Ratio("slicing / per-byte loop (target >= 4)", "BM_Crc32_Slicing", "BM_Crc32_PerByteLoop");
    Ratio("DoHash256 / memcpy", "BM_DoHash256", "BM_Memcpy");
    Ratio("DoSM3 / memcpy", "BM_DoSM3", "BM_Memcpy");
  }

 private:
  void Ratio(const char* what, const std::string& num, const std::string& den) {
    auto n = rate_.find(num);
    auto d = rate_.find(den);
    // A name with no rate, for example one left out by a filter, or a zero denominator skips the
    // line. With 2000 MB/s against 40 MB/s the line prints 50.00.
    if (n == rate_.end() || d == rate_.end() || d->second <= 0) return;  // filtered out
    std::printf("  %-50s %8.2f\n", what, n->second / d->second);
  }

  // Bytes per second of each benchmark, keyed by its name, filled in as the runs arrive.
  std::map<std::string, double> rate_;
};

}  // namespace

int main(int argc, char** argv) {
  RatioReporter reporter;
  return RunBenchmarks(argc, argv, reporter);
}
