/*
 * Parses JSON text by recursive descent into a map from dotted paths to leaves written back in
 * json.dumps style. Reader keeps one read position, pos_, shared by all its methods. Document
 * parses the root, Value checks depth and hands off to Object, Array, String or Number, and each
 * leaf or empty container is stored under its path. Strings are decoded to code points, then
 * written as ASCII escapes for values or as UTF-8 for keys. Any syntax error returns false, and
 * FlattenJson then gives nothing.
 */
#include "testing/json_flatten.h"

#include <cstdint>
#include <cstdio>
#include <vector>

namespace {

class Reader {
 public:
  // Only a reference is kept, so the text must outlive the Reader; FlattenJson's temporary Reader
  // does.
  explicit Reader(const std::string& text) : text_(text) {}

  // Whitespace may surround the one value, but any other leftover byte fails the document, as in
  // "[1] [2]".
  bool Document(std::map<std::string, std::string>& leaves) {
    SkipSpace();
    if (!Value("", true, leaves)) return false;
    SkipSpace();
    return pos_ == text_.size();
  }

 private:
  // At the root the key stands alone, so element 0 of a top-level array is "0", not ".0".
  static std::string Join(const std::string& prefix, const std::string& key, bool root) {
    return root ? key : prefix + "." + key;
  }

  // Only JSON's four whitespace bytes count, so a leading byte-order mark is refused.
  void SkipSpace() {
    while (pos_ < text_.size() && (text_[pos_] == ' ' || text_[pos_] == '\t' ||
                                   text_[pos_] == '\n' || text_[pos_] == '\r')) {
      ++pos_;
    }
  }

  bool Take(char c) {
    if (pos_ >= text_.size() || text_[pos_] != c) return false;
    ++pos_;
    return true;
  }

  bool Word(const char* word) {
    for (const char* p = word; *p != '\0'; ++p) {
      if (!Take(*p)) return false;
    }
    return true;
  }

  // One value at `path` (`root`: the document itself, whose leaf key is "").
  bool Value(const std::string& path, bool root, std::map<std::string, std::string>& leaves) {
    // The counter caps nesting at 512 levels, so deep input fails instead of exhausting the stack;
    // it is decremented whether or not the value parsed.
    if (++depth_ > 512) return false;
    bool ok = ValueAt(path, root, leaves);
    --depth_;
    return ok;
  }

  bool ValueAt(const std::string& path, bool root, std::map<std::string, std::string>& leaves) {
    // The first byte picks the kind; anything but {, [, ", t, f or n goes to Number, which refuses
    // letters such as NaN or Infinity.
    if (pos_ >= text_.size()) return false;
    char c = text_[pos_];
    if (c == '{') return Object(path, root, leaves);
    if (c == '[') return Array(path, root, leaves);
    std::string leaf;
    if (c == '"') {
      std::vector<uint32_t> units;
      if (!String(units)) return false;
      leaf = Dumped(units);
    } else if (c == 't' || c == 'f' || c == 'n') {
      // Only the first letter is checked here; Word then needs the whole literal, so "tru" fails.
      leaf = c == 't' ? "true" : c == 'f' ? "false" : "null";
      if (!Word(leaf.c_str())) return false;
    } else if (!Number(leaf)) {
      return false;
    }
    leaves[path] = leaf;
    return true;
  }

  // Steps past an opening bracket; true when `close` follows at once, the
  // empty container then written as `empty` at `path`.
  bool OpensEmpty(char close, const char* empty, const std::string& path,
                  std::map<std::string, std::string>& leaves) {
    // pos_ stays past the opening bracket even when the container is not empty, so the caller
    // continues at its first element.
    ++pos_;
    SkipSpace();
    if (!Take(close)) return false;
    leaves[path] = empty;
    return true;
  }

  bool Object(const std::string& path, bool root, std::map<std::string, std::string>& leaves) {
    if (OpensEmpty('}', "{}", path, leaves)) return true;
    for (;;) {
      SkipSpace();
      std::vector<uint32_t> units;
      // Keys must be strings, so {a:1} fails here, as does a trailing comma before the closing
      // brace.
      if (pos_ >= text_.size() || text_[pos_] != '"' || !String(units)) return false;
      SkipSpace();
      if (!Take(':')) return false;
      SkipSpace();
      // A key repeated replaces the value before, as in python's dict.
      std::string key = Join(path, Utf8(units), root);
      // Removes the stored value at key and everything below it (key.x, key.0) but not keys that
      // only share the prefix. For example, a later "k" erases "k.x" yet keeps "kk".
      for (auto it = leaves.lower_bound(key);
           it != leaves.end() && it->first.compare(0, key.size(), key) == 0;) {
        bool below = it->first.size() == key.size() || it->first[key.size()] == '.';
        it = below ? leaves.erase(it) : std::next(it);
      }
      if (!Value(key, false, leaves)) return false;
      SkipSpace();
      if (Take('}')) return true;
      if (!Take(',')) return false;
    }
  }

  bool Array(const std::string& path, bool root, std::map<std::string, std::string>& leaves) {
    if (OpensEmpty(']', "[]", path, leaves)) return true;
    // i counts elements, giving paths such as a.b.0 and a.b.1; a trailing comma fails because
    // Value then meets ].
    for (size_t i = 0;; ++i) {
      SkipSpace();
      if (!Value(Join(path, std::to_string(i), root), false, leaves)) return false;
      SkipSpace();
      if (Take(']')) return true;
      if (!Take(',')) return false;
    }
  }

  // A number as JSON allows it; an integer is written back canonically
  // (python reads "-0" as 0), anything else as it stands.
  bool Number(std::string& leaf) {
    size_t start = pos_;
    Take('-');
    // A leading 0 takes no more digits, so "01" stops after the 0 and the document fails on the
    // leftover 1.
    if (Take('0')) {
    } else if (!Digits()) {
      return false;
    }
    bool integer = true;
    if (Take('.')) {
      integer = false;
      if (!Digits()) return false;
    }
    if (pos_ < text_.size() && (text_[pos_] == 'e' || text_[pos_] == 'E')) {
      integer = false;
      ++pos_;
      if (!Take('+')) Take('-');
      if (!Digits()) return false;
    }
    // Other integers need no rewriting, because this grammar already refuses leading zeros and a
    // plus sign.
    leaf = text_.substr(start, pos_ - start);
    if (integer && leaf == "-0") leaf = "0";
    return true;
  }

  bool Digits() {
    size_t start = pos_;
    while (pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9') ++pos_;
    return pos_ > start;
  }

  bool Hex4(uint32_t& unit) {
    if (text_.size() - pos_ < 4) return false;
    unit = 0;
    for (int i = 0; i < 4; ++i) {
      char c = text_[pos_++];
      int v = c >= '0' && c <= '9'   ? c - '0'
              : c >= 'a' && c <= 'f' ? c - 'a' + 10
              : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                     : -1;
      if (v < 0) return false;
      // Example: "00E9" gives 0, 0, 14, then 14*16+9 = 233 = 0xE9.
      unit = unit * 16 + static_cast<uint32_t>(v);
    }
    return true;
  }

  // One UTF-8 sequence from the text as a code point; false when it is not
  // well-formed (overlong, a surrogate, beyond U+10FFFF, cut short).
  bool Utf8Char(uint32_t& cp) {
    auto byte = [this](size_t i) { return static_cast<uint8_t>(text_[i]); };
    uint8_t b = byte(pos_);
    // n counts continuation bytes from the lead byte's top bits; a lone continuation byte or
    // 0xF8-0xFF gives 4 and is refused.
    size_t n = b < 0x80             ? 0
               : (b & 0xE0) == 0xC0 ? 1
               : (b & 0xF0) == 0xE0 ? 2
               : (b & 0xF8) == 0xF0 ? 3
                                    : 4;
    if (n == 4 || text_.size() - pos_ <= n) return false;
    // 0x3F >> n keeps the lead byte's payload bits: 5 for two-byte, 4 for three-byte and 3 for
    // four-byte sequences.
    cp = n == 0 ? b : b & (0x3F >> n);
    for (size_t i = 1; i <= n; ++i) {
      if ((byte(pos_ + i) & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (byte(pos_ + i) & 0x3F);
    }
    // The smallest code point each length may encode. "\xc0\xaf" decodes to 0x2F and is refused as
    // overlong; "\xed\xa0\x80" decodes to 0xD800 and is refused as a surrogate.
    static const uint32_t kMin[4] = {0, 0x80, 0x800, 0x10000};
    if (cp < kMin[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    pos_ += n + 1;
    return true;
  }

  // The escape after a backslash, as code units; false when malformed. A
  // \u escape of a low surrogate joins the high one before it.
  bool Escape(std::vector<uint32_t>& units) {
    if (pos_ >= text_.size()) return false;
    char e = text_[pos_++];
    // The tables are aligned by index, so 'b' maps to backspace and '/' to itself.
    static const char kFrom[] = "\"\\/bfnrt";
    static const char kTo[] = "\"\\/\b\f\n\r\t";
    for (int i = 0; kFrom[i] != '\0'; ++i) {
      if (e == kFrom[i]) {
        units.push_back(static_cast<uint8_t>(kTo[i]));
        return true;
      }
    }
    uint32_t unit = 0;
    if (e != 'u' || !Hex4(unit)) return false;
    if (!units.empty() && units.back() >= 0xD800 && units.back() <= 0xDBFF && unit >= 0xDC00 &&
        unit <= 0xDFFF) {
      units.back() = 0x10000 + ((units.back() - 0xD800) << 10) + (unit - 0xDC00);
    } else {
      units.push_back(unit);
    }
    return true;
  }

  // A string as code points; a \u escape of a surrogate stays one unit
  // unless it pairs with the next.
  bool String(std::vector<uint32_t>& units) {
    ++pos_;
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '"') {
        ++pos_;
        return true;
      }
      // Raw control bytes must be escaped in JSON, so a literal newline inside a string fails.
      if (static_cast<uint8_t>(c) < 0x20) return false;
      if (c == '\\') {
        ++pos_;
        if (!Escape(units)) return false;
        continue;
      }
      uint32_t cp = 0;
      if (!Utf8Char(cp)) return false;
      units.push_back(cp);
    }
    return false;
  }

  // As json.dumps writes a string: ASCII only.
  static std::string Dumped(const std::vector<uint32_t>& units) {
    std::string out = "\"";
    char buf[16];
    for (uint32_t cp : units) {
      switch (cp) {
        // Only these seven get short escapes, so an input \/ comes back as a bare /.
        case '"':
          out += "\\\"";
          continue;
        case '\\':
          out += "\\\\";
          continue;
        case '\b':
          out += "\\b";
          continue;
        case '\f':
          out += "\\f";
          continue;
        case '\n':
          out += "\\n";
          continue;
        case '\r':
          out += "\\r";
          continue;
        case '\t':
          out += "\\t";
          continue;
        default:
          break;
      }
      if (cp >= 0x20 && cp <= 0x7E) {
        out += static_cast<char>(cp);
      } else if (cp > 0xFFFF) {
        uint32_t v = cp - 0x10000;
        std::snprintf(buf, sizeof buf, "\\u%04x\\u%04x", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
        out += buf;
      } else {
        std::snprintf(buf, sizeof buf, "\\u%04x", cp);
        out += buf;
      }
    }
    return out + "\"";
  }

  // A key as text for the path: code points in UTF-8 (lone surrogates too).
  static std::string Utf8(const std::vector<uint32_t>& units) {
    std::string out;
    for (uint32_t cp : units) {
      // Example: 0xE9 becomes 0xC3 0xA9.
      if (cp < 0x80) {
        out += static_cast<char>(cp);
      } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
      }
    }
    return out;
  }

  const std::string& text_;
  size_t pos_ = 0;
  int depth_ = 0;
};

}  // namespace

// A parse failure anywhere discards every leaf gathered so far.
std::optional<std::map<std::string, std::string>> FlattenJson(const std::string& json_text) {
  std::map<std::string, std::string> leaves;
  if (!Reader(json_text).Document(leaves)) return std::nullopt;
  return leaves;
}
