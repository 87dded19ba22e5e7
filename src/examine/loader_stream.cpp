#include "examine/loader_stream.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "checksum/crc32.h"
#include "checksum/digest.h"
#include "examine/loader_examination.h"
#include "fileutil/byte_order.h"
#include "fileutil/io_error.h"
#include "idb/idb_units.h"
#include "idb/new_idb.h"
#include "idb/new_idb_head.h"

namespace {

// Pieces of this size keep memory flat and cost no more than a plain read.
constexpr size_t kChunk = 256u << 10;
constexpr uint64_t kPage = kIdbBlockSize;

struct Range {
  uint64_t begin = 0;
  uint64_t end = 0;
};

// The digests of one entry, fed as its bytes stream past.
struct EntryFeed {
  size_t index = 0;  // in the examination's entries
  Range range;
  EntryScrambler scrambler{EntryScrambling::kNone};
  bool plain = true;
  DigestContext sha256;
  std::optional<DigestContext> sm3;
};

bool Blank(const uint8_t* p, size_t n) {
  return std::all_of(p, p + n, [](uint8_t b) { return b == 0; });
}

// A file of page pairs as it streams past: the CRC of its first pages but the
// last one's trailer, and whether its second pages are blank.
struct PairCrcs {
  uint32_t paged = 0;
  uint8_t paged_trailer[kLoaderCrcSize] = {};
  bool blank = true;  // every second page so far

  // `pos` and `n` are whole page pairs.
  void Take(uint64_t pos, const uint8_t* buf, size_t n, uint64_t size) {
    for (size_t at = 0; at < n && blank; at += 2 * kPage) {
      const bool last = pos + at + 2 * kPage == size;
      const size_t first = last ? kPage - kLoaderCrcSize : kPage;
      paged = CRC_32_Continue(paged, buf + at, first);
      if (last) std::memcpy(paged_trailer, buf + at + first, kLoaderCrcSize);
      blank = Blank(buf + at + kPage, kPage);
    }
  }
  // A 2K-interleaved image, as the whole-file examination tells it: every
  // second page blank, the file's own CRC `crc` failing (its trailer, in a
  // blank page, is zero) and that of its first pages holding.
  bool Interleaved(uint32_t crc) const {
    return blank && crc != 0 && paged == GetLe32(paged_trailer);
  }
};

class LoaderStreamer {
 public:
  LoaderStreamer(StreamedLoaderImage& image, int& error) : image_(image), error_(error) {}

  LoaderStreamStatus Run(Examination& out);

 private:
  uint8_t* kept() { return image_.kept.get(); }
  // Reads [begin, end) (within the file) into the kept bytes, to be found
  // unchanged as the file streams past.
  LoaderStreamStatus ReadFirst(uint64_t begin, uint64_t end);
  // The heads' first bytes, read ahead: whether a head hashes with SM3
  // decides which digests its entries need.
  LoaderStreamStatus ReadHeads(const LoaderExamination& pre, bool sm3_of_kind[3]);
  // The header, the tables, and on a size the interleaved form may have
  // its second page, which is blank in that form.
  LoaderStreamStatus ReadLayout();
  // One feed per entry inside the file, each digest started, and the
  // loader entries' secure tags kept.
  std::vector<EntryFeed> Feeds(const LoaderExamination& pre, const bool sm3_of_kind[3]);
  LoaderStreamStatus Stream(std::vector<EntryFeed>& feeds, uint32_t& crc);
  // The piece [pos, pos + n) in `buf`: compared with what was read first,
  // kept where asked, fed to the digests. False when it differs from what
  // was read first.
  bool Take(uint64_t pos, const uint8_t* buf, size_t n, std::vector<EntryFeed>& feeds,
            uint8_t* scratch);

  StreamedLoaderImage& image_;
  int& error_;
  // Of a file of page pairs whose second page is blank: whether it is
  // interleaved is told as it streams past.
  std::optional<PairCrcs> pairs_;
  std::vector<Range> read_first_;
  std::vector<Range> keep_;
};

LoaderStreamStatus LoaderStreamer::ReadFirst(uint64_t begin, uint64_t end) {
  end = std::min<uint64_t>(end, image_.size);
  if (begin >= end) return LoaderStreamStatus::kOk;
  const ssize_t got = ReadFullAt(*image_.source, begin, kept() + begin, end - begin);
  if (got < 0) {
    error_ = LastErrno();
    return LoaderStreamStatus::kReadFailed;
  }
  if (static_cast<uint64_t>(got) != end - begin) return LoaderStreamStatus::kChanged;
  read_first_.push_back({begin, end});
  return LoaderStreamStatus::kOk;
}

LoaderStreamStatus LoaderStreamer::ReadHeads(const LoaderExamination& pre, bool sm3_of_kind[3]) {
  if (pre.header.magic != kLoaderMagicLdr) return LoaderStreamStatus::kOk;
  const std::pair<ENUM_ZQBOOTENTRY, const char*> heads[] = {{BOOTENTRY_471, "UsbHead"},
                                                            {BOOTENTRY_LOADER, "FlashHead"}};
  for (const auto& head_of_kind : heads) {
    // Named copies: Clang 14 cannot capture structured bindings.
    const ENUM_ZQBOOTENTRY kind = head_of_kind.first;
    const char* const name = head_of_kind.second;
    // The head is the first entry of its kind and name, as the check finds it.
    auto e = std::find_if(
        pre.entries.begin(), pre.entries.end(),
        [kind, name](const LoaderEntryInfo& x) { return x.kind == kind && x.name == name; });
    if (e == pre.entries.end() || !e->inside) continue;
    const uint64_t n = std::min<uint32_t>(e->size, kNewIdbKeepKeyHeadSize);
    if (auto s = ReadFirst(e->offset, e->offset + n); s != LoaderStreamStatus::kOk) return s;
    std::vector<uint8_t> plain(kept() + e->offset, kept() + e->offset + n);
    ScrambleEntry(ScramblingOf(kind, pre.header.boot_rc4_off != 0), plain.data(), plain.size());
    NewIdbHead head;
    if (DecodeNewIdbHead(plain, head) && head.sm3) {
      if (kind == BOOTENTRY_471) {
        sm3_of_kind[0] = sm3_of_kind[1] = true;
      } else {
        sm3_of_kind[2] = true;
      }
    }
  }
  return LoaderStreamStatus::kOk;
}

bool LoaderStreamer::Take(uint64_t pos, const uint8_t* buf, size_t n, std::vector<EntryFeed>& feeds,
                          uint8_t* scratch) {
  const uint64_t end = pos + n;
  auto overlap = [pos, end](const Range& r) {
    return Range{std::max(r.begin, pos), std::min(r.end, end)};
  };
  bool same = true;
  for (const Range& r : read_first_) {
    const Range o = overlap(r);
    if (o.begin < o.end &&
        std::memcmp(buf + (o.begin - pos), kept() + o.begin, o.end - o.begin) != 0) {
      same = false;
    }
  }
  for (const Range& r : keep_) {
    const Range o = overlap(r);
    if (o.begin < o.end) std::memcpy(kept() + o.begin, buf + (o.begin - pos), o.end - o.begin);
  }
  for (EntryFeed& f : feeds) {
    const Range o = overlap(f.range);
    if (o.begin >= o.end) continue;
    const uint8_t* data = buf + (o.begin - pos);
    const size_t len = o.end - o.begin;
    if (!f.plain) {
      std::memcpy(scratch, data, len);
      f.scrambler.Apply(scratch, len);
      data = scratch;
    }
    f.sha256.Feed(data, len);
    if (f.sm3) f.sm3->Feed(data, len);
  }
  return same;
}

LoaderStreamStatus LoaderStreamer::Stream(std::vector<EntryFeed>& feeds, uint32_t& crc) {
  const uint64_t size = image_.size;
  const uint64_t body = size - kLoaderCrcSize;
  std::vector<uint8_t> buf(kChunk);
  std::vector<uint8_t> scratch(kChunk);
  bool same = true;
  crc = 0;
  for (uint64_t pos = 0; pos < size;) {
    const size_t n = static_cast<size_t>(std::min<uint64_t>(kChunk, size - pos));
    const ssize_t got = ReadFullAt(*image_.source, pos, buf.data(), n);
    if (got < 0) {
      error_ = LastErrno();
      return LoaderStreamStatus::kReadFailed;
    }
    if (static_cast<size_t>(got) != n) return LoaderStreamStatus::kChanged;
    const uint64_t end = pos + n;
    if (pos < body) crc = CRC_32_Continue(crc, buf.data(), std::min(end, body) - pos);
    same = Take(pos, buf.data(), n, feeds, scratch.data()) && same;
    if (pairs_ && pairs_->blank) pairs_->Take(pos, buf.data(), n, size);
    pos = end;
  }
  return same ? LoaderStreamStatus::kOk : LoaderStreamStatus::kChanged;
}

LoaderStreamStatus LoaderStreamer::ReadLayout() {
  const uint64_t size = image_.size;
  if (auto s = ReadFirst(0, kLoaderHeaderSize); s != LoaderStreamStatus::kOk) return s;
  // The interleaved form has a blank second page; it is told apart as the
  // file streams past.
  if (size % (2 * kPage) == 0) {
    if (auto s = ReadFirst(kPage, 2 * kPage); s != LoaderStreamStatus::kOk) return s;
    if (Blank(kept() + kPage, kPage)) pairs_.emplace();
  }
  if (size < kLoaderHeaderSize) return LoaderStreamStatus::kOk;
  const LoaderHeader h =
      DecodeLoaderHeader(std::span<const uint8_t, kLoaderHeaderSize>(kept(), kLoaderHeaderSize));
  for (const LoaderTable& t : LoaderTablesOf(h)) {
    const uint64_t length = t.length();
    if (auto s = ReadFirst(t.offset, t.offset + length); s != LoaderStreamStatus::kOk) return s;
  }
  return LoaderStreamStatus::kOk;
}

std::vector<EntryFeed> LoaderStreamer::Feeds(const LoaderExamination& pre,
                                             const bool sm3_of_kind[3]) {
  const bool boot_rc4_off = pre.header.boot_rc4_off != 0;
  std::vector<EntryFeed> feeds;
  feeds.reserve(pre.entries.size());
  for (size_t i = 0; i < pre.entries.size(); ++i) {
    const LoaderEntryInfo& e = pre.entries[i];
    if (!e.inside) continue;
    // A loader entry's secure tag, its first 4 bytes, sets the sign flag.
    if (e.kind == BOOTENTRY_LOADER)
      keep_.push_back({e.offset, e.offset + std::min(e.size, kSecureTagSize)});
    EntryFeed& f = feeds.emplace_back();
    f.index = i;
    f.range = {e.offset, uint64_t{e.offset} + e.size};
    const EntryScrambling scrambling = ScramblingOf(e.kind, boot_rc4_off);
    f.scrambler = EntryScrambler(scrambling);
    f.plain = scrambling == EntryScrambling::kNone;
    f.sha256.Start(DigestContext::Algorithm::kSha256);
    if (sm3_of_kind[EntryKindSlot(e.kind)]) {
      f.sm3.emplace();
      f.sm3->Start(DigestContext::Algorithm::kSm3);
    }
  }
  return feeds;
}

LoaderStreamStatus LoaderStreamer::Run(Examination& out) {
  const uint64_t size = image_.size;
  if (auto s = ReadLayout(); s != LoaderStreamStatus::kOk) return s;
  // The layout from what was read so far; digests come from the stream.
  const StreamedDigests none;
  const LoaderExamination pre = ExamineLoaderImage(image_.bytes(), &none);
  bool sm3_of_kind[3] = {};
  if (auto s = ReadHeads(pre, sm3_of_kind); s != LoaderStreamStatus::kOk) return s;

  if (size >= kLoaderCrcSize) keep_.push_back({size - kLoaderCrcSize, size});
  std::vector<EntryFeed> feeds = Feeds(pre, sm3_of_kind);

  StreamedDigests digests;
  if (size >= kLoaderCrcSize) {
    if (auto s = Stream(feeds, digests.crc); s != LoaderStreamStatus::kOk) return s;
  }
  if (pairs_ && pairs_->Interleaved(digests.crc)) return LoaderStreamStatus::kMayBeInterleaved;
  digests.sha256.resize(pre.entries.size());
  digests.sm3.resize(pre.entries.size());
  for (EntryFeed& f : feeds) {
    f.sha256.Finish(digests.sha256[f.index].data());
    if (f.sm3) f.sm3->Finish(digests.sm3[f.index].emplace().data());
  }
  out = ExamineKeptLoader(image_.bytes(), digests);
  return LoaderStreamStatus::kOk;
}

}  // namespace

LoaderStreamStatus ExamineLoaderStream(std::unique_ptr<ImageSource> source, uint64_t size,
                                       StreamedLoaderImage& image, Examination& out, int& error) {
  image.source = std::move(source);
  image.size = static_cast<uint32_t>(size);
  image.kept = SparseImageBuffer(image.size);
  if (!image.kept) return LoaderStreamStatus::kNoMemory;
  LoaderStreamer streamer(image, error);
  return streamer.Run(out);
}

std::optional<LoaderStreamStatus> ExamineLoaderFile(const std::string& path,
                                                    StreamedLoaderImage& image, Examination& out,
                                                    int& error) {
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::unique_ptr<ImageSource> source = FdImageSource(fd);
  struct stat st;
  uint8_t magic[4];
  // Offsets are 32-bit: a larger file is no loader image.
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 4 ||
      static_cast<uint64_t>(st.st_size) >= (uint64_t{1} << 32) ||
      ReadFullAt(*source, 0, magic, sizeof magic) != sizeof magic || !LooksLikeLoaderImage(magic)) {
    return std::nullopt;
  }
  posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  return ExamineLoaderStream(std::move(source), static_cast<uint64_t>(st.st_size), image, out,
                             error);
}
