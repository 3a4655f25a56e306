// Parsing of Basic credentials, cookies, periods, time chunks and download names, and the session store's purge, cap and login delay.
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <set>
#include <string>

#include "core/Users.h"
#include "remote/web/WebParse.h"
#include "remote/web/WebSessions.h"
#include "platform/Text.h"

namespace mrl {
namespace {

// Checks the free functions that turn request text into values and back, then the session store.
// The parsers report bad input in two ways: the credentials parser returns false, while the date
// and time-chunk parsers throw EWebError with status 400. The store gets its clock as a plain
// millisecond argument, so time-outs and delays are tested without sleeping. Within a store test
// the steps share one store and depend on each other, so reordering them changes the expected
// states.
TEST(WebParse, BasicAuthorization) {
  struct TCase {
    const char* Header;
    bool Ok;
    const char* User;
    const char* Password;
  } cases[] = {
      {"Basic YWRtaW46c2VjcmV0", true, "admin", "secret"},
      {"bAsIc YWRtaW46c2VjcmV0", true, "admin", "secret"},
      {"Basic YTpiOmM=", true, "a", "b:c"},         // password keeps further ':'
      {"Basic OnB3", true, "", "pw"},               // empty name
      {"Basic 0J/RgNC+0LI60L/QsA==", true, "Пров", "па"},
      {"Digest YWRtaW46c2VjcmV0", false, "", ""},
      {"Basic", false, "", ""},
      {"Basic YWRtaW4=", false, "", ""},            // no ':'
      {"Basic YWRt!W46", false, "", ""},            // not Base64
      {"BasicYWRtaW46c2VjcmV0", false, "", ""},
      {"", false, "", ""},
  };
  for (const TCase& c : cases) {
    std::string user, password;
    // Both outputs are compared for refused headers too: a false result must leave them empty,
    // even when the text decoded but held no ':'.
    EXPECT_EQ(ParseBasicAuthorization(c.Header, user, password), c.Ok) << c.Header;
    EXPECT_EQ(user, c.User) << c.Header;
    EXPECT_EQ(password, c.Password) << c.Header;
  }
}

TEST(WebParse, Cookies) {
  // The name has to match whole, so XMRLSESSION does not count. A missing cookie and a name
  // without '=' both give an empty string, and a caller can't tell them apart.
  EXPECT_EQ(FindCookie("a=1; MRLSESSION=abc; b=2", "MRLSESSION"), "abc");
  EXPECT_EQ(FindCookie("MRLSESSION=abc", "MRLSESSION"), "abc");
  EXPECT_EQ(FindCookie("XMRLSESSION=abc", "MRLSESSION"), "");
  EXPECT_EQ(FindCookie("", "MRLSESSION"), "");
  EXPECT_EQ(FindCookie("MRLSESSION", "MRLSESSION"), "");
}

TEST(WebParse, DateTimes) {
  // The later expectations are offsets from this parsed midnight, so they don't depend on the time
  // zone the parser uses. 13:07 is 787 minutes, or 47220000 ms after it.
  const int64_t base = ParseWebDateTime("2024-03-05");
  EXPECT_EQ(WebDateTimeInput(base), "2024-03-05T00:00");
  EXPECT_EQ(ParseWebDateTime("2024-03-05T13:07"), base + (13 * 60 + 7) * 60000);
  EXPECT_EQ(ParseWebDateTime("2024-03-05 13:07"), base + (13 * 60 + 7) * 60000);
  EXPECT_EQ(WebDateTimeAddress(base), "2024-03-05");
  EXPECT_EQ(WebDateTimeAddress(base + 90 * 60000), "2024-03-05 01:30");
  EXPECT_EQ(ParseWebDateTime(""), 0);
  // Several of these have the right shape and fail only on the calendar: 2023 has no 29 February.
  // Others fail on a one-digit minute, trailing text or a number too long to be a year.
  for (const char* bad : {"2024-13-01", "2024-02-30", "2023-02-29", "2024-03-05T25:00", "2024-03-05T10:7", "x",
                          "2024-03-05T10:00junk", "99999999999999999999"}) {
    try {
      ParseWebDateTime(bad);
      ADD_FAILURE() << bad;
    } catch (const EWebError& e) {
      EXPECT_EQ(e.Status(), 400) << bad;
    }
  }
}

TEST(WebParse, TimeChunks) {
  // 5 * 604800000 = 3024000000, above the signed 32-bit maximum of 2147483647, so the product must
  // be computed in 64 bits.
  EXPECT_EQ(WebTimeChunkMs("4", "5"), int64_t{3024000000});  // five weeks, beyond 32 bits
  EXPECT_EQ(WebTimeChunkMs("", ""), 0);
  EXPECT_EQ(WebTimeChunkMs("2", "2"), int64_t{7200000});
  // Units run from 0 to 4, so "5" and "-1" are refused. 15250284453 is the smallest count of weeks
  // whose milliseconds overflow int64_t; one week less still fits.
  for (auto [type, value] : {std::pair{"5", "1"}, {"-1", "1"}, {"0", "-1"}, {"x", "1"}, {"4", "99999999999999999"},
                             {"4", "15250284453"}}) {
    try {
      WebTimeChunkMs(type, value);
      ADD_FAILURE() << type << " " << value;
    } catch (const EWebError& e) {
      EXPECT_EQ(e.Status(), 400);
    }
  }
  // The picker takes the largest unit that divides the span evenly: 90 minutes is no whole number
  // of hours and stays in minutes, while 7200000 becomes 2 hours. Zero fits every unit and gets
  // weeks, and 1500 ms becomes 2 seconds.
  struct {
    int64_t Ms;
    int Unit;
    int64_t Value;
  } pickers[] = {{90 * 60000, 1, 90}, {0, 4, 0}, {7200000, 2, 2}, {86400000, 3, 1}, {604800000 * 2LL, 4, 2}, {1500, 0, 2}};
  for (const auto& p : pickers) {
    int unit;
    int64_t value;
    WebTimeChunkPicker(p.Ms, unit, value);
    EXPECT_EQ(unit, p.Unit) << p.Ms;
    EXPECT_EQ(value, p.Value) << p.Ms;
  }
}

TEST(WebParse, DownloadNamesAndEscaping) {
  // Quotes and line breaks are dropped from both forms, so a window's name can neither close the
  // quoted value nor begin a new header.
  EXPECT_EQ(WebContentDisposition("Журнал \"1\"\r\nSet-Cookie: x", ".csv"),
            "attachment; filename=\"Журнал 1Set-Cookie: x.csv\"; "
            "filename*=UTF-8''%D0%96%D1%83%D1%80%D0%BD%D0%B0%D0%BB%201Set-Cookie%3A%20x.csv");
  EXPECT_EQ(EscapeHTML("<a href=\"x\">&'", true), "&lt;a href=&quot;x&quot;&gt;&amp;&#39;");
  EXPECT_EQ(WebFormat("\"%s\" %d!", {"a", "7"}), "\"a\" 7!");
}

TEST(WebSessions, IdsAreRandomAndLong) {
  std::set<std::string> ids;
  for (int i = 0; i < 1000; ++i) {
    const std::string id = NewWebSessionId();
    EXPECT_EQ(id.size(), 32u);
    ids.insert(id);
  }
  // A set swallows duplicates, so a full count means no id was repeated.
  EXPECT_EQ(ids.size(), 1000u);
}

TEST(WebSessions, EndedIdleAndCappedSessionsLeave) {
  TWebSessionLimits limits;
  limits.IdleTimeoutMs = 1000;
  limits.MaxSessions = 3;
  TWebSessions store(limits);
  auto user = std::make_shared<TUser>();
  std::shared_ptr<TUser> found;
  const std::string a = store.Open(user, "10.0.0.1", 0);
  const std::string b = store.Open(user, "10.0.0.2", 10);
  const std::string c = store.Open(user, "10.0.0.3", 20);
  // Full of live sessions: the newcomer is refused, nobody is pushed out.
  EXPECT_EQ(store.Open(user, "10.0.0.4", 40), "");
  EXPECT_EQ(store.Count(), 3u);
  EXPECT_EQ(store.Find(b, 41, found), TWebSessions::TState::LoggedIn);
  EXPECT_EQ(store.Find(a, 42, found), TWebSessions::TState::LoggedIn);
  // An ended entry makes room.
  EXPECT_EQ(store.EndUser(a), user);
  // An ended session is still known at this point, so its client can be told Ended rather than
  // None, and the user pointer is cleared.
  EXPECT_EQ(store.Find(a, 43, found), TWebSessions::TState::Ended);
  EXPECT_EQ(found, nullptr);
  const std::string d = store.Open(user, "10.0.0.4", 44);
  EXPECT_NE(d, "");
  EXPECT_EQ(store.Find(a, 45, found), TWebSessions::TState::None);
  // Last used at 20, so at 2000 it has been idle for 1980 ms against a limit of 1000.
  EXPECT_EQ(store.Find(c, 2000, found), TWebSessions::TState::None);  // idle past the time-out
  store.Purge(5000);
  EXPECT_EQ(store.Count(), 0u);
  // A flood of logins never grows the store past its cap.
  for (int i = 0; i < 100; ++i) store.Open(user, "10.0.0." + std::to_string(i), 6000 + i);
  EXPECT_EQ(store.Count(), 3u);
}

TEST(WebSessions, ASessionOfTheUserAndAddressIsFound) {
  TWebSessions store;
  auto full = std::make_shared<TUser>(NewGUID());
  auto other = std::make_shared<TUser>(NewGUID());
  std::shared_ptr<TUser> copy;
  const std::string id = store.Open(full, "10.0.0.1", 0);
  // Same address, different user: the lookup below must match on both.
  store.Open(other, "10.0.0.1", 0);
  EXPECT_EQ(store.FindOf(full->GUID(), "10.0.0.1", 10, copy), id);
  EXPECT_EQ(copy, full);
  EXPECT_EQ(store.FindOf(full->GUID(), "10.0.0.2", 10, copy), "");
  store.EndUser(id);
  EXPECT_EQ(store.FindOf(full->GUID(), "10.0.0.1", 10, copy), "");
}

TEST(WebSessions, FailedLoginsDelayTheAddressAndTheName) {
  TWebSessionLimits limits;
  limits.FailureDelayMs = 100;
  limits.MaxFailureDelayMs = 400;
  TWebSessions store(limits);
  EXPECT_EQ(store.LoginDelay("10.0.0.1", "full", 0), 0);
  store.LoginFailed("10.0.0.1", "full", 0);
  EXPECT_EQ(store.LoginDelay("10.0.0.1", "viewer", 50), 50);
  // Another address guessing the same name waits as well.
  EXPECT_EQ(store.LoginDelay("10.0.0.2", "full", 50), 50);
  EXPECT_EQ(store.LoginDelay("10.0.0.2", "viewer", 50), 0);
  for (int i = 0; i < 10; ++i) store.LoginFailed("10.0.0." + std::to_string(i + 3), "full", 1000);
  // This address never failed itself, so the wait comes from the name alone, held at the 400 ms
  // maximum after repeated failures.
  EXPECT_EQ(store.LoginDelay("10.0.0.200", "full", 1000), 400);
  EXPECT_EQ(store.LoginDelay("10.0.0.200", "full", 1400), 0);
  store.LoginSucceeded("10.0.0.1", "full");
  // The clock steps back to 1000, when the name's 400 ms wait would still be running; zero shows
  // that the success cleared it.
  EXPECT_EQ(store.LoginDelay("10.0.0.1", "full", 1000), 0);
}

}  // namespace
}  // namespace mrl
