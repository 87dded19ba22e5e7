// `ldrforge unpack`: writes every entry of a loader image to a file of its own.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "app/command_shape.h"
#include "app/commands.h"
#include "app/image_failure.h"
#include "app/option_loop.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "fileutil/scratch_dir.h"
#include "fileutil/signal_cleanup.h"
#include "fileutil/statuses.h"
#include "loader/image_stream.h"
#include "loader/loader_format.h"
#include "loader/zq_boot.h"

namespace {

struct Kind {
  ENUM_ZQBOOTENTRY kind;
  const char* text;
  uint8_t count;
};

// The kinds of `boot` in image order, each with its entry count.
std::array<Kind, 3> KindsOf(const CZQBoot& boot) {
  std::array<Kind, 3> kinds{};
  for (size_t k = 0; k < kinds.size(); ++k) {
    kinds[k] = {kEntryKinds[k], EntryKindText(kEntryKinds[k]), boot.GetEntryCount(kEntryKinds[k])};
  }
  return kinds;
}

// Why entries are staged: a run that fails (a bad CRC found at the end of
// the stream, a full disk, a signal) must leave the output directory as it
// was. Every entry is written to a private directory beside the outputs while
// the image streams; only once the stream has accepted the image are they
// renamed into place, all of them or, should a rename fail, none.
class Staging {
 public:
  // Makes the directory inside `dir` (ending in '/'). False with errno.
  bool Create(const std::string& dir) { return scratch_.CreateAt(dir + ".ldrforge-unpack."); }
  // A path inside it, removed with it.
  std::string File(const std::string& name) const { return scratch_.path() + "/" + name; }
  // Leaves the directory and its files where they are.
  void Keep() { scratch_.Release(); }
  // Removes it now; false, with errno, when it is still there.
  bool Remove() { return scratch_.Remove(); }
  const std::string& path() const { return scratch_.path(); }

 private:
  ScratchDir scratch_;
};

// One entry on its way to its file.
struct Extraction {
  const Kind* kind = nullptr;
  std::string name;
  std::string path;    // in the output directory
  std::string staged;  // in the staging directory
  OutputPlan plan;     // how `path` is written
  uint64_t offset = 0;
  uint32_t size = 0;
  uint32_t written = 0;
  bool shared = false;  // its bytes are another entry's too: not changed in place
  int fd = -1;
  EntryScrambler scrambler{EntryScrambling::kNone};
};

// Writes each entry's bytes, descrambled, to its staged file as the image
// streams by. The first failure is kept; the entries are then left alone.
class EntryWriter {
 public:
  explicit EntryWriter(std::vector<Extraction>& entries) : entries_(entries) {
    for (size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].size != 0) by_offset_.push_back(i);
    }
    std::stable_sort(by_offset_.begin(), by_offset_.end(),
                     [&](size_t a, size_t b) { return entries_[a].offset < entries_[b].offset; });
    for (size_t a = 0; a < by_offset_.size(); ++a) {
      Extraction& e = entries_[by_offset_[a]];
      for (size_t b = a + 1; b < by_offset_.size(); ++b) {
        Extraction& f = entries_[by_offset_[b]];
        if (f.offset >= e.offset + e.size) break;
        e.shared = f.shared = true;
      }
    }
  }
  ~EntryWriter() {
    for (Extraction& e : entries_) CloseFd(e);
  }
  EntryWriter(const EntryWriter&) = delete;
  EntryWriter& operator=(const EntryWriter&) = delete;

  // Creates every staged file; the empty ones are then complete.
  bool Begin() {
    for (size_t i = 0; i < entries_.size(); ++i) {
      Extraction& e = entries_[i];
      e.fd = open(e.staged.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (e.fd < 0) return Failed(i);
      if (e.size == 0 && !CloseFd(e)) return Failed(i);
    }
    return true;
  }

  // Writes the part of `e` that the piece at `pos` holds, descrambled.
  bool WritePart(Extraction& e, uint64_t pos, std::span<uint8_t> bytes) {
    const std::span<uint8_t> part = PieceWithin(bytes, pos, e.offset, e.offset + e.size);
    if (part.empty()) return true;
    uint8_t* at = part.data();
    const size_t n = part.size();
    if (e.shared) {
      if (scratch_.size() < n) scratch_.resize(n);
      at = static_cast<uint8_t*>(std::memcpy(scratch_.data(), at, n));
    }
    e.scrambler.Apply(at, n);
    if (!WriteAll(e.fd, at, n)) return false;
    e.written += static_cast<uint32_t>(n);
    return true;
  }

  bool Take(uint64_t pos, std::span<uint8_t> bytes) {
    const uint64_t end = pos + bytes.size();
    while (next_ < by_offset_.size() && entries_[by_offset_[next_]].offset < end) {
      active_.push_back(by_offset_[next_++]);
    }
    for (size_t k = 0; k < active_.size();) {
      const size_t i = active_[k];
      Extraction& e = entries_[i];
      if (!WritePart(e, pos, bytes)) return Failed(i);
      if (e.written == e.size) {
        if (!CloseFd(e)) return Failed(i);
        active_.erase(active_.begin() + static_cast<long>(k));
      } else {
        ++k;
      }
    }
    return true;
  }

  // The entry whose write failed first and its errno; -1 while none did.
  long failed() const { return failed_; }
  int error() const { return error_; }

 private:
  static bool CloseFd(Extraction& e) {
    if (e.fd < 0) return true;
    int fd = e.fd;
    e.fd = -1;
    return close(fd) == 0;
  }
  bool Failed(size_t i) {
    if (failed_ < 0) {
      failed_ = static_cast<long>(i);
      error_ = LastErrno();
    }
    return false;
  }

  std::vector<Extraction>& entries_;
  std::vector<size_t> by_offset_;
  size_t next_ = 0;
  std::vector<size_t> active_;
  std::vector<uint8_t> scratch_;  // for entries that share bytes
  long failed_ = -1;
  int error_ = 0;
};

// Copies the file at `from` to `to`, by the rule of every output. 0 or the
// errno of the failure.
int CopyToOutput(const std::string& from, const std::string& to) {
  File in;
  OutputFile out;
  if (!in.Open(from, "rb") || !out.Open(to)) return LastErrno();
  std::vector<uint8_t> buf(size_t{1} << 16);
  while (size_t n = in.Read(buf.data(), buf.size())) {
    if (!out.file().Write(buf.data(), n)) return LastErrno();
  }
  if (in.Error()) return EIO;
  return out.Commit() ? 0 : LastErrno();
}

// Copies what is left of descriptor `in` to descriptor `out`. 0 or an errno.
int CopyFd(int in, int out) {
  std::vector<uint8_t> buf(size_t{1} << 16);
  for (;;) {
    ssize_t n = read(in, buf.data(), buf.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return LastErrno();
    if (n == 0) return 0;
    if (!WriteAll(out, buf.data(), static_cast<size_t>(n))) return LastErrno();
  }
}

// A copy of the regular file `st` describes, at `to` (a new name), with its
// mode and, where allowed, its owner. 0 or an errno.
int CopyAside(const std::string& from, const struct stat& st, const std::string& to) {
  int fd = open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return LastErrno();
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  int err = in < 0 ? LastErrno() : CopyFd(in, fd);
  if (in >= 0) close(in);
  if (err == 0 && fchown(fd, st.st_uid, st.st_gid) != 0) {
    // Not allowed: the copy is the caller's.
  }
  if (err == 0 && fchmod(fd, st.st_mode & 07777) != 0) err = LastErrno();
  if (close(fd) != 0 && err == 0) err = LastErrno();
  if (err != 0) unlink(to.c_str());
  return err;
}

// The previous file at an entry's place, kept until every entry is in
// place: a second name of it in the staging directory, or a copy where no
// link can be made (no free inode, a file system without hard links,
// protected_hardlinks with another user's file).
struct Kept {
  const Extraction* entry = nullptr;
  std::string backup;  // empty: there was no file
};

// Keeps the previous file of every entry renamed over. The entry whose file
// could not be kept and the errno, or -1.
std::pair<long, int> KeepPrevious(const std::vector<Extraction>& entries, const Staging& staging,
                                  std::vector<Kept>& kept) {
  for (size_t i = 0; i < entries.size(); ++i) {
    const Extraction& e = entries[i];
    Kept k{&e, {}};
    if (e.plan.way == OutputWay::kReplace && e.plan.exists) {
      k.backup = staging.File("old." + std::to_string(i));
      if (link(e.plan.target.c_str(), k.backup.c_str()) != 0) {
        if (int err = CopyAside(e.plan.target, e.plan.st, k.backup); err != 0) {
          return {static_cast<long>(i), err};
        }
      }
    }
    kept.push_back(std::move(k));
  }
  return {-1, 0};
}

// Puts an entry's staged file in place: renamed over the file it replaces,
// with that file's mode and owner, or copied where no rename can take it (a
// device, a FIFO, another file system). 0 or an errno.
int PutInPlace(const Extraction& e) {
  if (e.plan.way == OutputWay::kReplace) {
    if (e.plan.exists) {
      const struct stat& st = e.plan.st;
      if (chown(e.staged.c_str(), st.st_uid, st.st_gid) != 0) {
        // Not allowed: the file is the caller's, as a new one would be.
      }
      if (chmod(e.staged.c_str(), st.st_mode & 07777) != 0) return LastErrno();
    }
    if (rename(e.staged.c_str(), e.plan.target.c_str()) == 0) return 0;
    if (errno != EXDEV) return LastErrno();
  }
  return CopyToOutput(e.staged, e.path);
}

// Undoes the renames of `kept` in reverse: each previous file back, a new
// file removed. The paths whose previous file could not be put back, each
// with where it is kept.
std::vector<std::pair<std::string, std::string>> PutBack(const std::vector<Kept>& kept) {
  std::vector<std::pair<std::string, std::string>> lost;
  for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
    const Extraction& e = *it->entry;
    if (e.plan.way != OutputWay::kReplace) continue;  // written through, nothing to undo
    const std::string& target = e.plan.target;
    if (it->backup.empty()) {
      unlink(target.c_str());
    } else if (rename(it->backup.c_str(), target.c_str()) != 0 &&
               CopyToOutput(it->backup, target) != 0) {
      lost.emplace_back(target, it->backup);
    }
  }
  return lost;
}

// Puts every staged file in place, in table order, so that of two entries
// with one name the later wins. The previous files are kept first, all of
// them, so that a failed rename puts back what was there; a file that
// cannot be kept fails the run before anything is renamed. The entry that
// failed and its errno, or -1; `lost` names the previous files that could
// not be put back (left in the staging directory).
std::pair<long, int> CommitEntries(std::vector<Extraction>& entries, Staging& staging,
                                   std::vector<std::pair<std::string, std::string>>* lost) {
  DeferTerminatingSignals defer;  // a signal now would leave half the outputs
  std::vector<Kept> kept;
  if (auto failed = KeepPrevious(entries, staging, kept); failed.first >= 0) return failed;
  for (size_t i = 0; i < entries.size(); ++i) {
    if (int err = PutInPlace(entries[i]); err != 0) {
      kept.resize(i);
      *lost = PutBack(kept);
      return {static_cast<long>(i), err};
    }
  }
  return {-1, 0};
}

// Prints the progress lines of the entries up to `last` (all for -1).
void PrintExtracting(const std::vector<Extraction>& entries, long last) {
  for (size_t i = 0; i < entries.size(); ++i) {
    PrintLine("extracting entry=%s,file=%s.bin", entries[i].kind->text,
              Printable(entries[i].name).c_str());
    if (static_cast<long>(i) == last) break;
  }
}

// Prints why a StreamedImage refused the image: the status, or kUnpackOk.
int ImageFailure(const StreamedImage& image, const std::string& input) {
  return ReportImageFailure(image, input, {kUnpackOk, kUnpackOpenFailed, kUnpackBadImage});
}

// Calls `fn(kind, index, name)` for every entry of `boot` in file order;
// stops at the first nonzero result and returns it.
template <typename Fn>
int ForEachEntry(const CZQBoot& boot, Fn fn) {
  const std::array<Kind, 3> kinds = KindsOf(boot);
  for (const Kind& k : kinds) {
    for (uint32_t i = 0; i < k.count; ++i) {
      uint32_t entry_size = 0;
      uint32_t delay = 0;
      char name[kEntryNameChars];
      auto index = static_cast<uint8_t>(i);
      if (!boot.GetEntryProperty(k.kind, index, entry_size, delay, name)) continue;
      if (int status = fn(k, index, name); status != kUnpackOk) return status;
    }
  }
  return kUnpackOk;
}

struct UnpackOptions {
  std::string input;
  std::string out_dir;
};

const EchoedOption<UnpackOptions> kUnpackOptions[] = {
    {"in", 'i', OptionKind::kValue, "input loader is ",
     [](auto& o, auto v, auto&) { o.input = v; }},
    {"out", 'o', OptionKind::kValue, "output directory is ",
     [](auto& o, auto v, auto&) { o.out_dir = v; }},
};

// "-i" and "-o", each echoed as it is taken.
ParsedOptions<UnpackOptions> ParseUnpackOptions(int argc, char** argv) {
  return ParseEchoedOptions<UnpackOptions>(argc, argv, kUnpackOptions);
}

// The input and the output directory exist.
Refusal CheckUnpackOptions(const UnpackOptions& o) {
  if (!exist_file(o.input)) {
    return RefuseWith(kUnpackNoInput, StringPrintf("loader is not existed!(%s)", o.input.c_str()));
  }
  // Slashes first, so that "out\" is tested as the directory it names.
  if (!exist_dir(Slashes(o.out_dir))) {
    return RefuseWith(kUnpackNoOutputDir,
                      StringPrintf("OutputDir is not existed!(%s)", o.out_dir.c_str()));
  }
  return {};
}

// The directory the entry files go to, as the user named it: with slashes,
// ending in one. REQUIRES: the options passed CheckUnpackOptions.
std::string EntryDir(const UnpackOptions& o) {
  std::string dir = Slashes(o.out_dir);
  if (dir.back() != '/') dir += '/';
  return dir;
}

// A name is a file name inside the chosen directory, never a path; and
// entry files are new files, so only one with the image's own name and inode
// would lose the user's input.
// The line telling why goes to `why`.
int CheckEntryNames(const CZQBoot& boot, const std::string& dir, const struct stat* input_st,
                    std::string* why) {
  return ForEachEntry(boot, [&](const Kind&, uint8_t, const char* name) {
    if (!EntryNameIsFileName(name)) {
      *why = "Error:Invalid entry name " + Printable(name);
      return kUnpackBadEntryName;
    }
    std::string path = dir + name + ".bin";
    struct stat st;
    if (input_st != nullptr && stat(path.c_str(), &st) == 0 && SameFile(st, *input_st)) {
      *why = OutputIsInputLine(Printable(path));
      return kUnpackSaveFailed;
    }
    return kUnpackOk;
  });
}

// True when `target`, a file an entry's name leads to through links, lies
// in the directory `dir` (or below it): names come from the image, and
// untrusted input never writes outside the directory the user named.
bool StaysWithin(const std::string& target, const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::path base = fs::weakly_canonical(fs::absolute(dir, ec), ec);
  if (ec) return false;
  // "dir/" keeps an empty last part.
  if (base.filename().empty()) base = base.parent_path();
  fs::path at = fs::weakly_canonical(fs::absolute(target, ec).parent_path(), ec);
  if (ec) return false;
  return std::mismatch(base.begin(), base.end(), at.begin(), at.end()).first == base.end();
}

// The entries of the image in table order.
std::vector<Extraction> PlanEntries(const StreamedImage& image, const std::string& dir,
                                    const std::array<Kind, 3>& kinds) {
  const CZQBoot& boot = *image.boot();
  std::vector<Extraction> entries;
  for (const Kind* k = kinds.data(); k != kinds.data() + kinds.size(); ++k) {
    for (uint32_t i = 0; i < k->count; ++i) {
      auto index = static_cast<uint8_t>(i);
      uint32_t size = 0;
      uint32_t delay = 0;
      char name[kEntryNameChars];
      std::span<const uint8_t> stored;
      if (!boot.GetEntryProperty(k->kind, index, size, delay, name) ||
          !boot.GetEntryView(k->kind, index, stored)) {
        continue;
      }
      Extraction e;
      e.kind = k;
      e.name = name;
      e.path = dir + name + ".bin";
      e.offset = image.OffsetOf(stored);
      e.size = size;
      e.scrambler = EntryScrambler(ScramblingOf(k->kind, boot.GetBootRc4Off()));
      entries.push_back(std::move(e));
    }
  }
  return entries;
}

// Writes every entry to its staged file as the image streams by, then puts
// them all in place. The status, its lines printed.
int WriteEntries(StreamedImage& image, std::vector<Extraction>& entries, Staging& staging,
                 const std::string& input) {
  for (size_t i = 0; i < entries.size(); ++i) entries[i].staged = staging.File(std::to_string(i));
  EntryWriter writer(entries);
  bool writing = writer.Begin();
  image.Stream(
      [&](uint64_t pos, std::span<uint8_t> bytes) { return writing && writer.Take(pos, bytes); });
  if (image.status() != ImageFileStatus::kOk) return ImageFailure(image, input);
  if (writer.failed() >= 0) {
    PrintExtracting(entries, writer.failed());
    PrintLine("Error:Failed to save %s,err=%d",
              Printable(entries[static_cast<size_t>(writer.failed())].path).c_str(),
              writer.error());
    return kUnpackSaveFailed;
  }
  PrintExtracting(entries, -1);
  std::vector<std::pair<std::string, std::string>> lost;
  if (auto [entry, err] = CommitEntries(entries, staging, &lost); entry >= 0) {
    PrintLine("Error:Failed to save %s,err=%d",
              Printable(entries[static_cast<size_t>(entry)].path).c_str(), err);
    // What could not be put back stays where it is kept, and is named.
    if (!lost.empty()) staging.Keep();
    for (const auto& [path, kept] : lost) {
      PrintLine("Error:Failed to restore %s, its previous content is %s", Printable(path).c_str(),
                Printable(kept).c_str());
    }
    return kUnpackSaveFailed;
  }
  return kUnpackOk;
}

// How each entry's file is written, by what is at its path. Something no
// entry can be written to (a directory, the standard output, a link out of
// the directory) fails the run before anything is written: the entry and
// the line telling why, or -1.
std::pair<long, std::string> PlanEntryOutputs(std::vector<Extraction>& entries,
                                              const std::string& dir) {
  for (size_t i = 0; i < entries.size(); ++i) {
    Extraction& e = entries[i];
    std::string line;
    // Replacing a file the user may not write would be a surprise.
    if (!PlanOutput(e.path, &e.plan) ||
        (e.plan.exists && access(e.plan.target.c_str(), W_OK) != 0)) {
      line = StringPrintf("Error:Failed to save %s,err=%d", Printable(e.path).c_str(), LastErrno());
    } else if (e.plan.way == OutputWay::kStandardOutput) {
      line = StandardOutputLine(Printable(e.path));
    } else if (!StaysWithin(e.plan.target, dir)) {
      line = "Error:" + Printable(e.path) + " leads out of " + Printable(dir);
    }
    if (!line.empty()) return {static_cast<long>(i), line};
  }
  return {-1, ""};
}

// Writes every entry of the image to its file, all of them or none.
int Unpack(const UnpackOptions& o) {
  const std::string dir = EntryDir(o);

  StreamedImage image;
  if (image.Open(o.input) != ImageFileStatus::kOk) return ImageFailure(image, o.input);
  // Until the stream has accepted the image, a failure found first is
  // reported only when the CRC holds: a bad image is told as such.
  auto fail = [&](int status, auto print) {
    if (image.Stream() != ImageFileStatus::kOk) return ImageFailure(image, o.input);
    print();
    return status;
  };
  const CZQBoot& boot = *image.boot();
  const std::array<Kind, 3> kinds = KindsOf(boot);
  std::string why;
  if (int status = CheckEntryNames(boot, dir, image.file_stat(), &why); status != kUnpackOk) {
    return fail(status, [&] { PrintLine("%s", why.c_str()); });
  }

  std::vector<Extraction> entries = PlanEntries(image, dir, kinds);
  if (entries.empty()) {
    if (image.Stream() != ImageFileStatus::kOk) return ImageFailure(image, o.input);
    PrintLine("Info:Unpack loader ok.");
    return kUnpackOk;
  }
  auto save_failed = [&](long entry, int err) {
    PrintExtracting(entries, entry);
    PrintLine("Error:Failed to save %s,err=%d",
              Printable(entries[static_cast<size_t>(entry)].path).c_str(), err);
  };
  if (const auto refused = PlanEntryOutputs(entries, dir); refused.first >= 0) {
    return fail(kUnpackSaveFailed, [&] {
      PrintExtracting(entries, refused.first);
      PrintLine("%s", refused.second.c_str());
    });
  }
  Staging staging;
  if (!staging.Create(dir)) {
    int err = LastErrno();
    return fail(kUnpackSaveFailed, [&] { save_failed(0, err); });
  }
  const std::string staging_path = staging.path();
  int status = WriteEntries(image, entries, staging, o.input);
  // Nothing of the run is left, or what is left is named.
  if (!staging.Remove()) {
    PrintLine("Error:Failed to remove %s,err=%d", Printable(staging_path).c_str(), LastErrno());
    return status != kUnpackOk ? status : kUnpackSaveFailed;
  }
  if (status != kUnpackOk) return status;
  PrintLine("Info:Unpack loader ok.");
  return kUnpackOk;
}

}  // namespace

int RunUnpack(int argc, char** argv) {
  return RunWrittenCommand(ParseUnpackOptions(argc, argv), CheckUnpackOptions, Unpack);
}
