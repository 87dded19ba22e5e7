#include "scan/scanner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <utility>
#include <vector>

#include "checksum/digest.h"
#include "examine/loader_stream.h"
#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/io_error.h"
#include "scan/candidate.h"

namespace {

// Reads go in pieces of this size; the window holds about two of them while
// nothing is found.
constexpr size_t kPiece = size_t{1} << 20;
// Bytes a magic needs beyond its first.
constexpr uint64_t kMagicTail = 3;

// The bytes of the input from begin() to end(), read once.
class Window {
 public:
  Window(ScanSource& source, const std::function<void(uint64_t)>& progress)
      : source_(source), progress_(progress) {}

  uint64_t begin() const { return base_; }
  uint64_t end() const { return base_ + len_; }
  bool ended() const { return ended_; }
  bool failed() const { return error_ != 0; }
  int error() const { return error_; }
  uint64_t error_offset() const { return error_offset_; }

  // [offset, end()); offset within the window.
  std::span<const uint8_t> From(uint64_t offset) const {
    return {buf_.data() + head_ + (offset - base_), static_cast<size_t>(end() - offset)};
  }

  // Reads until end() reaches `want` or the input ends.
  void Fill(uint64_t want) {
    while (end() < want && !ended_) {
      // A find is read into room made for it at once: growing the buffer
      // piece by piece would hold it twice while it is copied.
      const uint64_t need = want - end();
      if (Room() < need) MakeRoom(static_cast<size_t>(std::max<uint64_t>(need, kPiece)));
      const auto n =
          static_cast<size_t>(std::min<uint64_t>(Room(), std::max<uint64_t>(need, kPiece)));
      const ssize_t got = source_.Read(buf_.data() + head_ + len_, n);
      if (got < 0) {
        error_ = LastErrno();
        error_offset_ = end();
        ended_ = true;
      } else if (got == 0) {
        ended_ = true;
      } else {
        len_ += static_cast<size_t>(got);
      }
      if (progress_) progress_(source_.position());
    }
  }

  // Forgets the bytes before `offset`; moves the input on to it when it lies
  // beyond what is held.
  void DropBefore(uint64_t offset) {
    if (offset <= base_) return;
    if (offset >= end()) {
      if (offset > end() && !ended_ && !source_.SkipTo(offset)) {
        error_ = LastErrno();
        error_offset_ = end();
        ended_ = true;
      }
      // Short of `offset` when the input ends first.
      base_ = std::min(offset, source_.position());
      head_ = 0;
      len_ = 0;
      Shrink();
      return;
    }
    const auto n = static_cast<size_t>(offset - base_);
    head_ += n;
    len_ -= n;
    base_ = offset;
  }

  // The `size` bytes from `offset`, which the window holds, taken out of
  // it; the window keeps what follows them.
  std::vector<uint8_t> Take(uint64_t offset, uint64_t size) {
    DropBefore(offset);
    const auto n = static_cast<size_t>(size);
    std::vector<uint8_t> rest(buf_.begin() + static_cast<long>(head_ + n),
                              buf_.begin() + static_cast<long>(head_ + len_));
    std::vector<uint8_t> taken;
    taken.swap(buf_);
    if (head_ > 0) std::memmove(taken.data(), taken.data() + head_, n);
    taken.resize(n);
    buf_ = std::move(rest);
    head_ = 0;
    len_ = buf_.size();
    base_ = offset + size;
    return taken;
  }

  // Past a hole of a sparse file that begins at end(): nothing held is
  // kept. True when there was one.
  bool SkipHole() {
    if (ended_) return false;
    const uint64_t data = source_.DataFrom();
    if (data <= end()) return false;
    DropBefore(data);
    if (progress_) progress_(source_.position());
    return true;
  }

 private:
  size_t Room() const { return buf_.size() - head_ - len_; }

  // Room for `n` more bytes after the held ones.
  void MakeRoom(size_t n) {
    if (head_ + len_ + n <= buf_.size()) return;
    if (len_ + n <= buf_.size() && head_ > 0) {
      std::memmove(buf_.data(), buf_.data() + head_, len_);
      head_ = 0;
      return;
    }
    std::vector<uint8_t> bigger(std::max(len_ + n, 2 * kPiece));
    if (len_ > 0) std::memcpy(bigger.data(), buf_.data() + head_, len_);
    buf_.swap(bigger);
    head_ = 0;
  }

  // After a large find the buffer goes back to its usual size.
  void Shrink() {
    if (buf_.size() > 4 * kPiece) std::vector<uint8_t>().swap(buf_);
  }

  ScanSource& source_;
  const std::function<void(uint64_t)>& progress_;
  std::vector<uint8_t> buf_;
  size_t head_ = 0;  // of begin() in buf_
  size_t len_ = 0;
  uint64_t base_ = 0;
  bool ended_ = false;
  int error_ = 0;
  uint64_t error_offset_ = 0;
};

struct Candidate {
  uint64_t at = 0;
  CandidateKind kind = CandidateKind::kLoader;
};

// The first candidate of one sort at or after a point, remembered so that
// a candidate that is no find does not make the search go over the same
// bytes again.
struct NextHit {
  uint64_t from = 0;  // searched from here ...
  uint64_t to = 0;    // ... to here: no hit before `hit`
  std::optional<Candidate> hit;

  // True with `out` when the answer for [pos, end) is known.
  bool Known(uint64_t pos, uint64_t end, std::optional<Candidate>& out) const {
    if (from > pos) return false;
    if (hit && hit->at >= pos) {
      out = hit->at < end ? hit : std::nullopt;
      return true;
    }
    if (!hit && to >= end) {
      out.reset();
      return true;
    }
    return false;
  }
  // Where a new search from `pos` may start: past bytes known to hold none.
  uint64_t ResumeAt(uint64_t pos) const { return !hit && from <= pos ? std::max(pos, to) : pos; }
};

class Scanner {
 public:
  Scanner(ScanSource& source, const ScanCallbacks& callbacks)
      : source_(source), callbacks_(callbacks), window_(source, callbacks.on_progress) {}

  ScanOutcome Run();

 private:
  std::optional<Candidate> NextCandidate(uint64_t pos, uint64_t end);
  std::optional<Candidate> NextIdbCandidate(uint64_t pos, uint64_t end);
  std::optional<Candidate> NextLoaderCandidate(uint64_t pos, uint64_t end);
  // Judges `c`, reporting it when it is a find; where scanning goes on.
  uint64_t Judge(const Candidate& c);
  void Report(const Candidate& c, uint64_t extent);
  // A large loader image in a file, checked as it streams past `region`;
  // where scanning goes on, or nothing when it is to be held after all.
  std::optional<uint64_t> StreamLoader(const Candidate& c, uint64_t extent,
                                       std::unique_ptr<ImageSource> region);
  // A find too large to hold: reported unchecked, its bytes skipped.
  void ReportTooLarge(const Candidate& c, uint64_t extent);
  bool TailIsZero(uint64_t pos) const;
  uint32_t GetWord(uint64_t at) const { return GetLe32(window_.From(at).data()); }

  ScanSource& source_;
  const ScanCallbacks& callbacks_;
  Window window_;
  NextHit idb_;
  NextHit loader_;
  std::map<std::array<uint8_t, 32>, uint64_t> seen_;
  size_t finds_ = 0;
  // A read of a region that failed.
  int error_ = 0;
  uint64_t error_offset_ = 0;
};

std::optional<Candidate> Scanner::NextIdbCandidate(uint64_t pos, uint64_t end) {
  std::optional<Candidate> known;
  if (idb_.Known(pos, end, known)) return known;
  const uint64_t start = idb_.ResumeAt(pos);
  idb_ = NextHit{pos, end, std::nullopt};
  for (uint64_t at = (start + kScanSectorSize - 1) / kScanSectorSize * kScanSectorSize; at < end;
       at += kScanSectorSize) {
    CandidateKind kind;
    if (IdbCandidateKind(GetWord(at), kind)) {
      idb_.hit = Candidate{at, kind};
      return idb_.hit;
    }
  }
  return std::nullopt;
}

std::optional<Candidate> Scanner::NextLoaderCandidate(uint64_t pos, uint64_t end) {
  std::optional<Candidate> known;
  if (loader_.Known(pos, end, known)) return known;
  const uint64_t start = loader_.ResumeAt(pos);
  loader_ = NextHit{pos, end, std::nullopt};
  if (start >= end) return std::nullopt;
  // The magic's last bytes lie past `end`, but within the window.
  const std::span<const uint8_t> bytes = window_.From(start).first(end - start + kMagicTail);
  const size_t found = FindLoaderMagic(bytes);
  if (found + kMagicTail >= bytes.size()) return std::nullopt;
  loader_.hit = Candidate{start + found, CandidateKind::kLoader};
  return loader_.hit;
}

std::optional<Candidate> Scanner::NextCandidate(uint64_t pos, uint64_t end) {
  std::optional<Candidate> idb = NextIdbCandidate(pos, end);
  // Loader images are looked for only before the next ID block.
  std::optional<Candidate> loader = NextLoaderCandidate(pos, idb ? idb->at + 1 : end);
  if (loader) return loader;
  return idb;
}

bool Scanner::TailIsZero(uint64_t pos) const {
  if (pos >= window_.end()) return true;
  const std::span<const uint8_t> tail = window_.From(pos);
  return std::all_of(tail.begin(), tail.end(), [](uint8_t b) { return b == 0; });
}

void Scanner::Report(const Candidate& c, uint64_t extent) {
  ScanFind find;
  find.offset = c.at;
  const std::span<const uint8_t> held = window_.From(c.at);
  find.size = std::min<uint64_t>(extent, held.size());
  const std::span<const uint8_t> stored = held.first(static_cast<size_t>(find.size));
  DigestContext digest;
  digest.Start(DigestContext::Algorithm::kSha256);
  digest.Feed(stored.data(), stored.size());
  digest.Finish(find.digest.data());
  auto [it, first] = seen_.emplace(find.digest, c.at);
  if (!first) find.same_as = it->second;
  // The checks use the bytes as scratch space: a copy when the stored bytes
  // are wanted, else the window's own, taken out of it.
  std::vector<uint8_t> bytes;
  if (callbacks_.keep_stored) {
    bytes.assign(stored.begin(), stored.end());
    find.stored = stored;
  } else {
    bytes = window_.Take(c.at, find.size);
  }
  find.examination = ExamineBytes(bytes);
  finds_++;
  if (callbacks_.on_find) callbacks_.on_find(find);
}

void Scanner::ReportTooLarge(const Candidate& c, uint64_t extent) {
  window_.DropBefore(c.at + extent);
  if (window_.failed()) return;
  ScanFind find;
  find.offset = c.at;
  find.size = window_.begin() - c.at;
  find.held = false;
  find.examination.kind =
      c.kind == CandidateKind::kLoader ? ExaminedKind::kLoader : ExaminedKind::kIdBlock;
  find.examination.problems.push_back(
      StringPrintf("%llu bytes, more than scan holds to check (%llu MiB): carve it and run info",
                   static_cast<unsigned long long>(extent),
                   static_cast<unsigned long long>(kScanMaxHeld >> 20)));
  finds_++;
  if (callbacks_.on_find) callbacks_.on_find(find);
}

std::optional<uint64_t> Scanner::StreamLoader(const Candidate& c, uint64_t extent,
                                              std::unique_ptr<ImageSource> region) {
  const uint64_t size = std::min(extent, source_.size().value_or(extent) - c.at);
  StreamedLoaderImage image;
  ScanFind find;
  find.offset = c.at;
  find.size = size;
  int err = 0;
  switch (ExamineLoaderStream(std::move(region), size, image, find.examination, err)) {
    case LoaderStreamStatus::kOk:
      break;
    case LoaderStreamStatus::kMayBeInterleaved:
      // Told apart on the whole image, as info does: held after all.
      return std::nullopt;
    case LoaderStreamStatus::kReadFailed:
      error_ = err;
      error_offset_ = c.at;
      return c.at;
    case LoaderStreamStatus::kNoMemory:
      find.examination = Examination();
      find.examination.kind = ExaminedKind::kLoader;
      find.examination.problems.push_back("cannot be read: not enough memory");
      break;
    case LoaderStreamStatus::kChanged:
      find.examination = Examination();
      find.examination.kind = ExaminedKind::kLoader;
      find.examination.problems.push_back("cannot be read: the input changed while it was read");
      break;
  }
  // The digest for telling copies apart, over the bytes once more.
  DigestContext digest;
  digest.Start(DigestContext::Algorithm::kSha256);
  std::vector<uint8_t> chunk(kPiece);
  for (uint64_t at = 0; at < size && image.source;) {
    const auto n = static_cast<size_t>(std::min<uint64_t>(chunk.size(), size - at));
    const ssize_t got = ReadFullAt(*image.source, at, chunk.data(), n);
    if (got != static_cast<ssize_t>(n)) {
      error_ = got < 0 ? LastErrno() : EIO;
      error_offset_ = c.at + at;
      return c.at;
    }
    digest.Feed(chunk.data(), n);
    at += n;
  }
  digest.Finish(find.digest.data());
  auto [it, first] = seen_.emplace(find.digest, c.at);
  if (!first) find.same_as = it->second;
  if (callbacks_.keep_stored) find.stored_source = image.source.get();
  finds_++;
  if (callbacks_.on_find) callbacks_.on_find(find);
  window_.DropBefore(c.at + size);
  return c.at + size;
}

uint64_t Scanner::Judge(const Candidate& c) {
  Judgement j;
  for (;;) {
    j = JudgeCandidate(c.kind, window_.From(c.at), window_.ended());
    if (j.verdict != Judgement::Verdict::kNeedMore) break;
    window_.Fill(c.at + j.need);
    if (window_.failed()) return c.at;
  }
  if (j.verdict == Judgement::Verdict::kNotAFind) return c.at + 1;
  if (c.kind == CandidateKind::kLoader && j.extent > kScanStreamFrom) {
    if (std::unique_ptr<ImageSource> region = source_.Region(c.at)) {
      if (std::optional<uint64_t> next = StreamLoader(c, j.extent, std::move(region))) return *next;
    }
  }
  // A find cut short by the end of the input is checked as far as it goes,
  // however far it claims to reach.
  window_.Fill(c.at + std::min(j.extent, kScanMaxHeld + 1));
  if (window_.failed()) return c.at;
  if (j.extent > kScanMaxHeld && window_.end() - c.at > kScanMaxHeld) {
    ReportTooLarge(c, j.extent);
    return window_.failed() ? c.at : window_.begin();
  }
  const uint64_t size = std::min<uint64_t>(j.extent, window_.end() - c.at);
  Report(c, size);
  return c.at + size;
}

ScanOutcome Scanner::Run() {
  const bool zeros_start_nothing = ScanMagics().zeros_start_nothing;
  uint64_t pos = 0;
  while (!window_.failed() && error_ == 0) {
    window_.DropBefore(pos);
    if (window_.failed()) break;
    pos = std::max(pos, window_.begin());
    if (!window_.ended() && window_.end() < pos + kPiece) {
      if (zeros_start_nothing && TailIsZero(pos) && window_.SkipHole()) pos = window_.begin();
      window_.Fill(pos + kPiece);
      if (window_.failed()) break;
    }
    if (window_.end() < pos + kMagicTail + 1) {
      if (window_.ended()) break;
      continue;
    }
    const uint64_t end = window_.end() - kMagicTail;
    std::optional<Candidate> c = NextCandidate(pos, end);
    pos = c ? Judge(*c) : end;
  }
  ScanOutcome out;
  out.bytes = source_.position();
  out.finds = finds_;
  if (window_.failed()) {
    out.read_failed = true;
    out.error = window_.error();
    out.error_offset = window_.error_offset();
  } else if (error_ != 0) {
    out.read_failed = true;
    out.error = error_;
    out.error_offset = error_offset_;
  }
  return out;
}

}  // namespace

ScanOutcome ScanInput(ScanSource& source, const ScanCallbacks& callbacks) {
  Scanner scanner(source, callbacks);
  return scanner.Run();
}
