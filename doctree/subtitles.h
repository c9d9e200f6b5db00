// Subtitles for the player: the ones beside a media file, and a subtitle file
// as WebVTT (the form browsers' <track> reads), converted from SubRip as it is asked for.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "doctree/folderentries.h"

// A subtitle file's name: one ending in ".srt" or ".vtt" (any letter case).
bool IsSubtitleName(std::string_view name);
// A SubRip one (".srt"), which WebVTT needs converted.
bool IsSrtName(std::string_view name);

// The subtitles of the media file among the folder's entries: those named as
// the file without its extension, then ".srt" or ".vtt", or a language or
// other tag and then the extension ("film.srt", "film.ru.srt", "film.vtt"), in
// the order of the entries.
std::vector<std::string_view> SubtitlesOf(std::string_view mediaName, const std::vector<TFolderEntry>& entries);

// The tag between the base name and the extension ("ru" of "film.ru.srt"), or empty.
std::string_view SubtitleTag(std::string_view mediaName, std::string_view subtitleName);

// The subtitle text as WebVTT in UTF-8. A text that is not valid UTF-8 is read
// as Windows-1251 (the charset of Russian subtitles made on Windows); a byte
// order mark is dropped and line ends become LF. SubRip (srt) cues lose their
// counters, their times take "." before the milliseconds, and "<font>" tags
// (no WebVTT markup) are dropped; a block without a readable time line is
// passed over. A WebVTT text comes back in UTF-8, otherwise as it is.
std::string SubtitleAsVtt(std::string_view bytes, bool srt);
