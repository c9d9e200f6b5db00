// The generated listing of a directory: the byte rules of its links, sizes and
// escaped names.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// URL path bytes of a path below the root (its part after the root, beginning
// with a backslash): "\" becomes "/", A to Z, a to z, 0 to 9 and "-._~" stay as
// they are, and every other byte is written as "%XX" (upper-case hex), so the
// link is plain ASCII and maps back to exactly these bytes.
std::string EncodeUrlPath(std::string_view path);
// Appends the link bytes of one name, by the same rule, a backslash among them.
void AppendUrlName(std::string& out, std::string_view name);

// Appends the text with "&", "<", ">" and the double quote as character references.
// singleQuote also escapes "'" (as &#39;), for values inside single-quoted attributes.
void AppendHtmlEscaped(std::string& out, std::string_view text, bool singleQuote = false);
// Appends a name as a page shows it: its UTF-8 text (U+FFFD for each byte that
// is not part of it), escaped.
void AppendShownName(std::string& out, std::string_view name);

// The text of the link to a folder's archive ("?zip") in the interface language
// (0 Russian, 1 English), and the paragraph the listing ends with while folders are offered so.
std::string_view ZipLinkText(int32_t language);
std::string ZipLinkParagraph(int32_t language);

// The size column of a file: the low half in decimal, preceded by
// "<high> * 2^32 + " when the high half is not zero.
std::string SizeText(uint32_t high, uint32_t low);
