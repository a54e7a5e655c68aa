// INI files: sections of name=value lines, section and key names compared
// without regard to ASCII case.
//
// The whole file is read when the object is made and kept in memory; changes
// reach the disk only through UpdateFile, which replaces the file atomically
// (a temporary file in the same folder, flushed, renamed over it) with the
// object's file mode. Reading: lines are trimmed; "[name]" opens a section;
// "name=value" is an entry (name and value trimmed); lines starting with ";"
// are comments and are kept in place; lines before the first section, blank
// lines and entries without "=" are not entries (blank lines and lines before
// the first section are dropped on rewrite, an entry without "=" is kept as
// written). Of two sections of one name the second's entries join the first;
// of two entries of one name in a section the first is the one read and
// written.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/classes/Lists.h"
#include "platform/rtl/SysUtils.h"

namespace vcl {

VCL_EXCEPTION_CLASS(EIniFileException, Exception);

class TIniFile {
 public:
  // Reads `fileName`; a missing file is an empty one. Raises EFOpenError
  // "Cannot open file \"<name>\". <reason>" when it exists but cannot be read.
  explicit TIniFile(std::string fileName, uint32_t mode = 0600);

  const std::string& FileName() const { return FFileName; }
  // The permission bits UpdateFile gives the file.
  uint32_t Mode() const { return FMode; }
  void SetMode(uint32_t mode) { FMode = mode; }

  bool SectionExists(const std::string& section) const;
  bool ValueExists(const std::string& section, const std::string& ident) const;
  std::string ReadString(const std::string& section, const std::string& ident, const std::string& def) const;
  // The value as a decimal or $hex integer; `def` when absent or malformed.
  int32_t ReadInteger(const std::string& section, const std::string& ident, int32_t def) const;
  // ReadInteger(section, ident, def) != 0.
  bool ReadBool(const std::string& section, const std::string& ident, bool def) const;

  // Adds or replaces an entry (a new section goes to the end of the file). A
  // section name with "]" or a line break, a key that is empty, holds "=" or a
  // line break or starts with "[" or ";", and a value with a line break raise
  // EIniFileException "Invalid INI file name, key or value", since the file
  // could not give them back.
  void WriteString(const std::string& section, const std::string& ident, const std::string& value);
  void WriteInteger(const std::string& section, const std::string& ident, int32_t value);
  // Writes "1" or "0".
  void WriteBool(const std::string& section, const std::string& ident, bool value);

  // The section names, in file order.
  void ReadSections(TStringList& sections) const;
  // The keys of a section, in file order.
  void ReadSection(const std::string& section, TStringList& idents) const;
  // The "name=value" lines of a section, in file order.
  void ReadSectionValues(const std::string& section, TStringList& lines) const;
  void EraseSection(const std::string& section);
  void DeleteKey(const std::string& section, const std::string& ident);

  // The file's text as UpdateFile writes it, lines ending with CR LF.
  std::string Text() const;
  // Replaces the file atomically with Text() and the file mode.
  void UpdateFile();

 private:
  struct TLine {
    std::string Name;  // of an entry; empty for a comment or a line without "="
    std::string Value;
    std::string Raw;  // a comment or a line without "=", as read
  };
  struct TSection {
    std::string Name;
    std::vector<TLine> Lines;
  };
  void Parse(const std::string& text);
  const TSection* Find(const std::string& section) const;
  TSection* Find(const std::string& section);
  static const TLine* FindLine(const TSection& s, const std::string& ident);
  std::string FFileName;
  uint32_t FMode;
  std::vector<TSection> FSections;
};

}  // namespace vcl
