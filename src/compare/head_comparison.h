// New-format heads compared field by field: in a loader image's UsbHead and
// FlashHead, and in a new-format ID block.
#ifndef LDRFORGE_COMPARE_HEAD_COMPARISON_H_
#define LDRFORGE_COMPARE_HEAD_COMPARISON_H_

#include <string>
#include <vector>

#include "compare/difference.h"
#include "examine/loader_examination.h"
#include "idb/new_idb_head.h"

// One side of a head comparison. `sha256`: of each image's plain bytes, for
// an ID block, whose images the head places (null: a loader image's head,
// whose images are entries compared on their own).
struct HeadSide {
  const NewIdbHead* head = nullptr;
  const std::vector<Sha256Digest>* sha256 = nullptr;
};

// Where the differences of a head go: `kind` names the head ("" in an ID
// block); its fields are `field_what` counted in `fields`, its images
// `image_what` counted in `images`.
struct HeadPlace {
  std::string kind;
  const char* field_what;
  DiffGroup fields;
  const char* image_what;
  DiffGroup images;
};

// Appends the differences of `a` to `b`: hash, head size, image count,
// parameter words, then each image by number.
void CompareHeads(const HeadPlace& place, const HeadSide& a, const HeadSide& b,
                  std::vector<Difference>& out);

#endif  // LDRFORGE_COMPARE_HEAD_COMPARISON_H_
