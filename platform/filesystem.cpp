#include "platform/filesystem.h"

namespace platform {

struct FindSearch::State {};

std::string ToLinuxPath(const std::string& path) { return path; }
std::string FromLinuxName(const std::string& name) { return name; }
uint32_t GetFileAttributes(const std::string&) { return INVALID_FILE_ATTRIBUTES; }
bool FileExists(const std::string&) { return false; }

FindSearch::FindSearch() = default;
FindSearch::~FindSearch() = default;
FindSearch::FindSearch(FindSearch&&) noexcept = default;
FindSearch& FindSearch::operator=(FindSearch&&) noexcept = default;
bool FindSearch::First(const std::string&, WIN32_FIND_DATA&) { return false; }
bool FindSearch::Next(WIN32_FIND_DATA&) { return false; }
void FindSearch::Close() { state_.reset(); }

}  // namespace platform
