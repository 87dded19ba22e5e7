/*
 * Builds JSON text in a string, indenting two spaces per nesting level, with any container
 * optionally kept on one line. A stack of levels records, for each open container, whether it has
 * items yet and whether it is inline. Every key, value and container start first calls
 * BeforeValue, which adds the separating comma and line break, except for a value that directly
 * follows its key. Closing the outermost container ends the text with a newline. Quote escapes
 * strings, passing valid UTF-8 sequences through unchanged.
 */
#include "fileutil/json_writer.h"

#include <cstdio>

namespace {

// Length of the valid UTF-8 sequence at `s[i]`, or 0 when there is none
// (overlong forms, surrogates and code points past U+10FFFF are invalid).
size_t Utf8Length(std::string_view s, size_t i) {
  auto at = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char b = at(i);
  size_t n = 0;
  // Bounds for the second byte: E0 needs at least A0 (no overlong form), ED at most 9F (no
  // surrogate), F0 at least 90, F4 at most 8F (nothing past U+10FFFF); so E0 80 80 gives 0.
  unsigned char lo = 0x80;
  unsigned char hi = 0xBF;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3;
    if (b == 0xE0) lo = 0xA0;
    if (b == 0xED) hi = 0x9F;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4;
    if (b == 0xF0) lo = 0x90;
    if (b == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // A sequence cut off by the end of the string is invalid.
  if (s.size() - i < n) return 0;
  if (at(i + 1) < lo || at(i + 1) > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if (at(i + k) < 0x80 || at(i + k) > 0xBF) return 0;
  }
  return n;
}

void AppendEscape(std::string& out, unsigned value) {
  char buf[8];
  std::snprintf(buf, sizeof buf, "\\u%04x", value);
  out += buf;
}

}  // namespace

std::string JsonWriter::Quote(std::string_view value) {
  std::string out = "\"";
  for (size_t i = 0; i < value.size();) {
    const auto b = static_cast<unsigned char>(value[i]);
    if (b >= 0x80) {
      size_t n = Utf8Length(value, i);
      if (n == 0) {
        AppendEscape(out, b);
        ++i;
      } else {
        out.append(value.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (b) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        if (b < 0x20 || b == 0x7F) {
          AppendEscape(out, b);
        } else {
          out += static_cast<char>(b);
        }
    }
    ++i;
  }
  out += '"';
  return out;
}

void JsonWriter::NewLine(size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

void JsonWriter::BeforeValue() {
  // Key already wrote the separator and indent, so its value follows ": " directly.
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (levels_.empty()) return;
  Level& level = levels_.back();
  // Inline items are separated by ", "; other items get "," and a new line indented by the depth,
  // levels_.size().
  if (!level.empty) out_ += level.inline_items ? ", " : ",";
  if (!level.inline_items) NewLine(levels_.size());
  level.empty = false;
}

void JsonWriter::Begin(bool is_object, bool inline_items, char open) {
  BeforeValue();
  out_ += open;
  // Inside a one-line container everything stays on that line.
  bool in_line = inline_items || (!levels_.empty() && levels_.back().inline_items);
  levels_.push_back({is_object, in_line});
}

void JsonWriter::End(char close) {
  if (levels_.empty()) return;
  Level level = levels_.back();
  levels_.pop_back();
  // An empty container closes right after its opener, as {} or []; otherwise the closer goes on
  // its own line at the parent's depth.
  if (!level.empty && !level.inline_items) NewLine(levels_.size());
  out_ += close;
  if (levels_.empty()) out_ += '\n';
}

void JsonWriter::BeginObject(bool inline_items) { Begin(true, inline_items, '{'); }
void JsonWriter::EndObject() { End('}'); }
void JsonWriter::BeginArray(bool inline_items) { Begin(false, inline_items, '['); }
void JsonWriter::EndArray() { End(']'); }

void JsonWriter::Key(std::string_view name) {
  BeforeValue();
  out_ += Quote(name);
  out_ += ": ";
  after_key_ = true;
}

void JsonWriter::String(std::string_view value) {
  BeforeValue();
  out_ += Quote(value);
}

void JsonWriter::Number(uint64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Number(int64_t value) {
  BeforeValue();
  out_ += std::to_string(value);
}

void JsonWriter::Bool(bool value) {
  BeforeValue();
  out_ += value ? "true" : "false";
}

void JsonWriter::Null() {
  BeforeValue();
  out_ += "null";
}
