// In-memory INI document: named sections of named keys with string values,
// names matched without regard to ASCII letter case. The reader keeps values
// byte for byte (no unquoting, no left trim) because configurations rely on it.
#ifndef LDRFORGE_INI_INI_FILE_H_
#define LDRFORGE_INI_INI_FILE_H_

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>

// In-place trimming: strip the characters of `set` from the right end, the
// left end, or both ends (right first) of `s`. An empty set strips nothing.
void RTrim(std::string& s, const std::string& set);
void LTrim(std::string& s, const std::string& set);
void Trim(std::string& s, const std::string& set);

namespace cm {

// Name order of every table: the order of strcasecmp in the POSIX locale
// (ASCII letters folded, other bytes by unsigned value, stops at a NUL).
struct ci_less_a {
  bool operator()(const std::string& a, const std::string& b) const;
};

// The document. It owns its sections, each section owns its keys; the raw
// pointers handed out are borrowed and stay valid until that entry is
// removed, the document is cleared (RemoveAllSections, Load without merge)
// or destroyed. Every operation taking a name trims spaces and tabs from
// both ends of its copy first; values are never trimmed.
class cmIniFileA {
 public:
  class cmIniSectionA {
   public:
    class cmIniKeyA {
     public:
      // Stores owner and name as given; the value starts empty. Creation
      // numbers are handed out by cmIniSectionA::AddKey.
      cmIniKeyA(cmIniSectionA* owner, std::string name);
      ~cmIniKeyA() = default;
      cmIniKeyA(const cmIniKeyA&) = delete;
      cmIniKeyA& operator=(const cmIniKeyA&) = delete;

      std::string GetValue() const { return value_; }
      std::string GetKeyName() const { return name_; }
      // Replaces the value as given, empty included.
      void SetValue(std::string value);
      // False when the owner already holds `name` in any letter case (this
      // key's own name included); the creation number is kept.
      bool SetKeyName(std::string name);

     private:
      friend cmIniFileA;
      friend cmIniSectionA;

      uint32_t number_ = 0;
      std::string name_;
      std::string value_;
      cmIniSectionA* owner_;
    };

    // Name to key, in name order. The section owns every key in it and
    // deletes it when it is removed.
    using KeyTable = std::map<std::string, cmIniKeyA*, ci_less_a>;

    // Stores owner and name as given; no keys. Creation numbers are handed
    // out by cmIniFileA::AddSection.
    cmIniSectionA(cmIniFileA* owner, std::string name);
    ~cmIniSectionA();
    cmIniSectionA(const cmIniSectionA&) = delete;
    cmIniSectionA& operator=(const cmIniSectionA&) = delete;

    // Lookups never create anything; a miss gives null or an empty string.
    cmIniKeyA* GetKey(std::string name);
    const cmIniKeyA* GetKey(std::string name) const;
    std::string GetKeyValue(std::string name) const;
    const KeyTable& GetKeys() const { return keys_; }
    std::string GetSectionName() const { return name_; }

    // Returns the key of that name, creating it with an empty value when
    // missing. Never null.
    cmIniKeyA* AddKey(std::string name);
    // AddKey, then SetValue (empty values included).
    void SetKeyValue(std::string key, std::string value);
    // False when the document already holds `name` in any letter case (this
    // section's own name included); the creation number is kept.
    bool SetSectionName(std::string name);
    // Destroy the key stored under that name (or under `key`'s name); a
    // missing name changes nothing.
    void RemoveKey(std::string name);
    void RemoveKey(const cmIniKeyA* key);
    // The key counter is not reset.
    void RemoveAllKeys();

   private:
    friend cmIniFileA;

    cmIniKeyA* FindKey(const std::string& trimmed) const;

    uint32_t number_ = 0;
    cmIniFileA* owner_;
    std::string name_;
    KeyTable keys_;
    uint32_t next_key_number_ = 0;
  };

  // Selects merging in operator>>: `in >> cmIniFileA::cmIniMergeA(doc)`.
  class cmIniMergeA {
   public:
    explicit cmIniMergeA(cmIniFileA& target) : doc(target) {}
    cmIniFileA& doc;
  };

  // Name to section, in name order. The document owns every section in it
  // and deletes it when it is removed.
  using SectionTable = std::map<std::string, cmIniSectionA*, ci_less_a>;

  cmIniFileA() = default;
  ~cmIniFileA();
  // Sections point back at their document, so it stays where it was made.
  cmIniFileA(const cmIniFileA&) = delete;
  cmIniFileA& operator=(const cmIniFileA&) = delete;

  // Reads the file at `path` (binary mode). False, with the document
  // untouched, when the file cannot be opened; read errors are not reported.
  bool Load(std::string path, bool merge = false);
  // Without `merge` the document is cleared first; with it the stream's
  // sections and keys are added and non-empty values overwrite. Reading
  // stops at the first failed line read; what was read so far stays.
  void Load(std::istream& in, bool merge = false);
  // The same over text held in memory.
  void LoadFromString(const std::string& text, bool merge = false);

  // Name order (Save) or creation order (SaveByOrder); "[name]" and
  // "key=value" lines, each ended by a single LF.
  void Save(std::ostream& out) const;
  void SaveByOrder(std::ostream& out) const;
  // Creates or truncates `path`; false only when it cannot be opened.
  bool Save(std::string path, bool byOrder) const;

  const SectionTable& GetSections() const { return sections_; }
  cmIniSectionA* GetSection(std::string name);
  const cmIniSectionA* GetSection(std::string name) const;
  std::string GetKeyValue(std::string section, std::string key) const;

  // Returns the section of that name, creating it when missing. Never null.
  cmIniSectionA* AddSection(std::string name);
  // AddSection, AddKey, then SetValue (empty values included).
  void SetKeyValue(std::string section, std::string key, std::string value);
  // False when `oldName` is missing or `newName` is taken.
  bool RenameSection(std::string oldName, std::string newName);
  bool RenameKey(std::string section, std::string oldName, std::string newName);
  // Destroy the section stored under that name (or under `section`'s name)
  // with its keys; a missing name changes nothing.
  void RemoveSection(std::string name);
  void RemoveSection(const cmIniSectionA* section);
  // The section counter is not reset.
  void RemoveAllSections();

 private:
  cmIniSectionA* FindSection(const std::string& trimmed) const;

  SectionTable sections_;
  uint32_t next_section_number_ = 0;
};

// doc.Load(in, false)
std::istream& operator>>(std::istream& in, cmIniFileA& doc);
// Load(in, true) on the referenced document.
std::istream& operator>>(std::istream& in, const cmIniFileA::cmIniMergeA& merge);
// doc.Save(out)
std::ostream& operator<<(std::ostream& out, const cmIniFileA& doc);

}  // namespace cm

#endif  // LDRFORGE_INI_INI_FILE_H_
