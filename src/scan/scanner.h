// Finding every loader image and ID block inside an input, and checking each
// as `info` checks a file holding only its bytes.
//
// The input is read once, front to back, through a window that holds what
// the candidate at hand needs: a few pages while nothing is found, one find
// while it is checked. Holes of a sparse file are skipped, not read.
#ifndef LDRFORGE_SCAN_SCANNER_H_
#define LDRFORGE_SCAN_SCANNER_H_

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "examine/file_examination.h"
#include "scan/scan_source.h"

// A find is held whole while it is checked; a larger one is reported with
// a problem and skipped. The largest ID block (interleaved) stays below it.
constexpr uint64_t kScanMaxHeld = uint64_t{40} << 20;
// A loader image larger than this in a file or device is not held but
// checked as it streams past.
constexpr uint64_t kScanStreamFrom = uint64_t{4} << 20;

struct ScanFind {
  uint64_t offset = 0;
  uint64_t size = 0;  // its bytes: short of its extent when the input ends first
  // False for a find too large to hold: it is not checked (a problem says
  // so), and has no digest or stored bytes.
  bool held = true;
  Examination examination;           // what `info` says of exactly these bytes
  std::array<uint8_t, 32> digest{};  // SHA-256 of the bytes as stored
  std::optional<uint64_t> same_as;   // the offset of an earlier find of the same bytes
  // The bytes as stored, when asked for (ScanCallbacks::keep_stored); valid
  // during the call only.
  std::span<const uint8_t> stored;
  // A loader image too large to hold while a file or device is scanned is
  // checked as it streams past, as `info` checks a file: `stored` is then
  // empty and, when the stored bytes are asked for, this reads them (its
  // offset 0 is the find's), valid during the call only.
  ImageSource* stored_source = nullptr;
};

struct ScanOutcome {
  uint64_t bytes = 0;  // read or skipped as holes
  size_t finds = 0;
  bool read_failed = false;
  int error = 0;              // errno of the failed read
  uint64_t error_offset = 0;  // where it failed
};

struct ScanCallbacks {
  // Each find, in input order.
  std::function<void(const ScanFind&)> on_find;
  // Hand each find's stored bytes to on_find. The checks then work on a
  // copy, so a find is held twice; without, it is held once and checked in
  // place.
  bool keep_stored = false;
  // The bytes passed so far, after each piece read; may be empty.
  std::function<void(uint64_t)> on_progress;
};

// Scans `source` to its end (or its first failing read).
ScanOutcome ScanInput(ScanSource& source, const ScanCallbacks& callbacks);

#endif  // LDRFORGE_SCAN_SCANNER_H_
