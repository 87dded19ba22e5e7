#include "checksum/rc4.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "checksum/rc4_internal.h"
#include "testing/bytes.h"

namespace {

std::vector<uint8_t> Hex(const std::string& hex) {
  std::vector<uint8_t> v;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    v.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  }
  return v;
}

// RFC 6229 keystream test vectors: 16 bytes at the given offset.
TEST(Rc4Test, PublishedKeystreamVectors) {
  struct Vector {
    const char* key;
    size_t offset;
    const char* stream;
  };
  const Vector vectors[] = {
      {"0102030405", 0, "b2396305f03dc027ccc3524a0a1118a8"},
      {"0102030405", 16, "6982944f18fc82d589c403a47a0d0919"},
      {"0102030405", 240, "28cb1132c96ce286421dcaadb8b69eae"},
      {"0102030405", 256, "1cfcf62b03eddb641d77dfcf7f8d8c93"},
      {"0102030405060708090a0b0c0d0e0f10", 0, "9ac7cc9a609d1ef7b2932899cde41b97"},
      {"0102030405060708090a0b0c0d0e0f10", 16, "5248c4959014126a6e8a84f11d1a9e1c"},
      {"0102030405060708090a0b0c0d0e0f10", 240, "065902e4b620f6cc36c8589f66432f2b"},
      {"0102030405060708090a0b0c0d0e0f10", 256, "d39d566bc6bce3010768151549f3873f"},
  };
  for (const Vector& v : vectors) {
    std::vector<uint8_t> key = Hex(v.key);
    std::vector<uint8_t> buf(v.offset + 16, 0);
    Rc4Plain(key.data(), key.size(), buf.data(), buf.size());
    std::vector<uint8_t> got(buf.begin() + static_cast<ptrdiff_t>(v.offset), buf.end());
    EXPECT_EQ(got, Hex(v.stream)) << v.key << " at " << v.offset;
  }
}

TEST(PRc4Test, EmptyCallAndRoundTrip) {
  std::vector<uint8_t> data = RandomBytes(100000, 2);
  std::vector<uint8_t> buf = data;
  P_RC4(buf.data(), 0);
  EXPECT_EQ(buf, data);
  for (uint32_t len : {1u, 16u, 512u, 4099u, 100000u}) {
    P_RC4(buf.data(), len);
    EXPECT_NE(buf, data) << len;
    P_RC4(buf.data(), len);
    EXPECT_EQ(buf, data) << len;
  }
}

// Every call restarts the keystream: two 512-byte calls apply the same 512
// keystream bytes twice, one 1024-byte call runs on.
TEST(PRc4Test, KeystreamRestartsAtEveryCall) {
  std::vector<uint8_t> data = RandomBytes(1024, 3);
  std::vector<uint8_t> whole = data;
  P_RC4(whole.data(), 1024);
  std::vector<uint8_t> halves = data;
  P_RC4(halves.data(), 512);
  P_RC4(halves.data() + 512, 512);
  EXPECT_TRUE(std::equal(whole.begin(), whole.begin() + 512, halves.begin()));
  for (size_t i = 512; i < 1024; i += 16) {
    EXPECT_FALSE(std::equal(whole.begin() + static_cast<ptrdiff_t>(i),
                            whole.begin() + static_cast<ptrdiff_t>(i + 16),
                            halves.begin() + static_cast<ptrdiff_t>(i)))
        << i;
  }
}

TEST(PRc4Test, EqualsPlainAlgorithmForEveryLength) {
  std::vector<uint8_t> data = RandomBytes(5000 + 64, 4);
  std::vector<uint8_t> fast(data.size());
  std::vector<uint8_t> plain(data.size());
  for (uint32_t len = 0; len <= 5000; ++len) {
    // Odd offsets too: callers hand in any address.
    size_t offset = len % 37;
    fast = data;
    plain = data;
    P_RC4(fast.data() + offset, len);
    P_RC4Plain(plain.data() + offset, len);
    ASSERT_EQ(fast, plain) << len;
  }
}

// Long calls use a keystream grown on demand up to a cap and generate the
// rest on the fly: every border, reached growing and shrinking, must agree
// with the plain algorithm.
TEST(PRc4Test, EqualsPlainAlgorithmAcrossCacheBorders) {
  const size_t fixed = kRc4FixedKeystream;
  const size_t cap = kRc4KeystreamCap;
  const size_t lengths[] = {fixed - 1, fixed,   fixed + 1, 2 * fixed + 3, 300000, 2 * fixed,
                            cap - 1,   cap + 1, cap,       cap + 77777,   1000,   fixed + 5};
  std::vector<uint8_t> data = RandomBytes(cap + 77777, 6);
  for (size_t len : lengths) {
    std::vector<uint8_t> fast(data.begin(), data.begin() + static_cast<ptrdiff_t>(len));
    std::vector<uint8_t> plain = fast;
    P_RC4(fast.data(), static_cast<uint32_t>(len));
    P_RC4Plain(plain.data(), static_cast<uint32_t>(len));
    ASSERT_EQ(fast, plain) << len;
  }
}

// Pieces of every size, landing on and across the end of the precomputed
// prefix, give the bytes of one call over the whole; Restart begins anew.
TEST(Rc4StreamTest, PiecesEqualOneCallOverTheWhole) {
  const size_t total = 3 * kRc4FixedKeystream + 1234;
  const std::vector<uint8_t> data = RandomBytes(total, 9);
  std::vector<uint8_t> whole = data;
  P_RC4Plain(whole.data(), static_cast<uint32_t>(total));
  const std::vector<std::vector<size_t>> splits = {
      {total},
      {0, kRc4FixedKeystream, 0, total - kRc4FixedKeystream},
      {kRc4FixedKeystream - 1, 2, total - kRc4FixedKeystream - 1},
      {1, 511, 512, 4096, 65536, total - 70656},
  };
  for (const std::vector<size_t>& split : splits) {
    std::vector<uint8_t> buf = data;
    Rc4Stream stream;
    size_t at = 0;
    for (size_t n : split) {
      stream.Xor(buf.data() + at, n);
      at += n;
    }
    ASSERT_EQ(at, total);
    EXPECT_EQ(buf, whole) << split.size() << " pieces";
  }
  // Restart after a stretch of the generator begins at the first byte again.
  std::vector<uint8_t> buf = data;
  Rc4Stream stream;
  stream.Xor(buf.data(), kRc4FixedKeystream + 100);
  stream.Restart();
  buf = data;
  stream.Xor(buf.data(), total);
  EXPECT_EQ(buf, whole);
}

// Threads that grow and read the shared keystream at the same time.
TEST(PRc4Test, ConcurrentCallsAgree) {
  const size_t lengths[] = {512, kRc4FixedKeystream + 1, 300000, 1 << 20, 3 << 20};
  std::vector<uint8_t> data = RandomBytes(3 << 20, 8);
  std::vector<std::vector<uint8_t>> expected;
  for (size_t len : lengths) {
    expected.emplace_back(data.begin(), data.begin() + static_cast<ptrdiff_t>(len));
    P_RC4Plain(expected.back().data(), static_cast<uint32_t>(len));
  }
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  threads.reserve(8);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (size_t n = 0; n < std::size(lengths); ++n) {
        size_t k = (n + static_cast<size_t>(t)) % std::size(lengths);
        std::vector<uint8_t> buf(data.begin(), data.begin() + static_cast<ptrdiff_t>(lengths[k]));
        P_RC4(buf.data(), static_cast<uint32_t>(buf.size()));
        if (buf != expected[k]) ++mismatches;
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
