/*
 * Receives JSON datagrams over UDP, turns them into records, keeps these in memory by number and
 * hands them to the terminals that poll for them. A receiving thread passes a datagram to the
 * store, which parses it, files the record by its time, trims to the limits and returns the reply
 * text for the thread to send. Parsing tries a small scanner first and falls back to the library's
 * parser, with one field collector taking the events of either. Terminals register their number
 * with the store, which exempts its records from the timed clean-up. The UDP terminals share one
 * listener through a use count: a use opens the socket when it is closed, and the last one given
 * back closes it. The store and the listener each guard their state with a mutex of their own.
 */
#include "communication/PassiveJSON.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <iterator>
#include <nlohmann/json.hpp>
#include <stdexcept>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/ServiceState.h"
#include "platform/Clock.h"
#include "platform/Numbers.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Used when "deviceName" is absent or null; an empty string that was sent is kept as it is.
constexpr const char* kUnknownDeviceName = "???";
// Bad datagrams from one sender must not flood the journal.
constexpr int64_t kReportIntervalMs = 60'000;
// A "timestamp" beyond the year 9999 is no time.
constexpr int64_t kMaxTimestamp = 253402300799;

// Deeper nesting than the limit is refused before the parser sees it.
bool NestingWithin(std::string_view aText, int aMaxDepth) {
  // Closing brackets are not matched with their openers, and the count may fall below zero: only
  // too deep a nesting is refused here, malformed text is left to the parser. With a limit of 2,
  // [[1]] passes and [[[ fails at its third bracket.
  int depth = 0;
  bool inString = false;
  bool escaped = false;
  for (char c : aText) {
    if (inString) {
      // The character after a backslash is plain text. In "a\"[" the inner quote therefore does
      // not end the string, and the bracket behind it is not counted.
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        inString = false;
      continue;
    }
    if (c == '"')
      inString = true;
    else if (c == '{' || c == '[') {
      if (++depth > aMaxDepth) return false;
    } else if (c == '}' || c == ']')
      --depth;
  }
  return true;
}

// The instrument's wall-clock seconds counted as UTC, back to real UTC by the
// local rules for that date.
int64_t LocalWallSecondsToUtcMs(int64_t aSeconds) {
  // gmtime_r only splits the count into calendar fields, with no zone shift, so that the zone is
  // applied once, by the call below. For example 3600 becomes 01:00:00 on 1 January 1970, which at
  // one hour ahead of UTC is 0 ms.
  const time_t t = static_cast<time_t>(aSeconds);
  std::tm wall{};
  gmtime_r(&t, &wall);
  return LocalTmToUnixMs(wall);
}

// What a record held costs the store.
std::size_t RecordBytes(const TTalvoPassiveJSONDeviceData& aRecord) {
  // What the texts hold, not their lengths: the store's bound is memory.
  return sizeof aRecord + aRecord.JSON.capacity() + aRecord.DeviceName.capacity() + aRecord.IP.capacity();
}

// Gives a string without its quotes, an integer in decimal and anything else in its JSON form:
// true becomes "true", 12.50 becomes "12.5".
std::string TextOf(const nlohmann::json& aValue) {
  if (aValue.is_string()) return aValue.get<std::string>();
  // Unsigned first: the library counts an unsigned number as an integer too,
  // and one beyond the signed range would come out negative.
  if (aValue.is_number_unsigned()) return UIntToStr(aValue.get<uint64_t>());
  if (aValue.is_number_integer()) return IntToStr(aValue.get<int64_t>());
  return aValue.dump();
}

// The top-level fields a record takes, picked up as the parser reads the
// datagram: building the document cost most of a datagram's handling. The
// grammar and what it refuses are the parser's, as for the document, and a
// later duplicate key wins, as in the document. A number or name of another
// kind than text or an integer is read from the document instead, which
// spells such values its own way.
class TDatagramFields {
 public:
  using json = nlohmann::json;
  // Absent and Null both leave a field without a text. Other marks a value that is present but
  // still has to be spelt by SpellFromDocument.
  enum class TKind { Absent, Null, Text, Other };
  struct TText {
    TKind Kind = TKind::Absent;
    std::string Value;
  };

  // The datagram's JSON kind, that of its first value.
  json::value_t Root = json::value_t::discarded;
  TText TechNumber;
  TText DeviceName;
  // An integer "timestamp" within range.
  std::optional<int64_t> Stamp;

  // The events return true to let the parser go on. A null gets its own kind, so that it counts as
  // a missing value and is not spelt "null".
  bool null() { return Mark(At(json::value_t::null), TKind::Null); }
  bool boolean(bool) { return Mark(At(json::value_t::boolean), TKind::Other); }
  bool number_integer(json::number_integer_t aValue) {
    // At comes first because it clears an earlier Stamp. A "timestamp" of 5 followed by a
    // duplicate of -1 thus leaves none, rather than the 5.
    const TField field = At(json::value_t::number_integer);
    if (field == TField::Stamp && aValue >= 0 && aValue <= kMaxTimestamp) Stamp = aValue;
    if (TText* text = Text(field)) *text = {TKind::Text, IntToStr(aValue)};
    return true;
  }
  bool number_unsigned(json::number_unsigned_t aValue) {
    const TField field = At(json::value_t::number_unsigned);
    // Compared as unsigned before the cast, so a number beyond the signed range is refused and
    // does not turn negative.
    if (field == TField::Stamp && aValue <= static_cast<uint64_t>(kMaxTimestamp)) Stamp = static_cast<int64_t>(aValue);
    if (TText* text = Text(field)) *text = {TKind::Text, UIntToStr(aValue)};
    return true;
  }
  // A fraction is not accepted as a "timestamp", not even 12.0; the record then takes its
  // reception time.
  bool number_float(json::number_float_t, const json::string_t&) {
    return Mark(At(json::value_t::number_float), TKind::Other);
  }
  // The lower-case names are those the library's parser calls. String and Key take views, so the
  // scanner can report a text without building a string for it first.
  bool string(json::string_t& aValue) { return String(aValue); }
  bool String(std::string_view aValue) {
    if (TText* text = Text(At(json::value_t::string))) *text = {TKind::Text, std::string(aValue)};
    return true;
  }
  bool binary(json::binary_t&) { return Mark(At(json::value_t::binary), TKind::Other); }
  bool start_object(std::size_t) { return Open(json::value_t::object); }
  bool start_array(std::size_t) { return Open(json::value_t::array); }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }
  bool key(json::string_t& aKey) { return Key(aKey); }
  bool Key(std::string_view aKey) {
    // Keys of nested objects leave FKey alone, and their values are ignored by depth:
    // {"a":{"techNumber":"5"}} gives no number.
    if (FDepth == 1)
      FKey = aKey == "techNumber"   ? TField::TechNumber
             : aKey == "deviceName" ? TField::DeviceName
             : aKey == "timestamp"  ? TField::Stamp
                                    : TField::None;
    return true;
  }
  // False makes sax_parse return false without throwing, and the datagram is then ignored.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) { return false; }

 private:
  enum class TField { None, TechNumber, DeviceName, Stamp };

  // The top-level field the value being read belongs to; a value of
  // "timestamp" replaces what an earlier one gave.
  TField At(json::value_t aType) {
    // The first value reported is the outermost one, so it alone sets Root. Depth 1 is where the
    // direct members of that object lie; values further down belong to no field.
    if (Root == json::value_t::discarded) Root = aType;
    if (FDepth != 1 || Root != json::value_t::object) return TField::None;
    if (FKey == TField::Stamp) Stamp.reset();
    return FKey;
  }
  TText* Text(TField aField) {
    return aField == TField::TechNumber ? &TechNumber : aField == TField::DeviceName ? &DeviceName : nullptr;
  }
  bool Mark(TField aField, TKind aKind) {
    // Empties the text along with setting the kind, so a null after an earlier "techNumber":"7"
    // leaves nothing of the 7.
    if (TText* text = Text(aField)) *text = {aKind, {}};
    return true;
  }
  bool Open(json::value_t aType) {
    // The container is marked before the depth rises, since it is itself the value of the current
    // key. A "techNumber" given as an object becomes Other, and its members then touch no field.
    Mark(At(aType), TKind::Other);
    ++FDepth;
    return true;
  }
  bool Close() {
    --FDepth;
    return true;
  }

  // Containers open at the moment: 0 before the outermost value, 1 among its direct members.
  int FDepth = 0;
  TField FKey = TField::None;
};

// The datagrams instruments send, read without the general parser: plain
// JSON with ASCII strings free of escapes and numbers without exponents. It
// gives the same events as the parser, and hands anything else back to it
// (false) before or after giving some: the parser alone judges the rest, and
// refuses what it refuses.
template <class TEvents>
class TPlainJSONScanner {
 public:
  // Keeps pointers into the text and a reference to the events, so both must outlive the scanner.
  // The views given to Key and String point into that same text.
  TPlainJSONScanner(std::string_view aText, TEvents& aEvents)
      : FAt(aText.data()), FEnd(aText.data() + aText.size()), FEvents(aEvents) {}

  // Takes an object only; other kinds go to the parser. Value stops behind the closing brace, and
  // anything but space after it, as in {} x, gives false.
  bool Document() {
    SkipSpace();
    if (!Next('{') || !Value()) return false;
    SkipSpace();
    return FAt == FEnd;
  }

 private:
  // Beyond this the parser takes over, rather than the stack.
  static constexpr int kMaxDepth = 64;
  // Up to 18 digits an integer fits its type and a fraction is finite.
  static constexpr std::ptrdiff_t kMaxIntegerDigits = 18;

  // Looks without moving, and answers false at the end of the text, so callers need no end test of
  // their own.
  bool Next(char aChar) const { return FAt != FEnd && *FAt == aChar; }
  static bool Digit(char aChar) { return aChar >= '0' && aChar <= '9'; }
  void SkipSpace() {
    while (FAt != FEnd && (*FAt == ' ' || *FAt == '\t' || *FAt == '\n' || *FAt == '\r')) ++FAt;
  }
  // Expects FAt on the opening quote and leaves it behind the closing one. Escapes, control
  // characters and bytes from 0x80 up give false, so a name in Cyrillic letters sends the whole
  // datagram to the parser.
  bool String(std::string_view& aText) {
    const char* start = ++FAt;
    for (; FAt != FEnd; ++FAt) {
      // Where char is signed, bytes from 0x80 up are negative; the cast makes the range tests
      // below hold on either kind of platform.
      const auto c = static_cast<unsigned char>(*FAt);
      if (c == '"') {
        aText = std::string_view(start, static_cast<std::size_t>(FAt - start));
        ++FAt;
        return true;
      }
      if (c < 0x20 || c >= 0x80 || c == '\\') return false;
    }
    return false;
  }
  bool Literal(std::string_view aWord) {
    // The length is tested first, so the view cannot reach past FEnd. What follows the word is
    // left to the caller: truex fails in Container, which finds neither a comma nor a closing
    // bracket.
    if (static_cast<std::size_t>(FEnd - FAt) < aWord.size() || std::string_view(FAt, aWord.size()) != aWord) return false;
    FAt += aWord.size();
    return true;
  }
  // Walks the JSON grammar by hand, then converts everything from start to FAt. A leading zero
  // stands alone: of 012 only the 0 is taken, and the 1 left over makes Container fail. Integer
  // parts of 19 or more digits go to the parser.
  bool Number() {
    const char* start = FAt;
    const bool negative = Next('-');
    if (negative) ++FAt;
    const char* digits = FAt;
    if (Next('0'))
      ++FAt;
    else if (FAt != FEnd && Digit(*FAt))
      while (FAt != FEnd && Digit(*FAt)) ++FAt;
    else
      return false;
    if (FAt - digits > kMaxIntegerDigits) return false;
    bool fraction = false;
    if (Next('.')) {
      const char* first = ++FAt;
      while (FAt != FEnd && Digit(*FAt)) ++FAt;
      // A point needs a digit behind it: 1. is not a JSON number.
      if (FAt == first) return false;
      fraction = true;
    }
    if (Next('e') || Next('E')) return false;
    if (fraction) {
      double value = 0;
      std::from_chars(start, FAt, value);
      // The second argument is the number's source text, left empty because the collector does not
      // use it.
      return FEvents.number_float(value, {});
    }
    // The sign picks the event, as it does in the library's parser: -5 is reported as an integer,
    // 5 as an unsigned number.
    if (negative) {
      int64_t value = 0;
      std::from_chars(start, FAt, value);
      return FEvents.number_integer(value);
    }
    uint64_t value = 0;
    std::from_chars(start, FAt, value);
    return FEvents.number_unsigned(value);
  }
  bool Value() {
    SkipSpace();
    if (FAt == FEnd) return false;
    std::string_view text;
    switch (*FAt) {
      case '{':
      case '[':
        return Container(*FAt == '{');
      case '"':
        // The event is given only once the closing quote has been found, so a broken string is
        // never reported.
        return String(text) && FEvents.String(text);
      case 't':
        return Literal("true") && FEvents.boolean(true);
      case 'f':
        return Literal("false") && FEvents.boolean(false);
      case 'n':
        return Literal("null") && FEvents.null();
      default:
        return Number();
    }
  }
  bool Container(bool aObject) {
    // Value and Container call each other, so each open bracket costs stack. FDepth is not
    // restored on a false return, because the scan ends there.
    if (++FDepth > kMaxDepth) return false;
    ++FAt;
    // std::size_t(-1) is the library's way of saying that the number of elements is not known in
    // advance.
    if (aObject ? !FEvents.start_object(std::size_t(-1)) : !FEvents.start_array(std::size_t(-1))) return false;
    const char close = aObject ? '}' : ']';
    SkipSpace();
    // An empty container goes straight to its end. Otherwise each comma demands another member, so
    // [1,] fails: Value meets the closing bracket, and Number refuses it.
    if (!Next(close)) {
      for (;;) {
        if (aObject) {
          SkipSpace();
          std::string_view key;
          if (!Next('"') || !String(key) || !FEvents.Key(key)) return false;
          SkipSpace();
          if (!Next(':')) return false;
          ++FAt;
        }
        if (!Value()) return false;
        SkipSpace();
        if (!Next(',')) break;
        ++FAt;
      }
      if (!Next(close)) return false;
    }
    ++FAt;
    --FDepth;
    return aObject ? FEvents.end_object() : FEvents.end_array();
  }

  // The next unread character; it moves towards FEnd and is not read once it gets there.
  const char* FAt;
  const char* FEnd;
  TEvents& FEvents;
  int FDepth = 0;
};

// The rare number or name of another JSON kind is spelt as the whole
// document has it.
void SpellFromDocument(const std::string& aText, TDatagramFields& aFields) {
  using TKind = TDatagramFields::TKind;
  // With these arguments a failed parse gives a discarded value instead of throwing. The text has
  // already passed the scanner or the parser by now.
  const nlohmann::json value = nlohmann::json::parse(aText, nullptr, false);
  // Kind Other means that the key was seen at the top level, so at() finds it. Absent and Null
  // stay untouched.
  for (const auto& [key, field] : {std::pair{"techNumber", &aFields.TechNumber}, std::pair{"deviceName", &aFields.DeviceName}})
    if (field->Kind == TKind::Other) *field = {TKind::Text, TextOf(value.at(key))};
}

}  // namespace

// The results can be relied on by outcome only: aTechNumber and aRecord after Accepted, aError
// after Failed. An ignored datagram may still have changed aTechNumber.
TPassiveJSONDatagram ParsePassiveJSONDatagram(std::string_view aBytes, int64_t aNowMs, const std::string& aIP,
                                              const TPassiveJSONLimits& aLimits, std::string& aTechNumber,
                                              TTalvoPassiveJSONDeviceData& aRecord, std::string& aError) {
  // Measured on the raw bytes, before the conversion can lengthen them: a Cyrillic letter is one
  // byte in code page 1251 and two in UTF-8.
  if (aBytes.empty() || aBytes.size() > aLimits.MaxDatagram) return TPassiveJSONDatagram::Ignored;
  std::string text = CP1251ToUTF8(aBytes);
  if (!NestingWithin(text, aLimits.MaxDepth)) return TPassiveJSONDatagram::Ignored;
  TDatagramFields fields;
  if (!TPlainJSONScanner<TDatagramFields>(text, fields).Document()) {
    // The scanner may have reported events before it gave up. A fresh collector keeps its Root,
    // depth and fields out of the parser's run.
    fields = TDatagramFields{};
    if (!nlohmann::json::sax_parse(text, &fields)) return TPassiveJSONDatagram::Ignored;
  }
  if (fields.Root != nlohmann::json::value_t::object) {
    // A value built from the kind alone supplies the name: for the text 5 the message reads "is a
    // JSON number, not an object".
    aError = "the datagram from " + aIP + " is a JSON " + nlohmann::json(fields.Root).type_name() + ", not an object";
    return TPassiveJSONDatagram::Failed;
  }
  using TKind = TDatagramFields::TKind;
  if (fields.TechNumber.Kind == TKind::Other || fields.DeviceName.Kind == TKind::Other) SpellFromDocument(text, fields);
  // Integers have become text by now, so 123 and "123" name the same number. A missing or null one
  // is ignored without an error.
  if (fields.TechNumber.Kind != TKind::Text) return TPassiveJSONDatagram::Ignored;
  aTechNumber = std::move(fields.TechNumber.Value);
  // Counted in UTF-8 bytes, not characters: a limit of 32 admits 16 Cyrillic letters.
  if (aTechNumber.empty() || aTechNumber.size() > aLimits.MaxTechNumber) return TPassiveJSONDatagram::Ignored;

  aRecord = TTalvoPassiveJSONDeviceData{};
  aRecord.Timestamp = aNowMs / 1000;
  aRecord.DeviceName = fields.DeviceName.Kind == TKind::Text ? std::move(fields.DeviceName.Value) : kUnknownDeviceName;
  aRecord.IP = aIP;
  // The conversion leaves room for every byte to grow; a record may be kept
  // for a minute among thousands, so it keeps only its text.
  text.shrink_to_fit();
  aRecord.JSON = std::move(text);
  // The fallback is the reception time cut to whole seconds: received at 1700000000999 ms, the
  // record gets 1700000000000.
  aRecord.RecordTime = fields.Stamp ? LocalWallSecondsToUtcMs(*fields.Stamp) : aRecord.Timestamp * 1000;
  return TPassiveJSONDatagram::Accepted;
}

// Adds the zone offset in force at that moment: 1700000000000 ms at an offset of 3600 s gives
// 1700003600. An instrument's "timestamp" is counted the same way, and LocalWallSecondsToUtcMs
// undoes it.
std::string PassiveJSONReply(int64_t aNowMs) {
  const time_t now = static_cast<time_t>(aNowMs / 1000);
  std::tm local{};
  localtime_r(&now, &local);
  return "{\"result\":\"ok\",\"timestamp\":" + IntToStr(static_cast<int64_t>(now) + local.tm_gmtoff) + "}";
}

// --- Store

TTalvoPassiveJSONStore& TTalvoPassiveJSONStore::Instance() {
  static TTalvoPassiveJSONStore* store = new TTalvoPassiveJSONStore;  // used by threads until the end
  return *store;
}

// Nothing is trimmed here; the new limits apply as later datagrams are handled.
void TTalvoPassiveJSONStore::SetLimits(const TPassiveJSONLimits& aLimits) {
  std::lock_guard<std::mutex> lock(FMonitor);
  FLimits = aLimits;
}

TPassiveJSONLimits TTalvoPassiveJSONStore::Limits() {
  std::lock_guard<std::mutex> lock(FMonitor);
  return FLimits;
}

// The watches stay, since the terminals still hold their numbers. Resetting FLastPruneMs lets the
// next Prune sweep at once.
void TTalvoPassiveJSONStore::Clear() {
  std::lock_guard<std::mutex> lock(FMonitor);
  FEntries.clear();
  FBytes = 0;
  FLastPruneMs = 0;
  FDropped.store(0);
  FHandled.store(0);
}

std::size_t TTalvoPassiveJSONStore::StoredBytes() {
  std::lock_guard<std::mutex> lock(FMonitor);
  return FBytes;
}

void TTalvoPassiveJSONStore::Watch(const std::string& aTechNumber) {
  std::lock_guard<std::mutex> lock(FMonitor);
  // Finds where the number is or belongs, which keeps FWatched sorted for the binary searches. Two
  // terminals on one number make a count of 2, and the number stays watched until both have gone.
  const auto at = std::lower_bound(FWatched.begin(), FWatched.end(), aTechNumber,
                                   [](const auto& w, const std::string& n) { return w.first < n; });
  if (at != FWatched.end() && at->first == aTechNumber)
    ++at->second;
  else
    FWatched.insert(at, {aTechNumber, 1});
}

void TTalvoPassiveJSONStore::Unwatch(const std::string& aTechNumber) {
  std::lock_guard<std::mutex> lock(FMonitor);
  const auto at = std::lower_bound(FWatched.begin(), FWatched.end(), aTechNumber,
                                   [](const auto& w, const std::string& n) { return w.first < n; });
  // An unknown number is left alone. No records are dropped here even when the last watch ends; a
  // later sweep judges them by their age.
  if (at == FWatched.end() || at->first != aTechNumber) return;
  if (--at->second == 0) FWatched.erase(at);
}

// Takes no lock, so the caller must hold FMonitor. The 0 in the probe is filler: only the numbers
// are compared.
bool TTalvoPassiveJSONStore::Watched(const std::string& aTechNumber) const {
  return std::binary_search(FWatched.begin(), FWatched.end(), std::pair<std::string, int>{aTechNumber, 0},
                            [](const auto& a, const auto& b) { return a.first < b.first; });
}

// Needs at least one record and FMonitor held. The size is read before the record is destroyed,
// and both totals fall by the same amount, so FBytes remains the sum of the entries' Bytes.
void TTalvoPassiveJSONStore::DropFront(TEntry& aEntry) {
  const std::size_t bytes = RecordBytes(aEntry.Records.front());
  aEntry.Records.pop_front();
  aEntry.Bytes -= bytes;
  FBytes -= bytes;
  ++FDropped;
}

void TTalvoPassiveJSONStore::Prune(int64_t aNowMs) {
  // The second test covers a clock that was set back: without it no sweep would run until the
  // clock had passed the old FLastPruneMs again.
  if (aNowMs - FLastPruneMs >= 1000 || aNowMs < FLastPruneMs) {
    FLastPruneMs = aNowMs;
    const int64_t before = aNowMs - FLimits.UnwatchedKeepMs;
    for (TEntry& e : FEntries) {
      if (e.Records.empty() || Watched(e.TechNumber)) continue;
      // Kept in record-time order: an old record may sit behind a newer one.
      for (auto it = e.Records.begin(); it != e.Records.end();) {
        // Age goes by reception, not by RecordTime, so an instrument's wrong clock has no say.
        // With a keep of 60000 and aNowMs at 1000000, a record received at second 940 stays and
        // one from second 939 goes.
        if (it->Timestamp * 1000 >= before) {
          ++it;
          continue;
        }
        const std::size_t bytes = RecordBytes(*it);
        it = e.Records.erase(it);
        e.Bytes -= bytes;
        FBytes -= bytes;
        ++FDropped;
      }
    }
  }
  // Each round drops one record and then chooses afresh. Given a watched entry with arrival 3, an
  // unwatched one with 9 and an unwatched one with 5, in that order, the choice moves from the
  // first to the second and ends at the third.
  while (FBytes > FLimits.MaxStoredBytes) {
    // The records of the number heard longest ago go first, those of numbers
    // no terminal takes before those of the others.
    TEntry* oldest = nullptr;
    bool oldestWatched = true;
    for (TEntry& e : FEntries) {
      if (e.Records.empty()) continue;
      const bool watched = Watched(e.TechNumber);
      if (oldest == nullptr || (!watched && oldestWatched) ||
          (watched == oldestWatched && e.LastArrival < oldest->LastArrival)) {
        oldest = &e;
        oldestWatched = watched;
      }
    }
    // No entry holds a record, so there is nothing left to drop and the loop has to end.
    if (oldest == nullptr) break;
    DropFront(*oldest);
  }
}

// The pointer leads into FEntries: it is valid only under FMonitor and until an entry is inserted
// or erased.
TTalvoPassiveJSONStore::TEntry* TTalvoPassiveJSONStore::Find(const std::string& aTechNumber) {
  const auto it = std::lower_bound(FEntries.begin(), FEntries.end(), aTechNumber,
                                   [](const TEntry& e, const std::string& n) { return e.TechNumber < n; });
  return it != FEntries.end() && it->TechNumber == aTechNumber ? &*it : nullptr;
}

std::optional<std::string> TTalvoPassiveJSONStore::HandleDatagram(std::string_view aBytes, const std::string& aIP) {
  // One reading of the clock serves the record, the pruning and the reply.
  const int64_t now = NowUnixMs();
  std::string number, error;
  TTalvoPassiveJSONDeviceData record;
  ++FHandled;
  {
    // Parsing is done under the lock as well, since it reads FLimits. The reply is built after the
    // lock has been given back.
    std::lock_guard<std::mutex> lock(FMonitor);
    switch (ParsePassiveJSONDatagram(aBytes, now, aIP, FLimits, number, record, error)) {
      case TPassiveJSONDatagram::Ignored:
        return std::nullopt;
      case TPassiveJSONDatagram::Failed:
        // The guard frees FMonitor as the exception leaves; Run catches it and reports it.
        throw std::runtime_error(error);
      case TPassiveJSONDatagram::Accepted:
        break;
    }
    // Measured before the record is moved into the deque, which empties this one.
    const std::size_t bytes = RecordBytes(record);
    if (bytes > FLimits.MaxStoredBytes) {
      // It could not be kept: it is not answered either.
      ++FDropped;
      return std::nullopt;
    }
    TEntry* entry = Find(number);
    if (entry == nullptr) {
      if (FEntries.size() >= FLimits.MaxNumbers) {
        // The number heard longest ago makes room.
        auto oldest = std::min_element(FEntries.begin(), FEntries.end(), [](const TEntry& a, const TEntry& b) {
          return a.LastArrival < b.LastArrival;
        });
        // The entry goes with all its records, watched or not, so its count and bytes are settled
        // before the erase.
        FDropped += oldest->Records.size();
        FBytes -= oldest->Bytes;
        FEntries.erase(oldest);
      }
      // Searched only now, because the erase above may have shifted the positions.
      const auto at = std::lower_bound(FEntries.begin(), FEntries.end(), number,
                                       [](const TEntry& e, const std::string& n) { return e.TechNumber < n; });
      entry = &*FEntries.insert(at, TEntry{number, {}, 0, 0});
    }
    // A counter rather than the clock orders the arrivals, so two datagrams within one millisecond
    // still differ.
    entry->LastArrival = ++FArrivals;
    // Kept in record-time order, newest last; equal times keep arrival order.
    const auto at = std::upper_bound(entry->Records.begin(), entry->Records.end(), record.RecordTime,
                                     [](int64_t t, const TTalvoPassiveJSONDeviceData& r) { return t < r.RecordTime; });
    // With times 100, 200 and 200 held, a new 150 goes second and a new 200 goes last.
    entry->Records.insert(at, std::move(record));
    entry->Bytes += bytes;
    FBytes += bytes;
    while (entry->Records.size() > FLimits.MaxRecordsPerNumber) DropFront(*entry);
    // The newest entry is the last to lose records for the bytes, so what
    // was just stored stays unless it alone fills the store.
    Prune(now);
  }
  return PassiveJSONReply(now);
}

std::vector<TTalvoPassiveJSONDeviceData> TTalvoPassiveJSONStore::Take(const std::string& aTechNumber) {
  std::lock_guard<std::mutex> lock(FMonitor);
  TEntry* entry = Find(aTechNumber);
  if (entry == nullptr) return {};
  // The records are moved out, not copied. The emptied entry keeps its LastArrival and still
  // counts towards MaxNumbers.
  std::vector<TTalvoPassiveJSONDeviceData> result(std::make_move_iterator(entry->Records.begin()),
                                                 std::make_move_iterator(entry->Records.end()));
  entry->Records.clear();
  FBytes -= entry->Bytes;
  entry->Bytes = 0;
  return result;
}

bool TTalvoPassiveJSONStore::Newest(const std::string& aTechNumber, TTalvoPassiveJSONDeviceData& aData) {
  std::lock_guard<std::mutex> lock(FMonitor);
  TEntry* entry = Find(aTechNumber);
  if (entry == nullptr || entry->Records.empty()) return false;
  // The last place holds the latest RecordTime, which need not be the latest arrival. When there
  // is none, aData is left unchanged.
  aData = entry->Records.back();
  return true;
}

std::vector<TTalvoPassiveJSONDeviceData> TTalvoPassiveJSONStore::AllRecords() {
  std::lock_guard<std::mutex> lock(FMonitor);
  std::vector<TTalvoPassiveJSONDeviceData> records;
  for (const TEntry& e : FEntries) records.insert(records.end(), e.Records.begin(), e.Records.end());
  return records;
}

std::vector<std::pair<std::string, TTalvoPassiveJSONDeviceData>>
TTalvoPassiveJSONStore::GetBufferedTalvoPassiveJSONDevices() {
  std::lock_guard<std::mutex> lock(FMonitor);
  std::vector<std::pair<std::string, TTalvoPassiveJSONDeviceData>> result;
  // A number whose records were all taken still appears here, with a default record.
  for (const TEntry& e : FEntries)
    result.emplace_back(e.TechNumber, e.Records.empty() ? TTalvoPassiveJSONDeviceData{} : e.Records.back());
  return result;
}

// --- Listener

TTalvoPassiveJSONUDPServer& TTalvoPassiveJSONUDPServer::Instance() {
  // Created with new and not deleted, so no destructor runs at exit while the receiving thread may
  // still use the object.
  static TTalvoPassiveJSONUDPServer* server = new TTalvoPassiveJSONUDPServer;
  return *server;
}

TTalvoPassiveJSONUDPServer::~TTalvoPassiveJSONUDPServer() {
  // Close expects this lock to be held. It also joins the thread, as a std::thread destroyed while
  // joinable ends the program.
  std::lock_guard<std::mutex> lock(FStateLock);
  Close();
}

bool TTalvoPassiveJSONUDPServer::Active() {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FSocket >= 0;
}

int TTalvoPassiveJSONUDPServer::UsageCount() {
  std::lock_guard<std::mutex> lock(FStateLock);
  return FUsageCount;
}

bool TTalvoPassiveJSONUDPServer::Acquire(bool& aCounted) {
  std::lock_guard<std::mutex> lock(FStateLock);
  // The flag belongs to the caller but changes under the lock. The use is counted before the
  // socket is looked at, so it also stands when a running service makes this return false, and a
  // Release is still due.
  if (!aCounted) {
    ++FUsageCount;
    aCounted = true;
  }
  if (FSocket >= 0) return true;
  if (FYieldToService.load() && IsServiceRunning()) return false;
  try {
    Open();
  } catch (const std::exception& e) {
    if (TJournal* journal = Journal) journal->JournalTalvoPassiveJSONUDPServerException(e.what());
    // The use goes back even if it was counted by an earlier call. With aCounted false, a later
    // Release does nothing and the next Acquire counts anew.
    --FUsageCount;
    aCounted = false;
    throw;
  }
  if (TJournal* journal = Journal) journal->JournalTalvoPassiveJSONUDPServerStarted(FPort);
  return true;
}

void TTalvoPassiveJSONUDPServer::Release(bool& aCounted) {
  std::lock_guard<std::mutex> lock(FStateLock);
  if (!aCounted) return;
  aCounted = false;
  // Close does nothing when the socket is closed already, for example after Deactivate.
  if (--FUsageCount == 0) Close();
}

// The uses stay counted, so the next Acquire by any holder opens the listener again without adding
// to the count.
void TTalvoPassiveJSONUDPServer::Deactivate() {
  std::lock_guard<std::mutex> lock(FStateLock);
  Close();
}

void TTalvoPassiveJSONUDPServer::Open() {
  // Blocking: the receiving thread waits in recvfrom alone, one call per
  // datagram instead of a poll and a read; Close wakes it by shutting the
  // socket down.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(FPort));
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved at once, because close may overwrite errno before the message is built.
    const int error = errno;
    ::close(fd);
    throw std::runtime_error("UDP port " + IntToStr(FPort) + ": " + std::strerror(error));
  }
  // Set only after bind has succeeded, so a throw above leaves FSocket at -1 and the listener
  // counts as closed.
  FSocket = fd;
  // Cleared before the thread starts: a true left by an earlier Close would end Run after its
  // first recvfrom.
  FStopping.store(false);
  // The thread gets its own copy of the descriptor and so never reads FSocket, which FStateLock
  // guards.
  FThread = std::thread([this, fd] { Run(fd); });
}

// The caller holds FStateLock throughout the join; Run must therefore never take that lock, or the
// two would wait for each other.
void TTalvoPassiveJSONUDPServer::Close() {
  if (FSocket < 0) return;
  // The order matters: the flag is set before the shutdown wakes the thread, which then sees it
  // and returns. The socket is closed after the join, so its number cannot be reused while
  // recvfrom may still be called on it.
  FStopping.store(true);
  // Ends a recvfrom waiting now or later with 0 bytes (an unconnected
  // datagram socket answers ENOTCONN, and is shut down all the same).
  ::shutdown(FSocket, SHUT_RDWR);
  // Also needed when Run has already returned after an error: a finished thread stays joinable
  // until it is joined.
  if (FThread.joinable()) FThread.join();
  ::close(FSocket);
  FSocket = -1;
  if (TJournal* journal = Journal) journal->JournalTalvoPassiveJSONUDPServerStopped();
}

void TTalvoPassiveJSONUDPServer::ReportException(const std::string& aMessage) {
  std::string text;
  {
    std::lock_guard<std::mutex> lock(FReportLock);
    const int64_t now = NowUnixMs();
    // Zero means that nothing was written yet, so the first message passes. One interval serves
    // all senders together: of three messages within a minute the first is written, and the next
    // one after the interval ends in "(2 more since the last entry)".
    if (FLastReportMs != 0 && now - FLastReportMs < kReportIntervalMs) {
      ++FSuppressed;
      return;
    }
    text = aMessage;
    if (FSuppressed > 0) text += " (" + UIntToStr(FSuppressed) + " more since the last entry)";
    FSuppressed = 0;
    FLastReportMs = now;
  }
  // Called after FReportLock has been released, so the lock is not held while the journal works.
  if (TJournal* journal = Journal) journal->JournalTalvoPassiveJSONUDPServerException(text);
}

void TTalvoPassiveJSONUDPServer::Run(int aSocket) {
  // A datagram above the store's cap is read whole and dropped.
  std::vector<char> buffer(65536);
  for (;;) {
    sockaddr_in from{};
    // recvfrom overwrites the length, so it is set anew for each datagram.
    socklen_t fromLength = sizeof from;
    const ssize_t n = ::recvfrom(aSocket, buffer.data(), buffer.size(), 0, reinterpret_cast<sockaddr*>(&from),
                                 &fromLength);
    // Tested before n, because a shutdown ends the wait with 0 bytes, which would otherwise be
    // handled as an empty datagram.
    if (FStopping.load()) return;
    if (n < 0) {
      // An earlier answer's port unreachable, an interrupt: the next one.
      if (errno == EINTR || errno == ECONNREFUSED || errno == EAGAIN) continue;
      ReportException(std::string("recvfrom: ") + std::strerror(errno));
      return;
    }
    char ip[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
    std::optional<std::string> reply;
    try {
      // The view points into the buffer that the next datagram overwrites; the record keeps
      // converted text of its own.
      reply = TTalvoPassiveJSONStore::Instance().HandleDatagram(
          std::string_view(buffer.data(), static_cast<std::size_t>(n)), ip);
    } catch (const std::exception& e) {
      // One bad datagram is reported and the loop goes on, without a reply to its sender.
      ReportException(e.what());
      continue;
    }
    // With MSG_DONTWAIT a full send buffer costs the sender its answer instead of holding up the
    // receiving thread.
    if (reply)
      ::sendto(aSocket, reply->data(), reply->size(), MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), fromLength);
  }
}

// --- Terminals

TCommunicationTerminalTalvoPassiveJSON::TCommunicationTerminalTalvoPassiveJSON() {
  // Watches the initial number at once, so the terminal holds one watch from the start;
  // SetTechNumber moves it and the destructor gives it back.
  TTalvoPassiveJSONStore::Instance().Watch(FTechNumber);
}

TCommunicationTerminalTalvoPassiveJSON::~TCommunicationTerminalTalvoPassiveJSON() {
  TTalvoPassiveJSONStore::Instance().Unwatch(FTechNumber);
}

void TCommunicationTerminalTalvoPassiveJSON::SetTechNumber(const std::string& aValue) {
  if (aValue == FTechNumber) return;
  // Watched before the old number is let go: should this throw, the old watch and FTechNumber
  // still agree.
  TTalvoPassiveJSONStore::Instance().Watch(aValue);
  TTalvoPassiveJSONStore::Instance().Unwatch(FTechNumber);
  FTechNumber = aValue;
}

std::string TCommunicationTerminalTalvoPassiveJSON::Description() const {
  return TCommunicationTerminal::Description() + " " + FTechNumber;
}

void TCommunicationTerminalTalvoPassiveJSON::Save(TMemIniFile& aMemIniFile, const std::string& aSection) {
  TCommunicationTerminal::Save(aMemIniFile, aSection);
  aMemIniFile.WriteString(aSection, "TechNumber", FTechNumber);
  aMemIniFile.WriteBool(aSection, "KeepOnlyLastData", FKeepOnlyLastData);
}

void TCommunicationTerminalTalvoPassiveJSON::Load(const TMemIniFile& aMemIniFile, const std::string& aSection) {
  // Goes through the setter instead of assigning the field, so the watch moves with the number.
  SetTechNumber(aMemIniFile.ReadString(aSection, "TechNumber", FTechNumber));
  FKeepOnlyLastData = aMemIniFile.ReadBool(aSection, "KeepOnlyLastData", FKeepOnlyLastData);
}

void TCommunicationTerminalTalvoPassiveJSON::Refresh(const TTalvoPassiveJSONDeviceData& aRecord,
                                                     int64_t aCachePeriod) {
  // FCacheKey is the moment the cache expires, so taking off the period gives the time of its last
  // refresh, as long as callers pass the same period. Refreshed at 50000 with a period of 10000,
  // it is 60000: a record of 50001 replaces the cached one, a record of 49000 does not.
  if (aRecord.RecordTime > FCacheKey - aCachePeriod) {
    FCacheKey = NowUnixMs() + aCachePeriod;
    FCacheValue = aRecord;
  }
}

std::vector<TTalvoPassiveJSONDeviceData> TCommunicationTerminalTalvoPassiveJSON::Retrieve(int64_t aCachePeriod) {
  std::vector<TTalvoPassiveJSONDeviceData> result = TTalvoPassiveJSONStore::Instance().Take(FTechNumber);
  // The store hands the records over in time order, so the one kept is the newest.
  if (FKeepOnlyLastData && result.size() > 1) result.erase(result.begin(), result.end() - 1);
  if (!result.empty()) {
    Refresh(result.back(), aCachePeriod);
    return result;
  }
  // Nothing new has come: the cached record is given again while its period runs. At FCacheKey
  // itself it has expired.
  if (NowUnixMs() < FCacheKey) result.push_back(FCacheValue);
  return result;
}

bool TCommunicationTerminalTalvoPassiveJSON::Peek(int64_t aCachePeriod, TTalvoPassiveJSONDeviceData& aData) {
  aData = TTalvoPassiveJSONDeviceData{};
  if (TTalvoPassiveJSONStore::Instance().Newest(FTechNumber, aData)) {
    // The record stays in the store for a later Retrieve. Peeking at it again does not prolong the
    // cache unless its time is later than the last refresh.
    Refresh(aData, aCachePeriod);
    return true;
  }
  // Filled in even when the cache has expired; the result tells whether it still counts. Before
  // the first refresh this is an empty record.
  aData = FCacheValue;
  return NowUnixMs() < FCacheKey;
}

TCommunicationTerminalTalvoPassiveJSONUDP::TCommunicationTerminalTalvoPassiveJSONUDP() {
  try {
    // The two flags can differ: while a running service has the listener, FCounted is true and
    // FHolds false. FCounted alone decides whether the destructor has a use to give back.
    FHolds = TTalvoPassiveJSONUDPServer::Instance().Acquire(FCounted);
  } catch (const std::exception&) {
    // Journalled by the listener; the next Retrieve tries again.
  }
}

TCommunicationTerminalTalvoPassiveJSONUDP::~TCommunicationTerminalTalvoPassiveJSONUDP() {
  TTalvoPassiveJSONUDPServer::Instance().Release(FCounted);
}

std::string TCommunicationTerminalTalvoPassiveJSONUDP::Description() const {
  return TCommunicationTerminalTalvoPassiveJSON::Description() + " @ " +
         IntToStr(TTalvoPassiveJSONUDPServer::kDefaultPort);
}

std::string TCommunicationTerminalTalvoPassiveJSONUDP::CommunicationTerminalName() { return "UDP/IP"; }

std::vector<TTalvoPassiveJSONDeviceData> TCommunicationTerminalTalvoPassiveJSONUDP::Retrieve(int64_t aCachePeriod) {
  // Also after a Deactivate by someone else: the use is counted once.
  FHolds = TTalvoPassiveJSONUDPServer::Instance().Acquire(FCounted);
  return TCommunicationTerminalTalvoPassiveJSON::Retrieve(aCachePeriod);
}

std::string TCommunicationTerminalTalvoPassiveJSONWiFi::CommunicationTerminalName() {
  return "Wi-Fi (" + TCommunicationTerminalTalvoPassiveJSONUDP::CommunicationTerminalName() + ")";
}


}  // namespace mrl
