// The pages of media files: the player of one video or audio file with every
// subtitle beside it as a track, and a folder's media as an M3U8 playlist.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace platform {
class DirectoryEntries;
}

// The player page of filePath (the program's path form, below rootPath) with
// the subtitles among its folder's entries (null: none) as tracks, the first
// one shown; texts in the interface language (0 Russian, 1 English).
std::string MakePlayerPage(std::string_view filePath, std::string_view rootPath,
                           const std::shared_ptr<const platform::DirectoryEntries>& folder, int32_t language);

// The video and audio files of the directory dirPath, in the listing's name
// order, as an extended M3U playlist in UTF-8 whose entries are absolute URLs:
// origin ("http://host:port", empty for paths alone), then each file's path.
std::string MakePlaylist(std::string_view dirPath, std::string_view rootPath,
                         const std::shared_ptr<const platform::DirectoryEntries>& entries, std::string_view origin,
                         int32_t language);
