// Whatever a browser sends as Basic credentials, cookies, periods, chunks, formats and download names is parsed without a fault, and every refusal is a 400.
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "remote/web/WebParse.h"
#include "remote/web/WebSessions.h"

using namespace mrl;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  const std::string_view input(reinterpret_cast<const char*>(aData), aSize);
  // Fields split at '\n': header, cookie, start, chunk type, chunk value, caption.
  std::string_view fields[6];
  std::size_t pos = 0;
  // Text with fewer separators leaves the later fields empty: after the last one pos equals
  // input.size(), where substr still works. "a\nb" gives "a", "b" and four empty fields; anything
  // after a sixth '\n' is ignored.
  for (auto& field : fields) {
    const std::size_t end = input.find('\n', pos);
    field = input.substr(std::min(pos, input.size()), end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? input.size() : end + 1;
  }
  std::string user, password;
  // The first colon of Basic credentials ends the user name, so a name that holds one means a
  // wrong split.
  if (ParseBasicAuthorization(fields[0], user, password) && user.find(':') != std::string::npos) __builtin_trap();
  (void)FindCookie(fields[1], "MRLSESSION");
  try {
    const int64_t t = ParseWebDateTime(fields[2]);
    if (!fields[2].empty()) (void)WebDateTimeInput(t);
  } catch (const EWebError& e) {
    // Another exception type isn't caught here and ends the run as well.
    if (e.Status() != 400) __builtin_trap();
  }
  try {
    const int64_t chunk = WebTimeChunkMs(fields[3], fields[4]);
    if (chunk < 0) __builtin_trap();
    int unit;
    int64_t value;
    WebTimeChunkPicker(chunk, unit, value);
    // An accepted chunk must also map to a unit inside the picker's list.
    if (unit < 0 || unit >= WebTimeChunkUnits || value < 0) __builtin_trap();
  } catch (const EWebError& e) {
    if (e.Status() != 400) __builtin_trap();
  }
  try {
    (void)ParseWebInteger(fields[3], 0, 2);
  } catch (const EWebError&) {
  }
  const std::string disposition = WebContentDisposition(fields[5], ".csv");
  for (char c : disposition)
    if (c == '\r' || c == '\n') __builtin_trap();
  // The quoted name starts after the 22 characters of attachment; filename=" and ends before the
  // closing quote, so a quote found between them would cut the name short.
  const std::string plain = disposition.substr(0, disposition.find("; filename*="));
  if (plain.substr(22, plain.size() - 23).find('"') != std::string::npos) __builtin_trap();
  return 0;
}
