// Fuzz target for the recogniser behind `ldrforge info`: any bytes are
// recognised or not, checked, and rendered as JSON, without a read outside
// them. An unrecognised file always says why.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "app/info_output.h"
#include "checksum/crc32.h"
#include "examine/file_examination.h"
#include "examine/reader_agreement_test_support.h"
#include "fileutil/byte_order.h"
#include "fileutil/json_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace {

void Exercise(std::vector<uint8_t> bytes) {
  TrapUnlessReaderAgrees(bytes);
  InfoFileReport report;
  report.size = bytes.size();
  report.examination = ExamineBytes(bytes);
  report.problems = report.examination.problems;
  if (report.examination.kind == ExaminedKind::kUnknown && report.problems.empty()) {
    __builtin_trap();
  }
  JsonWriter json;
  WriteInfoReport(json, report);
  if (json.text().empty() || json.text().back() != '\n') __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 22)) return 0;
  std::vector<uint8_t> bytes(data, data + size);
  Exercise(bytes);
  // Mutations almost never keep a CRC right; with the trailer fixed they
  // reach the table, entry and head checks of a loader image.
  if (size >= 4) {
    const uint32_t body = static_cast<uint32_t>(size - 4);
    PutLe32(bytes.data() + body, CRC_32(bytes.data(), body));
    Exercise(bytes);
  }
  return 0;
}
