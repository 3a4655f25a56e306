#pragma once
// Text helpers: code pages, UTF-16 counting, case folding of names.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

bool IsValidUTF8(std::string_view s);
// Text fit to store: every byte of an invalid sequence becomes U+FFFD, and
// so does a NUL (names and texts end there for many readers). Valid text
// without NUL comes back unchanged.
std::string ToStorableUTF8(std::string_view s);
bool IsStorableUTF8(std::string_view s);
// Windows-1251 bytes to UTF-8 and back (unmappable characters become '?').
std::string CP1251ToUTF8(std::string_view s);
std::string UTF8ToCP1251(std::string_view s);
// UTF-16 (little or big endian, no BOM) to UTF-8 and back.
std::string UTF16ToUTF8(std::u16string_view s);
std::u16string UTF8ToUTF16(std::string_view s);
std::string UTF16LEBytesToUTF8(std::string_view bytes);
std::string UTF16BEBytesToUTF8(std::string_view bytes);

// Number of UTF-16 code units of a UTF-8 text (the unit the system counts in).
std::size_t UTF16Length(std::string_view utf8);
// The first n UTF-16 units of a UTF-8 text (never splits a surrogate pair).
std::string UTF16Left(std::string_view utf8, std::size_t n);

// Case-insensitive (ASCII and Cyrillic) comparison of UTF-8 names.
std::string LowerCase(std::string_view s);
std::string UpperCase(std::string_view s);
bool SameText(std::string_view a, std::string_view b);
int CompareText(std::string_view a, std::string_view b);
// A hash that agrees with SameText (equal hashes for texts that differ in case).
std::size_t TextHash(std::string_view s);

// "&", "<", ">" and the double quote as character entities; with
// aApostrophe the apostrophe too, as "&#39;".
std::string EscapeHTML(std::string_view aText, bool aApostrophe = false);

// Drops leading and trailing control characters and spaces (bytes up to ' ').
std::string Trim(std::string_view s);
// Parts between separators; an empty text gives no parts.
std::vector<std::string> SplitString(std::string_view s, char sep);
bool StartsText(std::string_view prefix, std::string_view s);

}  // namespace mrl
