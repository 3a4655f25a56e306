/*
 * Turns a message text into what a GSM modem takes, in one of two forms. For text mode,
 * PrepareGSM7Text normalises, transliterates, filters and escapes the UTF-16 text and returns
 * bytes. For PDU mode, BuildPDUs leaves the characters as they are, splits a long text and writes
 * each piece as hex together with the number; PDULength then gives the length to announce. The
 * only state is three constant tables, each built on first use.
 */
#include "notifications/GSMText.h"

#include <stdexcept>
#include <unordered_map>

#include "platform/Text.h"

namespace mrl {

namespace {

const std::unordered_map<char16_t, char16_t>& NormalizationTable() {
  static const std::unordered_map<char16_t, char16_t> table = [] {
    std::unordered_map<char16_t, char16_t> t;
    // Superscript 1, 2 and 3 lie apart from the other superscripts, so these are listed one by
    // one; the subscripts are contiguous and are computed. With i = 2 both 0x00B2 and 0x2082 map
    // to "2".
    const char16_t superscripts[] = {0x2070, 0x00B9, 0x00B2, 0x00B3, 0x2074, 0x2075, 0x2076, 0x2077, 0x2078, 0x2079};
    for (int i = 0; i < 10; ++i) {
      t[superscripts[i]] = u'0' + i;
      t[static_cast<char16_t>(0x2080 + i)] = u'0' + i;
    }
    const std::pair<char16_t, char16_t> letters[] = {
        {0x1D2C, u'A'}, {0x1D2E, u'B'}, {0x1D30, u'D'}, {0x1D31, u'E'}, {0x1D33, u'G'}, {0x1D34, u'H'},
        {0x1D35, u'I'}, {0x1D36, u'J'}, {0x1D37, u'K'}, {0x1D38, u'L'}, {0x1D39, u'M'}, {0x1D3A, u'N'},
        {0x1D3C, u'O'}, {0x1D3E, u'P'}, {0x1D3F, u'R'}, {0x1D40, u'T'}, {0x1D41, u'U'}, {0x2C7D, u'V'},
        {0x1D42, u'W'},
        {0x1D43, u'a'}, {0x1D47, u'b'}, {0x1D9C, u'c'}, {0x1D48, u'd'}, {0x1D49, u'e'}, {0x1DA0, u'f'},
        {0x1D4D, u'g'}, {0x02B0, u'h'}, {0x2071, u'i'}, {0x02B2, u'j'}, {0x1D4F, u'k'}, {0x02E1, u'l'},
        {0x1D50, u'm'}, {0x207F, u'n'}, {0x1D52, u'o'}, {0x1D56, u'p'}, {0x02B3, u'r'}, {0x02E2, u's'},
        {0x1D57, u't'}, {0x1D58, u'u'}, {0x1D5B, u'v'}, {0x02B7, u'w'}, {0x02E3, u'x'}, {0x02B8, u'y'},
        {0x1DBB, u'z'},
        {0x2090, u'a'}, {0x2091, u'e'}, {0x2095, u'h'}, {0x1D62, u'i'}, {0x2C7C, u'j'}, {0x2096, u'k'},
        {0x2097, u'l'}, {0x2098, u'm'}, {0x2099, u'n'}, {0x2092, u'o'}, {0x209A, u'p'}, {0x1D63, u'r'},
        {0x209B, u's'}, {0x209C, u't'}, {0x1D64, u'u'}, {0x1D65, u'v'}, {0x2093, u'x'},
    };
    for (const auto& [from, to] : letters) t[from] = to;
    return t;
  }();
  return table;
}

const std::unordered_map<char16_t, std::u16string>& TransliterationTable() {
  static const std::unordered_map<char16_t, std::u16string> table = [] {
    // The capitals А..Я in code order (Ё apart), each with its Latin text.
    const char16_t* latin[] = {u"A", u"B",  u"V",  u"G",   u"D", u"E", u"Zh", u"Z", u"I",  u"I",  u"K",
                               u"L", u"M",  u"N",  u"O",   u"P", u"R", u"S",  u"T", u"U",  u"F",  u"H",
                               u"Ts", u"Ch", u"Sh", u"Sch", u"",  u"Y", u"",   u"E", u"Yu", u"Ya"};
    std::unordered_map<char16_t, std::u16string> t;
    // The position in the list is the offset from 0x0410 for a capital and from 0x0430 for a small
    // letter, so an entry must never be added or left out. Entry 25 gives 0x0429 "Sch" and 0x0449
    // "sch". Entries 26 and 28, the hard and soft signs, are empty: these letters vanish.
    for (int i = 0; i < 32; ++i) {
      const std::u16string capital = latin[i];
      std::u16string small = capital;
      for (char16_t& c : small)
        if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
      t[static_cast<char16_t>(0x0410 + i)] = capital;
      t[static_cast<char16_t>(0x0430 + i)] = small;
    }
    t[0x0401] = u"E";
    t[0x0451] = u"e";
    return t;
  }();
  return table;
}

const std::unordered_map<char16_t, char16_t>& GSMExtensionTable() {
  // Each value is the code that follows the escape, not a character to show: "{" goes out as 27,
  // 40.
  static const std::unordered_map<char16_t, char16_t> table = {
      {u'\f', 10}, {u'^', 20}, {u'{', 40}, {u'}', 41}, {u'\\', 47},
      {u'[', 60},  {u'~', 61}, {u']', 62}, {u'|', 64}, {0x20AC, 101},
  };
  return table;
}

constexpr char16_t kEscape = 27;

bool InFilterSet(char16_t c) {
  // Braces, brackets and the like pass here because the escape step still has to see them. Both
  // halves of a surrogate pair fail the test, so an emoji disappears whole.
  return c == 10 || c == 13 || (c >= 32 && c <= 95) || (c >= 97 && c <= 126) || c == 0x00A4 || c == 0x00A7 ||
         c == 0x20AC;
}

void AppendHex(std::string& aOut, unsigned aValue, int aDigits) {
  static const char kHex[] = "0123456789ABCDEF";
  // Writes the highest digit first and pads with zeros; bits above aDigits digits are lost. 140 in
  // two digits gives "8C".
  for (int shift = (aDigits - 1) * 4; shift >= 0; shift -= 4) aOut += kHex[(aValue >> shift) & 15];
}

// Destination length, type of address and the swapped semi-octets.
std::string Destination(std::string_view aNumber) {
  // The length counts digits, not octets, and an odd last digit is paired with "F". "+12345" gives
  // "05", "91", "2143F5"; without the "+" the result is the same.
  std::string digits;
  for (char c : aNumber)
    if (c != '+') digits += c;
  std::string out;
  AppendHex(out, static_cast<unsigned>(digits.size()), 2);
  out += "91";
  for (std::size_t i = 0; i < digits.size(); i += 2) {
    if (i + 1 < digits.size()) {
      out += digits[i + 1];
      out += digits[i];
    } else {
      out += 'F';
      out += digits[i];
    }
  }
  return out;
}

void AppendUCS2(std::string& aOut, std::u16string_view aText) {
  // Four digits for each UTF-16 unit, so a character outside the basic plane takes two groups.
  for (char16_t c : aText) AppendHex(aOut, c, 4);
}

bool IsHighSurrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

}  // namespace

std::u16string NormalizeText(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  const auto& table = NormalizationTable();
  for (char16_t c : aText) {
    const auto it = table.find(c);
    out += it != table.end() ? it->second : c;
  }
  return out;
}

std::u16string TransliterateText(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  const auto& table = TransliterationTable();
  for (char16_t c : aText) {
    const auto it = table.find(c);
    if (it != table.end())
      out += it->second;
    else
      out += c;
  }
  return out;
}

std::u16string FilterGSMCharacters(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (char16_t c : aText)
    if (InFilterSet(c)) out += c;
  return out;
}

std::u16string EscapeGSMCharacters(std::u16string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  const auto& table = GSMExtensionTable();
  for (char16_t c : aText) {
    const auto it = table.find(c);
    if (it != table.end()) {
      out += kEscape;
      out += it->second;
    } else {
      out += c;
    }
  }
  return out;
}

std::string PrepareGSM7Text(std::string_view aUTF8) {
  // The filter must come after the first two steps, or it would drop the superscripts and Russian
  // letters they replace, and before the escape step, whose code 27 it would remove. "x² {"
  // becomes "x", "2", space, 27, 40.
  const std::u16string prepared =
      EscapeGSMCharacters(FilterGSMCharacters(TransliterateText(NormalizeText(UTF8ToUTF16(aUTF8)))));
  std::string bytes;
  bytes.reserve(prepared.size());
  // After the filter only codes below 256 are left, but for "€", which the
  // escape step turned into escape and "e".
  for (char16_t c : prepared)
    if (c < 256) bytes += static_cast<char>(c);
  return bytes;
}

bool IsValidSMSNumber(std::string_view aNumber) {
  // Only one leading "+" is taken off, so "+" alone and "++1" are both refused. Destination copies
  // whatever characters it gets, so this check has to come before a PDU is built.
  if (!aNumber.empty() && aNumber.front() == '+') aNumber.remove_prefix(1);
  if (aNumber.empty() || aNumber.size() > 20) return false;
  for (char c : aNumber)
    if (c < '0' || c > '9') return false;
  return true;
}

std::string BuildSinglePDU(std::string_view aNumber, std::u16string_view aText) {
  if (aText.size() > kMaxSMSLength) throw std::length_error("SMS maximum length exceeded");
  std::string pdu = "001100" + Destination(aNumber) + "00088F";
  // The length is in octets, two per unit: 70 units give 140, "8C". An empty text gives "00" and
  // no body.
  AppendHex(pdu, static_cast<unsigned>(2 * aText.size()), 2);
  AppendUCS2(pdu, aText);
  return pdu;
}

std::string BuildPartPDU(std::string_view aNumber, std::u16string_view aText, uint8_t aPartIndex,
                         uint8_t aReference, uint8_t aParts, uint8_t aSequence) {
  if (aText.size() > kMaxSMSPartLength) throw std::length_error("SMS maximum length exceeded");
  std::string pdu = "0051";
  AppendHex(pdu, aPartIndex, 2);
  pdu += Destination(aNumber) + "00088F";
  // The six extra octets are the header written below: 05, 00, 03, the reference, the number of
  // parts and the sequence. A full part of 67 units gives 2 * 67 + 6 = 140, the same total as a
  // full single message.
  AppendHex(pdu, static_cast<unsigned>(2 * aText.size() + 6), 2);
  pdu += "050003";
  AppendHex(pdu, aReference, 2);
  AppendHex(pdu, aParts, 2);
  AppendHex(pdu, aSequence, 2);
  AppendUCS2(pdu, aText);
  return pdu;
}

std::vector<std::string> BuildPDUs(std::string_view aNumber, std::u16string_view aText, uint8_t aReference) {
  // Text beyond 255 * 67 = 17085 units is cut off here without an error.
  std::u16string_view text = aText.substr(0, kMaxSMSParts * kMaxSMSPartLength);
  // 70 units still go as one message; 71 units become parts of 67 and 4.
  if (text.size() <= kMaxSMSLength) return {BuildSinglePDU(aNumber, text)};
  // Parts of 67 units; a part whose last unit would be the first half of a
  // surrogate pair ends one earlier, so no part carries half a character.
  std::vector<std::u16string_view> parts;
  while (!text.empty() && parts.size() < kMaxSMSParts) {
    std::size_t length = std::min(text.size(), kMaxSMSPartLength);
    // The last part is exempt since nothing follows it to be cut off from. A shortened part still
    // has 66 units, so the loop always advances.
    if (length < text.size() && IsHighSurrogate(text[length - 1])) --length;
    parts.push_back(text.substr(0, length));
    text.remove_prefix(length);
  }
  std::vector<std::string> pdus;
  // The PDUs are built only after the split because each one carries the total number of parts.
  // The index runs from 0 and the sequence from 1; with at most 255 parts both fit in a byte.
  for (std::size_t h = 0; h < parts.size(); ++h)
    pdus.push_back(BuildPartPDU(aNumber, parts[h], static_cast<uint8_t>(h), aReference,
                                static_cast<uint8_t>(parts.size()), static_cast<uint8_t>(h + 1)));
  return pdus;
}

// Two hex digits make one octet, and the leading "00" is not counted. The single PDU for "+12345"
// with the text "Hi" has 32 digits, so 16 octets, and the result is 15.
int PDULength(std::string_view aPDU) { return static_cast<int>(aPDU.size() / 2) - 1; }

}  // namespace mrl
