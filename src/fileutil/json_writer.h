// A small writer of JSON text (RFC 8259) into a string, for the tool's
// machine-readable output. The caller gives values in document order; the
// writer places commas, colons, indentation and escapes.
//
// Strings are byte strings: valid UTF-8 passes through; every byte that is
// not part of a valid UTF-8 sequence is written as the code point of the
// same value (\u0080-\u00ff), so no input makes the document invalid and no
// byte is silently dropped. Control characters are escaped.
#ifndef LDRFORGE_FILEUTIL_JSON_WRITER_H_
#define LDRFORGE_FILEUTIL_JSON_WRITER_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

class JsonWriter {
 public:
  // Containers begun with `inline_items` keep their members on one line
  // (short arrays of numbers); others put each member on a line of its own,
  // indented by two spaces per level.
  void BeginObject(bool inline_items = false);
  void EndObject();
  void BeginArray(bool inline_items = false);
  void EndArray();

  // The name of the next member. REQUIRES: inside an object.
  void Key(std::string_view name);

  void String(std::string_view value);
  void Number(uint64_t value);
  void Number(int64_t value);
  void Number(uint32_t value) { Number(static_cast<uint64_t>(value)); }
  void Number(int value) { Number(static_cast<int64_t>(value)); }
  void Bool(bool value);
  void Null();

  // The document so far; complete once every container is ended.
  const std::string& text() const { return out_; }

  // `value` as a JSON string literal, quotes included.
  static std::string Quote(std::string_view value);

 private:
  struct Level {
    bool is_object;
    bool inline_items;
    bool empty = true;
  };

  // Separator and indentation before a value (not after a key).
  void BeforeValue();
  void Begin(bool is_object, bool inline_items, char open);
  void End(char close);
  void NewLine(size_t depth);

  std::string out_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

#endif  // LDRFORGE_FILEUTIL_JSON_WRITER_H_
