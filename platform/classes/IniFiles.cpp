// INI files kept in memory and saved atomically.
#include "platform/classes/IniFiles.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/rtl/Conversions.h"
#include "platform/win/AtomicFile.h"

namespace vcl {

namespace {

std::string Trim(std::string_view s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(b, e - b));
}

bool HasBreak(const std::string& s) {
  return s.find_first_of("\r\n") != std::string::npos;
}

std::string ReadWholeFile(const std::string& fileName) {
  const int fd = ::open(fileName.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::string();
    throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(errno));
  }
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      throw EFOpenError("Cannot open file \"" + fileName + "\". " + std::strerror(err));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return text;
}

}  // namespace

TIniFile::TIniFile(std::string fileName, uint32_t mode) : FFileName(std::move(fileName)), FMode(mode) {
  Parse(ReadWholeFile(FFileName));
}

void TIniFile::Parse(const std::string& text) {
  TStringList lines;
  lines.SetText(text);
  TSection* cur = nullptr;
  for (int32_t i = 0; i < lines.Count(); ++i) {
    const std::string s = Trim(lines[i]);
    if (s.empty()) continue;
    if (s.front() == '[' && s.back() == ']' && s.size() >= 2) {
      const std::string name = Trim(std::string_view(s).substr(1, s.size() - 2));
      cur = Find(name);
      if (!cur) {
        FSections.push_back(TSection{name, {}});
        cur = &FSections.back();
      }
      continue;
    }
    if (!cur) continue;
    const size_t eq = s.find('=');
    if (s.front() == ';' || eq == std::string::npos || eq == 0) {
      cur->Lines.push_back(TLine{std::string(), std::string(), s});
      continue;
    }
    cur->Lines.push_back(TLine{Trim(std::string_view(s).substr(0, eq)),
                               Trim(std::string_view(s).substr(eq + 1)), std::string()});
  }
}

const TIniFile::TSection* TIniFile::Find(const std::string& section) const {
  for (const TSection& s : FSections)
    if (SameText(s.Name, section)) return &s;
  return nullptr;
}

TIniFile::TSection* TIniFile::Find(const std::string& section) {
  return const_cast<TSection*>(static_cast<const TIniFile*>(this)->Find(section));
}

const TIniFile::TLine* TIniFile::FindLine(const TSection& s, const std::string& ident) {
  for (const TLine& l : s.Lines)
    if (!l.Name.empty() && SameText(l.Name, ident)) return &l;
  return nullptr;
}

bool TIniFile::SectionExists(const std::string& section) const {
  return Find(section) != nullptr;
}

bool TIniFile::ValueExists(const std::string& section, const std::string& ident) const {
  const TSection* s = Find(section);
  return s && FindLine(*s, ident);
}

std::string TIniFile::ReadString(const std::string& section, const std::string& ident,
                                 const std::string& def) const {
  const TSection* s = Find(section);
  const TLine* l = s ? FindLine(*s, ident) : nullptr;
  return l ? l->Value : def;
}

int32_t TIniFile::ReadInteger(const std::string& section, const std::string& ident, int32_t def) const {
  int32_t v;
  return TryStrToInt(ReadString(section, ident, std::string()), v) ? v : def;
}

bool TIniFile::ReadBool(const std::string& section, const std::string& ident, bool def) const {
  return ReadInteger(section, ident, def ? 1 : 0) != 0;
}

void TIniFile::WriteString(const std::string& section, const std::string& ident, const std::string& value) {
  const std::string key = Trim(ident), sec = Trim(section);
  if (HasBreak(section) || section.find(']') != std::string::npos || key.empty() || HasBreak(ident) ||
      ident.find('=') != std::string::npos || key.front() == '[' || key.front() == ';' || HasBreak(value))
    throw EIniFileException("Invalid INI file name, key or value");
  TSection* s = Find(sec);
  if (!s) {
    FSections.push_back(TSection{sec, {}});
    s = &FSections.back();
  }
  if (const TLine* l = FindLine(*s, key)) {
    const_cast<TLine*>(l)->Value = Trim(value);
    return;
  }
  s->Lines.push_back(TLine{key, Trim(value), std::string()});
}

void TIniFile::WriteInteger(const std::string& section, const std::string& ident, int32_t value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const std::string& section, const std::string& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::ReadSections(TStringList& sections) const {
  sections.BeginUpdate();
  sections.Clear();
  for (const TSection& s : FSections) sections.Add(s.Name);
  sections.EndUpdate();
}

void TIniFile::ReadSection(const std::string& section, TStringList& idents) const {
  idents.BeginUpdate();
  idents.Clear();
  if (const TSection* s = Find(section))
    for (const TLine& l : s->Lines)
      if (!l.Name.empty()) idents.Add(l.Name);
  idents.EndUpdate();
}

void TIniFile::ReadSectionValues(const std::string& section, TStringList& lines) const {
  lines.BeginUpdate();
  lines.Clear();
  if (const TSection* s = Find(section))
    for (const TLine& l : s->Lines)
      if (!l.Name.empty()) lines.Add(l.Name + "=" + l.Value);
  lines.EndUpdate();
}

void TIniFile::EraseSection(const std::string& section) {
  for (auto it = FSections.begin(); it != FSections.end(); ++it)
    if (SameText(it->Name, section)) {
      FSections.erase(it);
      return;
    }
}

void TIniFile::DeleteKey(const std::string& section, const std::string& ident) {
  TSection* s = Find(section);
  if (!s) return;
  for (auto it = s->Lines.begin(); it != s->Lines.end(); ++it)
    if (!it->Name.empty() && SameText(it->Name, ident)) {
      s->Lines.erase(it);
      return;
    }
}

std::string TIniFile::Text() const {
  std::string out;
  for (size_t i = 0; i < FSections.size(); ++i) {
    if (i > 0) out += "\r\n";
    out += "[" + FSections[i].Name + "]\r\n";
    for (const TLine& l : FSections[i].Lines)
      out += (l.Name.empty() ? l.Raw : l.Name + "=" + l.Value) + "\r\n";
  }
  return out;
}

void TIniFile::UpdateFile() {
  SaveFileAtomically(FFileName, Text(), FMode);
}

}  // namespace vcl
