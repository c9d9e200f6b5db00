/*
 * Finds the subtitles that belong to a media file by comparing names, and turns a subtitle file's
 * bytes into WebVTT. Matching strips both extensions and looks at what the subtitle's name has
 * after the media file's base name. Conversion first brings the text to UTF-8, then walks SubRip
 * line by line: a timing line opens a cue, a blank line closes it, and the lines between are
 * copied with small repairs. Lines that fit nowhere are skipped, so a damaged block costs that
 * block and not the file.
 */
#include "doctree/subtitles.h"

#include <QByteArray>
#include <QString>
#include <QStringDecoder>

#include "sys/charset.h"

namespace {

// Folds ASCII capitals in the name but not in the tail, so the tail must be given in lower case.
bool EndsWithLetters(std::string_view name, std::string_view tail) {
  if (name.size() < tail.size()) return false;
  const std::string_view end = name.substr(name.size() - tail.size());
  for (size_t i = 0; i < tail.size(); ++i) {
    char c = end[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != tail[i]) return false;
  }
  return true;
}

std::string_view BaseOf(std::string_view name) {
  const size_t dot = name.rfind('.');
  // A dot in first place starts the name and not an extension, so ".srt" stays whole.
  return dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string ToUtf8(std::string_view bytes) {
  // The mark has to go before the check below, since it is valid UTF-8 itself and would otherwise
  // stay in the text.
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (platform::ValidUtf8Length(bytes) == bytes.size()) return std::string(bytes);
  // ICU's converter, through Qt built with it (as Debian's is).
  QStringDecoder cp1251("windows-1251");
  // Without that converter the bytes are read as Latin-1, which has a character for each byte, so
  // decoding still gives a text.
  const QString text = cp1251.isValid() ? cp1251.decode(QByteArrayView(bytes.data(), static_cast<qsizetype>(bytes.size())))
                                        : QString::fromLatin1(bytes.data(), static_cast<qsizetype>(bytes.size()));
  return text.toStdString();
}

// "H:MM:SS,mmm" (one or more hour digits, "," or "." before 1 to 3 digits of
// milliseconds) as WebVTT's "HH:MM:SS.mmm"; false for anything else.
bool TakeTime(std::string_view& line, std::string& out) {
  auto digits = [&](size_t at, size_t min, size_t max) {
    size_t n = 0;
    while (at + n < line.size() && n < max && line[at + n] >= '0' && line[at + n] <= '9') ++n;
    // Too few digits count as 0, which the callers read as "no number here".
    return n >= min ? n : 0;
  };
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  const size_t h = digits(0, 1, 3);
  // The length test comes first, so the fixed positions of ":MM:SS" after the hours can be read
  // without leaving the line.
  if (!h || h + 6 > line.size() || line[h] != ':' || digits(h + 1, 2, 2) != 2 || line[h + 3] != ':' ||
      digits(h + 4, 2, 2) != 2)
    return false;
  size_t end = h + 6;
  std::string ms = "000";
  if (end < line.size() && (line[end] == ',' || line[end] == '.')) {
    const size_t m = digits(end + 1, 1, 3);
    if (!m) return false;
    ms = std::string(line.substr(end + 1, m));
    // The digits are a decimal fraction, so zeros go on the right: "1:02:03,5" becomes
    // "01:02:03.500".
    ms.append(3 - m, '0');
    end += 1 + m;
  }
  if (h == 1) out += '0';
  out.append(line.substr(0, h + 6));
  out += '.';
  out += ms;
  line.remove_prefix(end);
  return true;
}

// "00:00:01,000 --> 00:00:02,500 X1:..." as a WebVTT timing line (SubRip's
// position marks dropped).
bool TimingLine(std::string_view line, std::string& out) {
  // Collected apart, so a line that fails at its second time leaves nothing in out.
  std::string timing;
  if (!TakeTime(line, timing)) return false;
  while (!line.empty() && line.front() == ' ') line.remove_prefix(1);
  if (line.substr(0, 3) != "-->") return false;
  line.remove_prefix(3);
  timing += " --> ";
  if (!TakeTime(line, timing)) return false;
  out += timing;
  out += '\n';
  return true;
}

// A cue's text line: "<font ...>" and "</font>" dropped, and "-->", which would
// end a WebVTT cue, broken.
void AppendCueLine(std::string& out, std::string_view line) {
  for (size_t at = 0; at < line.size();) {
    if (line[at] == '<') {
      const std::string_view rest = line.substr(at);
      // Cut to the tail's own length, the text makes this a test of how the rest begins, in any
      // letter case. A tag with no ">" on its line is kept as text.
      if (EndsWithLetters(rest.substr(0, 5), "<font") || EndsWithLetters(rest.substr(0, 6), "</font")) {
        const size_t close = line.find('>', at);
        if (close != std::string_view::npos) {
          at = close + 1;
          continue;
        }
      }
    }
    if (line.compare(at, 3, "-->") == 0) {
      out += "--&gt;";
      at += 3;
      continue;
    }
    out += line[at++];
  }
  out += '\n';
}

}  // namespace

bool IsSrtName(std::string_view name) { return EndsWithLetters(name, ".srt"); }

bool IsSubtitleName(std::string_view name) { return IsSrtName(name) || EndsWithLetters(name, ".vtt"); }

std::string_view SubtitleTag(std::string_view mediaName, std::string_view subtitleName) {
  const std::string_view base = BaseOf(mediaName);
  const std::string_view middle = BaseOf(subtitleName);
  // For "film.mkv", "film.ru.srt" leaves "film.ru", and skipping "film" and the dot gives "ru";
  // "film.srt" leaves nothing. The names are not compared here: the subtitle's must already begin
  // with the base and a dot. The result is a view into subtitleName.
  if (middle.size() <= base.size() + 1) return {};
  return middle.substr(base.size() + 1);
}

std::vector<std::string_view> SubtitlesOf(std::string_view mediaName, const std::vector<TFolderEntry>& entries) {
  const std::string_view base = BaseOf(mediaName);
  std::vector<std::string_view> found;
  for (const TFolderEntry& e : entries) {
    const std::string_view name = e.name;
    // Four characters beyond the base leave room for the extension and keep the index in the next
    // test within the name.
    if (e.IsFolder() || !IsSubtitleName(name) || name.size() < base.size() + 4) continue;
    // The dot keeps "film2.srt" away from "film.mkv"; the base must match in letter case too.
    if (name.compare(0, base.size(), base) != 0 || name[base.size()] != '.') continue;
    // At most one tag, without dots of its own, between the base and the extension.
    const std::string_view tag = SubtitleTag(mediaName, name);
    if (tag.find('.') != std::string_view::npos) continue;
    found.push_back(name);
  }
  // These are views of the entries' names, not copies, so those names must outlive the result.
  return found;
}

std::string SubtitleAsVtt(std::string_view bytes, bool srt) {
  const std::string text = ToUtf8(bytes);
  std::string out;
  if (!srt) {
    out.reserve(text.size());
    for (char c : text)
      if (c != '\r') out += c;
    return out;
  }
  out.reserve(text.size() + 16);
  out += "WEBVTT\n\n";
  std::string_view rest = text;
  // Blocks are separated by blank lines: a counter (optional), the time line, text lines.
  bool inCue = false;
  // Set by the first line of a block with an arrow, readable or not. After an unreadable one the
  // block's other lines are skipped until a blank line resets both flags.
  bool sawTiming = false;
  while (!rest.empty()) {
    const size_t eol = rest.find('\n');
    std::string_view line = rest.substr(0, eol);
    rest = eol == std::string_view::npos ? std::string_view() : rest.substr(eol + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const bool blank = line.find_first_not_of(" \t") == std::string_view::npos;
    if (blank) {
      if (inCue) out += '\n';
      inCue = false;
      sawTiming = false;
      continue;
    }
    // Tested before the arrow, so within a cue a line holding "-->" is text and does not start
    // another cue.
    if (inCue) {
      AppendCueLine(out, line);
      continue;
    }
    if (!sawTiming && line.find("-->") != std::string_view::npos) {
      sawTiming = true;
      inCue = TimingLine(line, out);
      continue;
    }
    // A counter before the time line, or a line of a block that had none.
  }
  // The last cue may end with the file and not a blank line; it is closed here the same way.
  if (inCue) out += '\n';
  return out;
}
