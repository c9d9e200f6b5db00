/*
 * Gives application/octet-stream as the type of any file name; the table handed in is neither
 * filled nor read here.
 */
#include "http/contenttypes.h"

#include "host/serverhost.h"

void FillMimeTypes(std::vector<std::string>&) {}

std::string LookupContentType(const std::vector<std::string>&, const std::string&) {
  return "application/octet-stream";
}

std::string TServerHost::GetContentType(const std::string& fileName) const {
  return LookupContentType(MimeTypes, fileName);
}
