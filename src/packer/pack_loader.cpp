#include "packer/pack_loader.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "fileutil/byte_order.h"
#include "fileutil/console.h"
#include "fileutil/file.h"
#include "fileutil/file_util.h"
#include "fileutil/io_error.h"
#include "fileutil/output_file.h"
#include "packer/head_files.h"

uint32_t g_471_sleep_ms = 0;
uint32_t g_472_sleep_ms = 0;

bool ChipCode(const std::string& chip, uint32_t& code, Lines& said) {
  if (LegacyChipCode(chip, code)) return true;
  std::string prefix = chip.substr(0, 3);
  if (prefix != "-ZQ" && prefix != "-QY") {
    said.AddError("Chip is invalid,must be started with -ZQ or -QY!");
    return false;
  }
  code = GetChipValueFromString(chip.substr(3, 4));
  if (code == 0) {
    said.AddError("Chip = " + chip + "is invalid!");
    return false;
  }
  return true;
}

uint32_t VersionValue(const std::string& version) {
  // strtol stops at the dot, so the whole text gives the major number.
  long major = std::strtol(version.c_str(), nullptr, 10);
  long minor = 0;
  size_t dot = version.find('.');
  if (dot != std::string::npos) minor = std::strtol(version.c_str() + dot + 1, nullptr, 10);
  return static_cast<uint32_t>(((major & 0xFF) << 8) | (minor & 0xFF));
}

namespace {

// Length of a regular file without printing anything; -1 when unknown.
int64_t QuietFileSize(const std::string& path) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int64_t>(st.st_size);
}

// The output image. It takes the output's place only when Finish()
// succeeds; until then a file at the output path stays as it was.
class ImageWriter : public ImageSink {
 public:
  // With `held`, the image is written there and left uncommitted.
  ImageWriter(std::string path, OutputFile* held)
      : path_(std::move(path)), out_(held != nullptr ? *held : own_), commit_(held == nullptr) {}

  // Opens the output for an image of `length` bytes. False with the
  // reason in `why`.
  bool Create(uint64_t length, std::string* why) {
    if (!out_.Open(path_)) {
      int err = LastErrno();
      *why = StringPrintf("create loader failed,err=%d", err);
      return false;
    }
    Reserve(length);
    return true;
  }

  bool Write(const uint8_t* buf, uint32_t len, std::string* why) override {
    return out_.file().Write(buf, len) || Failed(LastErrno(), why);
  }

  // Closes the image, then puts it at the output path (unless held).
  bool Finish(std::string* why) {
    if (!out_.Close()) return Failed(LastErrno(), why);
    return !commit_ || out_.Commit() || Failed(LastErrno(), why);
  }

 private:
  // Has the file system allocate the image's blocks in one step, so that
  // the writes do not each reserve theirs (about a tenth of a large pack's
  // time) and the rename over an old image has no delayed blocks to
  // allocate first. Only a hint: the size stays as written, and outputs
  // that take none (a pipe, a device) are written all the same.
  void Reserve(uint64_t length) {
    int fd = out_.file().Fd();
    if (fd >= 0) (void)fallocate(fd, FALLOC_FL_KEEP_SIZE, 0, static_cast<off_t>(length));
  }

  bool Failed(int err, std::string* why) const {
    *why = StringPrintf("Error:write %s failed,err=%d", path_.c_str(), err);
    return false;
  }

  std::string path_;
  OutputFile own_;
  OutputFile& out_;
  bool commit_;
};

// Magic, version, release time, chip code and rc4 flags. False, with the
// reason in `said`, when the chip names no chip.
bool PlanHeader(const std::string& chip, const std::string& version, bool nidb, uint32_t rc4,
                const LoaderTime& release_time, LoaderHeader& header, Lines& said) {
  if (!ChipCode(chip, header.support_device, said)) return false;
  header.version = VersionValue(version);
  header.magic = nidb ? kLoaderMagicLdr : kLoaderMagicBoot;
  header.release_time = release_time;
  header.rc4_disable_flag = (rc4 & 1) ? 1 : 0;
  header.boot_rc4_off = (rc4 & 2) ? 1 : 0;
  return true;
}

// The counts are 8-bit fields.
bool CountsFit(const size_t (&counts)[3], std::string* why) {
  for (size_t n : counts) {
    if (n > kMaxEntriesPerKind) {
      *why = "Error:too many entries,at most 255 of each kind";
      return false;
    }
  }
  return true;
}

using PackLists = const std::vector<PackFile>* const (&)[3];

// True when `out` is one of the inputs in `lists`.
bool NamesAnInput(const std::string& out, PackLists lists) {
  for (const auto* list : lists) {
    for (const PackFile& f : *list) {
      if (SameFile(out, f.path)) return true;
    }
  }
  return false;
}

// The length of the image of the heads (null: none) and the inputs as they
// are now. Inputs whose size is unknown here count as empty: they are
// reported when they are sized.
uint64_t ImageLength(const std::vector<uint8_t>* usb_head, const std::vector<uint8_t>* flash_head,
                     PackLists lists) {
  uint64_t total = kLoaderHeaderSize + kLoaderCrcSize;
  for (const std::vector<uint8_t>* head : {usb_head, flash_head}) {
    if (head != nullptr) total += kEntryRecordSize + PaddedEntrySize(head->size());
  }
  for (const auto* list : lists) {
    for (const PackFile& f : *list) {
      int64_t size = QuietFileSize(f.path);
      total += kEntryRecordSize + (size > 0 ? PaddedEntrySize(static_cast<uint64_t>(size)) : 0);
    }
  }
  return total;
}

// Sizes every input of `lists` and adds its entry to `plan`, the inputs
// kept in `inputs`. kPackOk, or the status of the kind whose input cannot
// be sized, with get_file_size's line in `said`.
int PlanFileEntries(PackLists lists, ImagePlan& plan,
                    std::vector<std::unique_ptr<FileEntryInput>>& inputs, Lines& said) {
  static constexpr int kSizeFailure[3] = {kPackSize471Failed, kPackSize472Failed,
                                          kPackSizeLoaderFailed};
  for (int k = 0; k < 3; ++k) {
    for (const PackFile& f : *lists[k]) {
      int length = get_file_size(f.path, said);
      if (length < 0) return kSizeFailure[k];
      inputs.push_back(std::make_unique<FileEntryInput>(f.path));
      plan.entries[k].push_back({f.name, static_cast<uint32_t>(length), inputs.back().get()});
    }
  }
  return kPackOk;
}

std::vector<std::string> Paths(const std::vector<PackFile>& files) {
  std::vector<std::string> paths;
  paths.reserve(files.size());
  for (const PackFile& f : files) paths.push_back(f.path);
  return paths;
}

}  // namespace

LoaderTime LoaderTimeOf(const struct tm& time) {
  LoaderTime t;
  t.year = static_cast<uint16_t>(time.tm_year + 1900);
  t.month = static_cast<uint8_t>(time.tm_mon + 1);
  t.day = static_cast<uint8_t>(time.tm_mday);
  t.hour = static_cast<uint8_t>(time.tm_hour);
  t.minute = static_cast<uint8_t>(time.tm_min);
  t.second = static_cast<uint8_t>(time.tm_sec);
  return t;
}

uint32_t GetChipValueFromString(std::string s) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) {
    // Signed on purpose: codes of existing devices were made this way.
    int32_t ch = i < s.size() ? static_cast<int8_t>(s[i]) : 0;
    value = value * 256u + static_cast<uint32_t>(ch);
  }
  return value;
}

int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out) {
  return PackLoader(std::move(chip), std::move(version), files471, files472, files_loader, rc4, sm3,
                    nidb, keep_key, boot0_param, boot1_param, loader_param, std::move(out),
                    LoaderTimeOf(get_release_time()));
}

int PackLoader(std::string chip, std::string version, std::vector<std::string>& files471,
               std::vector<std::string>& files472, std::vector<std::string>& files_loader,
               uint32_t rc4, bool sm3, bool nidb, bool keep_key, const uint32_t* boot0_param,
               const uint32_t* boot1_param, const uint32_t* loader_param, std::string out,
               const LoaderTime& release_time) {
  Lines said;
  PackSettings s;
  s.chip = std::move(chip);
  s.version = std::move(version);
  s.rc4 = rc4;
  s.sm3 = sm3;
  s.nidb = nidb;
  s.keep_key = keep_key;
  s.boot0_param = boot0_param;
  s.boot1_param = boot1_param;
  s.loader_param = loader_param;
  s.delay471 = g_471_sleep_ms;
  s.delay472 = g_472_sleep_ms;
  s.release_time = release_time;
  int status = PackLoaderFiles(s, NamedAfterPaths(files471), NamedAfterPaths(files472),
                               NamedAfterPaths(files_loader), out, said);
  PrintLines(said);
  return status;
}

std::vector<PackFile> NamedAfterPaths(const std::vector<std::string>& paths) {
  std::vector<PackFile> files;
  files.reserve(paths.size());
  for (const std::string& path : paths) files.push_back({path, LoaderEntryName(path)});
  return files;
}

int PackLoaderFiles(const PackSettings& s, const std::vector<PackFile>& files471,
                    const std::vector<PackFile>& files472,
                    const std::vector<PackFile>& files_loader, const std::string& out, Lines& said,
                    OutputFile* held) {
  std::string why;
  // Each step gives its reason; the caller prints it.
  auto failed = [&](int status) {
    said.Add(why);
    return status;
  };
  ImagePlan plan;
  if (!PlanHeader(s.chip, s.version, s.nidb, s.rc4, s.release_time, plan.header, said)) {
    return kPackBadChip;
  }

  // The image and the progress lines would be mixed in one file.
  if (RefuseStandardOutput(out, said)) return kPackCreateFailed;

  const std::vector<PackFile>* lists[3] = {&files471, &files472, &files_loader};
  // The heads are held here until the image is complete.
  std::vector<uint8_t> usb_head;
  std::vector<uint8_t> flash_head;
  if (s.nidb) {
    int r =
        BuildHeadsOfFiles(Paths(files471), Paths(files472), Paths(files_loader), s.sm3, s.keep_key,
                          s.boot0_param, s.boot1_param, s.loader_param, usb_head, flash_head, said);
    if (r != kPackOk) return r;
  }
  const size_t heads = s.nidb ? 1 : 0;
  if (!CountsFit({files471.size() + heads, files472.size(), files_loader.size() + heads}, &why)) {
    return failed(kPackTooManyEntries);
  }
  // The finished image replaces the output, so it must not be one of the
  // inputs.
  if (NamesAnInput(out, lists)) {
    said.Add(OutputIsInputLine(out));
    return kPackCreateFailed;
  }
  const uint64_t total =
      ImageLength(s.nidb ? &usb_head : nullptr, s.nidb ? &flash_head : nullptr, lists);
  if (total >= kPackImageLimit) {
    why = kPackImageTooLargeLine;
    return failed(kPackImageTooLarge);
  }

  ImageWriter image(out, held);
  if (!image.Create(total, &why)) return failed(kPackCreateFailed);

  SpanEntryInput usb_input{usb_head};
  SpanEntryInput flash_input{flash_head};
  if (s.nidb) PutHeadsFirst(plan, usb_input, flash_input);
  std::vector<std::unique_ptr<FileEntryInput>> inputs;
  if (int r = PlanFileEntries(lists, plan, inputs, said); r != kPackOk) return r;
  plan.delays[0] = s.delay471;
  plan.delays[1] = s.delay472;
  SetSignFlag(plan);

  // Every byte is written before it is used: no need to zero it first.
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kPackChunkSize]);
  if (int r = AssembleImage(plan, image, chunk.get(), &why); r != kPackOk) return failed(r);
  if (!image.Finish(&why)) return failed(kPackWriteFailed);
  said.Add("Info:Pack loader ok.");
  return kPackOk;
}

int PackLoaderInMemory(const PackSettings& s, std::vector<PlannedEntry> entries471,
                       std::vector<PlannedEntry> entries472,
                       std::vector<PlannedEntry> entries_loader, ImageSink& sink, Lines& said) {
  std::string why;
  auto failed = [&](int status) {
    if (!why.empty()) said.Add(why);
    return status;
  };
  ImagePlan plan;
  if (!PlanHeader(s.chip, s.version, s.nidb, s.rc4, s.release_time, plan.header, said)) {
    return kPackBadChip;
  }
  std::vector<uint8_t> usb_head;
  std::vector<uint8_t> flash_head;
  if (s.nidb) {
    int r = BuildHeads(entries471, entries472, entries_loader, s.sm3, s.keep_key, s.boot0_param,
                       s.boot1_param, s.loader_param, usb_head, flash_head, said);
    if (r != kPackOk) return r;
  }
  const size_t heads = s.nidb ? 1 : 0;
  if (!CountsFit({entries471.size() + heads, entries472.size(), entries_loader.size() + heads},
                 &why)) {
    return failed(kPackTooManyEntries);
  }
  SpanEntryInput usb_input{usb_head};
  SpanEntryInput flash_input{flash_head};
  if (s.nidb) PutHeadsFirst(plan, usb_input, flash_input);
  plan.entries[0].insert(plan.entries[0].end(), entries471.begin(), entries471.end());
  plan.entries[1] = std::move(entries472);
  plan.entries[2].insert(plan.entries[2].end(), entries_loader.begin(), entries_loader.end());
  plan.delays[0] = s.delay471;
  plan.delays[1] = s.delay472;
  SetSignFlag(plan);
  std::unique_ptr<uint8_t[]> chunk(new uint8_t[kPackChunkSize]);
  return failed(AssembleImage(plan, sink, chunk.get(), &why));
}
