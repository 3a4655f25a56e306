#pragma once
// What an SMS text becomes before the modem takes it: the four steps of the
// economy (text-mode) format on UTF-16 code units, and the UCS2 PDUs of the
// informative format.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mrl {

// Superscript and subscript digits and letters become plain ASCII.
std::u16string NormalizeText(std::u16string_view aText);
// Russian letters become Latin letters.
std::u16string TransliterateText(std::u16string_view aText);
// Keeps line feed, carriage return, printable ASCII but the grave accent, ¤,
// § and €. The escape character is dropped too: only the escape step may
// emit it, since an escape in the text aborts the modem's text entry.
std::u16string FilterGSMCharacters(std::u16string_view aText);
// Characters of the GSM 03.38 extension table become their escape pairs.
std::u16string EscapeGSMCharacters(std::u16string_view aText);
// The four steps in order: the bytes text mode sends (every code below 256).
std::string PrepareGSM7Text(std::string_view aUTF8);

inline constexpr std::size_t kMaxSMSLength = 70;      // one UCS2 part
inline constexpr std::size_t kMaxSMSPartLength = 67;  // each part of a long one
inline constexpr std::size_t kMaxSMSParts = 255;

// Whether a number may go to the modem: an optional "+" and digits.
bool IsValidSMSNumber(std::string_view aNumber);

// One-part and part PDUs as upper-case hex text; throw std::length_error for
// a text beyond its limit.
std::string BuildSinglePDU(std::string_view aNumber, std::u16string_view aText);
std::string BuildPartPDU(std::string_view aNumber, std::u16string_view aText, uint8_t aPartIndex,
                         uint8_t aReference, uint8_t aParts, uint8_t aSequence);
// The PDUs of a message: one when it fits, else parts of 67 units (66 where
// the 67th would cut a surrogate pair), at most 255, one reference for all.
std::vector<std::string> BuildPDUs(std::string_view aNumber, std::u16string_view aText, uint8_t aReference);
// The length to announce with AT+CMGS for a PDU (its octets without the SMSC
// length octet).
int PDULength(std::string_view aPDU);

}  // namespace mrl
