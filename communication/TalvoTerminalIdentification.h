#pragma once
// Parsing of the identification texts of the maker's instruments: model name,
// 8-digit technological number, firmware revision ("r" digit "." 1-3 digits)
// and, from USB instruments, "VID=", "PID=" and "EAL=" tokens of four hex
// digits. Texts are UTF-8; the functions keep no state.
#include <string>

namespace mrl {

// The text without the USB tokens, the technological number (with what
// follows it up to a blank) and the revision, trimmed.
std::string IDName(const std::string& aID);
// The first 8-digit number, trimmed; empty when there is none.
std::string IDTechNumber(const std::string& aID);
// The first revision token, trimmed; empty when there is none.
std::string IDRevision(const std::string& aID);
// The numbers of the revision; -1 without a revision or a number.
int IDMajorVersion(const std::string& aID);
int IDMinorVersion(const std::string& aID);
// "name (revision)" with both; the name alone without a revision; otherwise
// the text unchanged.
std::string IDDescription(const std::string& aID);

}  // namespace mrl
