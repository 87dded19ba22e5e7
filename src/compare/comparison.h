// Comparing two loader images, or two ID blocks, by what they mean: header
// fields, entries matched by kind and name, heads field by field, ID-block
// images by number, each compared by content whatever the stored form.
#ifndef LDRFORGE_COMPARE_COMPARISON_H_
#define LDRFORGE_COMPARE_COMPARISON_H_

#include <vector>

#include "compare/comparable_file.h"
#include "compare/difference.h"

struct CompareOptions {
  // The release time is no difference, nor the CRC when the time explains it.
  bool ignore_time = false;
};

// The differences from `a` to `b` in a stable order: the stored form, the
// header, the entries (each kind in table order: removed, moved, changed,
// added), the heads, and the CRC only when nothing else differs; for ID
// blocks the format, the block fields, the images, and the block's bytes
// only when nothing else differs. Empty: the same.
// REQUIRES: both of one kind, kLoader or kIdBlock.
std::vector<Difference> CompareFiles(const ComparableFile& a, const ComparableFile& b,
                                     const CompareOptions& options);

#endif  // LDRFORGE_COMPARE_COMPARISON_H_
