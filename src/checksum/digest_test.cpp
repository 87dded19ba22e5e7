/*
 * Checks the one-shot digests against fixed answers and that refused input leaves the output as it
 * was. It also checks that feeding data in pieces of many sizes gives the one-shot digest. Other
 * cases cover how a context behaves when restarted, fed after Finish, or dropped mid-computation.
 * The Incremental table wraps each algorithm's begin, feed and end functions behind one signature,
 * so the same steps run for SHA-256 and SM3.
 */
#include "checksum/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Digest = std::array<uint8_t, 32>;
using DigestFn = bool (*)(uint8_t*, const uint8_t*, uint64_t);

// Lowercase, two digits per byte, so 32 bytes give the 64-character strings of the tables.
std::string ToHex(const Digest& d) {
  std::string s;
  char two[3];
  for (uint8_t b : d) {
    std::snprintf(two, sizeof two, "%02x", b);
    s += two;
  }
  return s;
}

// 600000 bytes, i.e. several 256 KiB pieces and a partial one.
std::vector<uint8_t> LongInput() {
  // 600000 = 2 × 262144 + 75712, so DigestWhole feeds two full pieces and a 75712-byte one.
  std::vector<uint8_t> v(600000);
  // Byte i is (i*31+7) mod 251, giving 7, 38, 69, and so on. The pattern repeats every 251 bytes,
  // which is no multiple of 64.
  for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<uint8_t>((i * 31 + 7) % 251);
  return v;
}

struct KnownAnswer {
  const char* name;
  DigestFn fn;
  std::vector<uint8_t> input;
  const char* hex;
};

// "abc": FIPS 180-4 (SHA-256) and GB/T 32905-2016 (SM3) examples. The longer
// inputs were hashed by independent tools (sha256sum, openssl dgst -sm3).
std::vector<KnownAnswer> KnownAnswers() {
  std::vector<uint8_t> abc = {'a', 'b', 'c'};
  std::vector<uint8_t> zeros(2048, 0);
  std::vector<uint8_t> long_input = LongInput();
  return {
      {"sha256 abc", DoHash256, abc,
       "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"sha256 2048 zeros", DoHash256, zeros,
       "e5a00aa9991ac8a5ee3109844d84a55583bd20572ad3ffcd42792f3c36b183ad"},
      {"sha256 600000", DoHash256, long_input,
       "eb3322e4a6c82a949e39e25e1cc761f8425eece268501985c67dd86255f45990"},
      {"sm3 abc", DoSM3, abc, "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {"sm3 2048 zeros", DoSM3, zeros,
       "c948156a33096ad39cc7496eb8b3ae9d87848bbc957bfbc687e82de669757739"},
      {"sm3 600000", DoSM3, long_input,
       "49f375541392f4f5a33dde0438151af7b7cdd4ce01d295cd95a831c94d6cda82"},
  };
}

TEST(DigestTest, KnownAnswers) {
  for (const KnownAnswer& k : KnownAnswers()) {
    Digest out{};
    EXPECT_TRUE(k.fn(out.data(), k.input.data(), k.input.size())) << k.name;
    EXPECT_EQ(ToHex(out), k.hex) << k.name;
  }
}

TEST(DigestTest, NothingToHashLeavesDestinationUntouched) {
  const uint8_t data[4] = {1, 2, 3, 4};
  for (DigestFn fn : {DoHash256, DoSM3}) {
    Digest out;
    // Any write by a refused call would change this known fill.
    out.fill(0xA5);
    // Each call is refused for one reason alone: zero length, then null data, then null output.
    EXPECT_FALSE(fn(out.data(), data, 0));
    EXPECT_FALSE(fn(out.data(), nullptr, 4));
    EXPECT_FALSE(fn(nullptr, data, 4));
    Digest expected;
    expected.fill(0xA5);
    EXPECT_EQ(out, expected);
  }
}

// One context of each algorithm; the table below reaches each algorithm's
// own functions through it.
struct Contexts {
  sha256_ctx sha256;
  sm3_ctx sm3;
};

struct Incremental {
  const char* name;
  DigestFn one_shot;
  void (*begin)(Contexts*);
  void (*feed)(Contexts*, const uint8_t*, uint64_t);
  void (*end)(Contexts*, uint8_t*);
  const DigestContext& (*state)(const Contexts&);
  const char* empty_hex;  // digest of no bytes
};

std::vector<Incremental> Algorithms() {
  return {
      {"sha256", DoHash256, [](Contexts* c) { sha256_begin(&c->sha256); },
       [](Contexts* c, const uint8_t* p, uint64_t n) { sha256_hash(p, n, &c->sha256); },
       [](Contexts* c, uint8_t* out) { sha256_end(out, &c->sha256); },
       [](const Contexts& c) -> const DigestContext& { return c.sha256.state; },
       "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"sm3", DoSM3, [](Contexts* c) { sm3_init(&c->sm3); },
       [](Contexts* c, const uint8_t* p, uint64_t n) { sm3_update(&c->sm3, p, n); },
       [](Contexts* c, uint8_t* out) { sm3_finish(&c->sm3, out); },
       [](const Contexts& c) -> const DigestContext& { return c.sm3.state; },
       "1ab21d8355cfa17f8e61194831e81a8f22bec8c728fefb747ed035eb5082aa2b"},
  };
}

TEST(DigestTest, PiecesEqualOneShot) {
  std::vector<uint8_t> data = LongInput();
  // Sizes sit around 64, the block size of both SHA-256 and SM3, and around 262144, the one-shot
  // piece size. This makes pieces split blocks at varying offsets.
  const size_t piece_sizes[] = {1, 7, 63, 64, 65, 1000, 262144, 262147};
  for (const Incremental& alg : Algorithms()) {
    Digest one_shot{};
    ASSERT_TRUE(alg.one_shot(one_shot.data(), data.data(), data.size()));
    Contexts ctx;
    alg.begin(&ctx);
    size_t done = 0;
    for (size_t k = 0; done < data.size(); ++k) {
      // Sizes cycle, and one full cycle covers 525491 bytes. The next pass gives 1, 7, 63, 64, 65
      // and 1000, leaving 73309, so 262144 is cut to 73309.
      size_t n = std::min(piece_sizes[k % std::size(piece_sizes)], data.size() - done);
      alg.feed(&ctx, data.data() + done, n);
      // A zero-length feed, at the data's end on the last pass, must neither change the digest nor
      // mark failure.
      alg.feed(&ctx, data.data() + done + n, 0);  // empty pieces change nothing
      done += n;
    }
    Digest pieces{};
    alg.end(&ctx, pieces.data());
    EXPECT_FALSE(alg.state(ctx).failed()) << alg.name;
    EXPECT_EQ(pieces, one_shot) << alg.name;
  }
}

// A finished context starts again cleanly; one used without a start writes
// nothing and reports failure instead of crashing.
TEST(DigestTest, ContextLifecycle) {
  const uint8_t abc[3] = {'a', 'b', 'c'};
  for (const Incremental& alg : Algorithms()) {
    Digest expected{};
    ASSERT_TRUE(alg.one_shot(expected.data(), abc, 3));
    Contexts ctx;
    Digest out{};
    alg.begin(&ctx);
    // With no feed between start and finish, this gives the digest of empty input, which the
    // one-shot calls refuse to compute.
    alg.end(&ctx, out.data());
    EXPECT_EQ(ToHex(out), alg.empty_hex) << alg.name;
    // Two rounds on the same context show that Finish leaves it ready for a new Start.
    for (int round = 0; round < 2; ++round) {
      alg.begin(&ctx);
      alg.feed(&ctx, abc, 3);
      alg.end(&ctx, out.data());
      EXPECT_FALSE(alg.state(ctx).failed());
      EXPECT_EQ(out, expected) << alg.name << " round " << round;
    }
    // Fed after finishing, without a new start.
    out.fill(0x5A);
    // Finish dropped the state, so this feed marks failure and the following end writes nothing.
    alg.feed(&ctx, abc, 3);
    alg.end(&ctx, out.data());
    EXPECT_TRUE(alg.state(ctx).failed()) << alg.name;
    Digest untouched;
    untouched.fill(0x5A);
    EXPECT_EQ(out, untouched) << alg.name;
    // Started and abandoned: the destructor frees the state (ASan checks).
    Contexts abandoned;
    // Never finished, so the state is still held when `abandoned` goes out of scope.
    alg.begin(&abandoned);
    alg.feed(&abandoned, abc, 3);
  }
}

}  // namespace
