// The known word a mistyped one most likely meant: a command word, an
// option's name, an entry's name.
#ifndef LDRFORGE_APP_NEAREST_WORD_H_
#define LDRFORGE_APP_NEAREST_WORD_H_

#include <span>
#include <string>

// The index in `known` of the word `typed` most likely stands for, or -1
// when none is close. In order of preference: the same word in another
// letter case; the same letters and numbers in another order ("sleep471"
// for "471_sleep"); a word `typed` begins (of three letters or more); one
// slip of typing away (a letter missing, added, changed, or two swapped; two
// slips for words of six letters or more; none for words under three).
// Letter case is ignored
// throughout; of equally close words the first wins.
int NearestWord(const std::string& typed, std::span<const std::string> known);

#endif  // LDRFORGE_APP_NEAREST_WORD_H_
