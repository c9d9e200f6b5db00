#include "store/regfile.h"

#include <QString>

#include <cstdio>

#include "sys/charset.h"

namespace platform {

namespace {

constexpr std::string_view kHeader = "REGEDIT4";
constexpr std::string_view kBom = "\xEF\xBB\xBF";

bool IsValidUtf8(std::string_view text) { return ValidUtf8Length(text) == text.size(); }

bool IsAscii(std::string_view s) {
  for (char c : s)
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  return true;
}

char AsciiLower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A cursor over the file text; every Read* gives false at a fault.
class Reader {
 public:
  explicit Reader(std::string_view text) : t_(text) {}

  int line() const { return line_; }
  // Where the cursor is, to come back to.
  struct Mark {
    size_t at;
    int line;
  };
  Mark mark() const { return {i_, line_}; }
  void reset(Mark m) {
    i_ = m.at;
    line_ = m.line;
  }
  std::string_view since(Mark m) const { return t_.substr(m.at, i_ - m.at); }
  bool atEnd() const { return i_ >= t_.size(); }
  char peek() const { return atEnd() ? '\0' : t_[i_]; }

  void skipBlanks() {
    while (!atEnd() && (t_[i_] == ' ' || t_[i_] == '\t')) ++i_;
  }

  bool atLineEnd() {
    skipBlanks();
    return atEnd() || peek() == '\n' || (peek() == '\r' && (i_ + 1 == t_.size() || t_[i_ + 1] == '\n'));
  }

  // Blanks, then the end of the line (LF or CR LF) or of the text.
  bool readLineEnd() {
    if (!atLineEnd()) return false;
    if (peek() == '\r') ++i_;
    if (peek() == '\n') {
      ++i_;
      ++line_;
    }
    return true;
  }

  void skipLine() {
    while (!atEnd() && t_[i_] != '\n') ++i_;
    readLineEnd();
  }

  bool readWord(std::string_view word) {
    if (t_.substr(i_, word.size()) != word) return false;
    i_ += word.size();
    return true;
  }

  // The rest of the line without its end, which is consumed.
  std::string_view restOfLine() {
    size_t start = i_;
    while (!atEnd() && t_[i_] != '\n') ++i_;
    std::string_view s = t_.substr(start, i_ - start);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    readLineEnd();
    return s;
  }

  // "..." with \\ and \" as the only escapes; the text may span lines.
  bool readQuoted(std::string& out) {
    if (peek() != '"') return false;
    ++i_;
    out.clear();
    while (!atEnd()) {
      char c = t_[i_++];
      if (c == '"') return true;
      if (c == '\\') {
        if (atEnd() || (t_[i_] != '\\' && t_[i_] != '"')) return false;
        c = t_[i_++];
      } else if (c == '\n') {
        ++line_;
      }
      out += c;
    }
    return false;
  }

  bool readHexNumber(uint32_t& value, size_t maxDigits) {
    size_t n = 0;
    value = 0;
    while (n < maxDigits && HexDigit(peek()) >= 0) {
      value = value << 4 | static_cast<uint32_t>(HexDigit(peek()));
      ++i_;
      ++n;
    }
    return n > 0 && HexDigit(peek()) < 0;
  }

  // Comma-separated bytes of one or two hex digits; ",\" continues the list on the next line.
  bool readBytes(std::string& out) {
    out.clear();
    skipBlanks();
    if (atLineEnd()) return true;
    for (;;) {
      uint32_t b = 0;
      if (!readHexNumber(b, 2)) return false;
      out += static_cast<char>(b);
      skipBlanks();
      if (peek() != ',') return true;
      ++i_;
      skipBlanks();
      if (peek() == '\\') {
        ++i_;
        if (!readLineEnd()) return false;
        skipBlanks();
      } else if (atLineEnd()) {
        return true;
      }
    }
  }

 private:
  std::string_view t_;
  size_t i_ = 0;
  int line_ = 1;
};

bool ReadValueData(Reader& r, RegValue& v) {
  if (r.peek() == '"') {
    v.kind = RegKind::String;
    return r.readQuoted(v.data);
  }
  if (r.readWord("dword:")) {
    v.kind = RegKind::Dword;
    const Reader::Mark start = r.mark();
    return r.readHexNumber(v.number, 8) && r.since(start).size() == 8;
  }
  if (!r.readWord("hex")) return false;
  v.kind = RegKind::Hex;
  v.number = kRegBinaryType;
  if (r.readWord("(") && !(r.readHexNumber(v.number, 8) && r.readWord(")"))) return false;
  return r.readWord(":") && r.readBytes(v.data);
}

enum class ValueLine { Read, Damaged, Fault };

// A value line from its name to its line end. Damaged: the data cannot be read
// (or is not UTF-8) within the one line; a fault at the name or "=", or a
// value that cannot be read after running over lines, is the file's.
ValueLine ReadValueLine(Reader& r, RegValue& v) {
  const int line = r.line();
  if (r.peek() == '@') {
    r.readWord("@");
  } else if (!r.readQuoted(v.name)) {
    return ValueLine::Fault;
  }
  r.skipBlanks();
  if (!r.readWord("=")) return ValueLine::Fault;
  r.skipBlanks();
  const bool dataRead = ReadValueData(r, v);
  const bool oneLine = r.line() == line;
  if (dataRead && r.readLineEnd() && IsValidUtf8(v.name) && (v.kind != RegKind::String || IsValidUtf8(v.data)))
    return ValueLine::Read;
  return oneLine ? ValueLine::Damaged : ValueLine::Fault;
}

// Whether a damaged line, written back with its line end, reads as damaged
// again (one cut short by the end of the text may not).
bool StaysDamaged(std::string_view line) {
  const std::string text = std::string(line) + "\n";
  Reader r(text);
  RegValue ignored;
  return ReadValueLine(r, ignored) == ValueLine::Damaged;
}

bool Parse(std::string_view text, RegDocument& doc, Reader& r) {
  if (text.substr(0, kBom.size()) == kBom) r.readWord(kBom);
  std::string_view header = r.restOfLine();
  while (!header.empty() && (header.back() == ' ' || header.back() == '\t')) header.remove_suffix(1);
  if (header != kHeader) return false;
  RegKey* current = nullptr;
  while (!r.atEnd()) {
    if (r.readLineEnd()) continue;
    char c = r.peek();
    if (c == ';') {
      r.skipLine();
      continue;
    }
    if (c == '[') {
      std::string_view section = r.restOfLine();
      size_t close = section.rfind(']');
      if (close == std::string_view::npos) return false;
      for (char rest : section.substr(close + 1))
        if (rest != ' ' && rest != '\t') return false;
      std::string_view path = section.substr(1, close - 1);
      // "[-key]" deletes a key when a file is imported; a stored file has no use for it.
      if (path.empty() || path[0] == '-' || NormalizeRegKeyPath(path).empty() || !IsValidUtf8(path)) return false;
      current = &doc.findOrAdd(path);
      continue;
    }
    if (!current) return false;
    const Reader::Mark lineStart = r.mark();
    RegValue v;
    const ValueLine read = ReadValueLine(r, v);
    if (read == ValueLine::Fault) return false;
    if (read == ValueLine::Damaged) {
      // One damaged value must not cost the others theirs: its line is kept as
      // it came, when written back it reads as damaged again.
      r.reset(lineStart);
      std::string_view line = r.restOfLine();
      // CRs before the line end would read as part of it once written back with an LF.
      while (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!StaysDamaged(line)) return false;
      v.kind = RegKind::Damaged;
      v.data = std::string(line);
      v.number = 0;
    }
    current->set(std::move(v));
  }
  return true;
}

void AppendQuoted(std::string& out, const std::string& text) {
  out += '"';
  for (char c : text) {
    if (c == '\\' || c == '"') out += '\\';
    out += c;
  }
  out += '"';
}

void AppendBytes(std::string& out, const std::string& bytes, size_t lineStart) {
  char hex[3];
  for (size_t k = 0; k < bytes.size(); ++k) {
    if (k > 0) {
      out += ',';
      // Long lists continue on the next line, as the export tool wraps them.
      if (out.size() - lineStart > 76) {
        out += "\\\n  ";
        lineStart = out.size() - 2;
      }
    }
    std::snprintf(hex, sizeof hex, "%02x", static_cast<unsigned char>(bytes[k]));
    out += hex;
  }
}

// The item of items whose id (as idOf gives it) is id, through the index of
// positions; the first of equal ones, as a scan would find it. The index is made
// again when it no longer covers every item or names a position that moved.
template <class Item, class IdOf>
Item* FindIndexed(std::vector<Item>& items, std::unordered_map<std::string, size_t>& index, const std::string& id,
                  IdOf idOf) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (attempt == 1 || index.size() != items.size()) {
      index.clear();
      for (size_t i = 0; i < items.size(); ++i) index.emplace(idOf(items[i]), i);
    }
    auto it = index.find(id);
    if (it == index.end()) {
      if (index.size() == items.size()) return nullptr;
      continue;
    }
    if (it->second < items.size() && idOf(items[it->second]) == id) return &items[it->second];
  }
  return nullptr;
}

}  // namespace

RegValue* RegKey::find(std::string_view name) {
  return FindIndexed(values, index, RegNameId(name), [](const RegValue& v) { return RegNameId(v.name); });
}

void RegKey::set(RegValue value) {
  if (RegValue* old = find(value.name)) {
    value.name = std::move(old->name);
    *old = std::move(value);
  } else {
    const bool indexed = index.size() == values.size();
    std::string id = RegNameId(value.name);
    values.push_back(std::move(value));
    if (indexed) index.emplace(std::move(id), values.size() - 1);
  }
}

bool RegKey::remove(std::string_view name) {
  RegValue* v = find(name);
  if (!v) return false;
  values.erase(values.begin() + (v - values.data()));
  index.clear();
  return true;
}

RegKey* RegDocument::find(std::string_view path) {
  return FindIndexed(keys, index, RegKeyId(path), [](const RegKey& k) { return RegKeyId(k.path); });
}

RegKey& RegDocument::findOrAdd(std::string_view path) {
  if (RegKey* key = find(path)) return *key;
  const bool indexed = index.size() == keys.size();
  keys.push_back(RegKey{std::string(path), {}});
  if (indexed) index.emplace(RegKeyId(path), keys.size() - 1);
  return keys.back();
}

bool RegDocument::contains(std::string_view path) const {
  std::string id = RegKeyId(path);
  for (const RegKey& key : keys) {
    std::string k = RegKeyId(key.path);
    if (k == id || (k.size() > id.size() && k.compare(0, id.size(), id) == 0 && k[id.size()] == '\\')) return true;
  }
  return false;
}

bool ParseRegFile(std::string_view text, RegDocument& doc, int* errorLine) {
  Reader r(text);
  RegDocument parsed;
  if (!Parse(text, parsed, r)) {
    if (errorLine) *errorLine = r.line();
    return false;
  }
  doc = std::move(parsed);
  return true;
}

std::string FormatRegFile(const RegDocument& doc) {
  std::string out(kHeader);
  out += "\n\n";
  char buf[32];
  for (const RegKey& key : doc.keys) {
    out += '[';
    out += key.path;
    out += "]\n";
    for (const RegValue& v : key.values) {
      if (v.kind == RegKind::Damaged) {
        out += v.data;
        out += '\n';
        continue;
      }
      size_t lineStart = out.size();
      if (v.name.empty())
        out += '@';
      else
        AppendQuoted(out, v.name);
      out += '=';
      switch (v.kind) {
        case RegKind::String:
          AppendQuoted(out, v.data);
          break;
        case RegKind::Dword:
          std::snprintf(buf, sizeof buf, "dword:%08x", v.number);
          out += buf;
          break;
        case RegKind::Damaged:  // written above
          break;
        case RegKind::Hex:
          if (v.number == kRegBinaryType) {
            out += "hex:";
          } else {
            std::snprintf(buf, sizeof buf, "hex(%x):", v.number);
            out += buf;
          }
          AppendBytes(out, v.data, lineStart);
          break;
      }
      out += '\n';
    }
    out += '\n';
  }
  return out;
}

std::string RegNameId(std::string_view name) {
  if (IsAscii(name)) {
    std::string id(name);
    for (char& c : id) c = AsciiLower(c);
    return id;
  }
  return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toCaseFolded().toStdString();
}

std::string NormalizeRegKeyPath(std::string_view path) {
  std::string out;
  size_t start = 0;
  while (start <= path.size()) {
    size_t end = path.find('\\', start);
    if (end == std::string_view::npos) end = path.size();
    if (end > start) {
      if (!out.empty()) out += '\\';
      out += path.substr(start, end - start);
    }
    start = end + 1;
  }
  return out;
}

std::string RegKeyId(std::string_view path) { return RegNameId(NormalizeRegKeyPath(path)); }

}  // namespace platform
