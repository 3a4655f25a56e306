// The web server as curl sees it: logins, sessions and their cookies, logout, no-users mode by address, every refusal's status, the static resources and the JSON road.
#include <gtest/gtest.h>

#include <fstream>

#include "core/Channel.h"
#include "core/DeviceDatabase.h"
#include "core/Parameter.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

using test::Curl;
using test::TCurlReply;

// Runs the real web server inside a test station and talks to it through curl, comparing status,
// headers and body with what a client should get. A test first arranges users, limits or settings
// on the station, then starts the server, then sends requests. Sessions live in the server while
// cookies live in jar files under the configuration folder, so a test chooses whether a request
// continues a session by passing or omitting a jar. The JSON test takes the station's TCP server
// as its yardstick instead of fixed texts.
class WebServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::CurlPresent()) MRL_PEER_MISSING("curl is not installed");
    // Served back by the /style.css row of the status table, which looks for this colour in the
    // body.
    std::ofstream(S.FConfig.Root() / "style.css") << "body { color: #123; }\n";
  }
  // Separate from SetUp so that a test can clear the users or set limits and the allowed origin
  // before the server listens.
  void Start() {
    S.Server.Activate();
    ASSERT_TRUE(S.Server.Listening());
  }
  // An empty aUser sends no credentials at all; any other name is sent with the password "pw".
  // Extra curl arguments such as the cookie jar options go in through aMore.
  TCurlReply Get(const std::string& aUser, const std::string& aPathAndQuery, std::vector<std::string> aMore = {}) {
    std::vector<std::string> args = std::move(aMore);
    if (!aUser.empty()) args.insert(args.end(), {"-u", aUser + ":pw"});
    args.push_back(S.URL(aPathAndQuery));
    return Curl(args);
  }
  // Given to curl with -c to save cookies after a request and with -b to send them; using both
  // carries a session across separate curl runs.
  std::string Jar() const { return (S.FConfig.Root() / "jar.txt").string(); }

  test::TWebStation S;
};

TEST_F(WebServerTest, LoginsSessionsAndLogout) {
  Start();
  // Without credentials and with wrong ones: 401 with the realm.
  for (const std::vector<std::string>& credentials :
       {std::vector<std::string>{}, {"-u", "full:wrong"}, {"-u", "nobody:pw"}, {"-H", "Authorization: Digest x"}}) {
    std::vector<std::string> args = credentials;
    args.push_back(S.URL("/"));
    const TCurlReply reply = Curl(args);
    EXPECT_EQ(reply.Status, 401);
    // rfind with position 0 is a starts-with test; the rest of the realm is left open.
    EXPECT_EQ(reply.Header("www-authenticate").rfind("Basic realm=\"Talvo Mirelon ", 0), 0u);
    EXPECT_EQ(reply.Body, "Вход не выполнен");
    // A failed login must not hand out a session cookie.
    EXPECT_EQ(reply.Header("set-cookie"), "");
  }
  // A right login opens a session with a safe cookie and no cross-origin header.
  TCurlReply home = Get("full", "/", {"-c", Jar()});
  EXPECT_EQ(home.Status, 200);
  EXPECT_EQ(home.Header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(home.Header("cache-control"), "no-cache");
  EXPECT_EQ(home.Header("access-control-allow-origin"), "");
  const std::string cookie = home.Header("set-cookie");
  // 11 characters of "MRLSESSION=", 32 of the id and 32 of the attributes checked on the next
  // line. The exact length means that an extra attribute fails the test as well as a missing one.
  EXPECT_TRUE(cookie.rfind("MRLSESSION=", 0) == 0 && cookie.size() == 11 + 32 + 32) << cookie;
  EXPECT_NE(cookie.find("; Path=/; HttpOnly; SameSite=Lax"), std::string::npos) << cookie;
  EXPECT_NE(home.Body.find("<p id=\"user\">full (<a href=\"/logout\">Выйти</a>)</p>"), std::string::npos);
  // One session, so the four refused requests above opened none.
  EXPECT_EQ(S.Server.SessionCount(), 1u);
  // The cookie alone carries the session.
  EXPECT_EQ(Get("", "/", {"-b", Jar()}).Status, 200);
  // Logout redirects; the next request of the session ends it with 401 even
  // with valid credentials, and the one after logs in afresh.
  const TCurlReply logout = Get("", "/logout", {"-b", Jar(), "-c", Jar()});
  EXPECT_EQ(logout.Status, 302);
  EXPECT_EQ(logout.Header("location"), "/");
  // HTTP clients resend Basic credentials by themselves, so without this one refusal a logout
  // would be undone by the next request. The valid password here shows that the ended session wins
  // over the credentials.
  const TCurlReply ended = Get("full", "/", {"-b", Jar(), "-c", Jar()});
  EXPECT_EQ(ended.Status, 401);
  // Max-Age=0 makes curl drop the cookie from the jar, so the request after this one arrives with
  // credentials only and opens a new session.
  EXPECT_NE(ended.Header("set-cookie").find("Max-Age=0"), std::string::npos);
  EXPECT_EQ(S.Server.SessionCount(), 0u);
  EXPECT_EQ(Get("full", "/", {"-b", Jar(), "-c", Jar()}).Status, 200);

  // A user without web access: 403 with the permission text, then 401 and an
  // expired cookie.
  const std::string jar2 = (S.FConfig.Root() / "jar2.txt").string();
  // The password is right and only the permission is missing, hence 403 and not 401. A second jar
  // keeps this user apart from the live session that the first jar holds by now.
  const TCurlReply refused = Get("noweb", "/", {"-c", jar2});
  EXPECT_EQ(refused.Status, 403);
  EXPECT_EQ(refused.Body, "&quot;Доступ к веб-серверу&quot; отсутствует в списке прав текущего пользователя!");
  const TCurlReply next = Get("noweb", "/", {"-b", jar2, "-c", jar2});
  EXPECT_EQ(next.Status, 401);
  EXPECT_NE(next.Header("set-cookie").find("Expires=Thu, 01 Jan 1970"), std::string::npos);
}

TEST_F(WebServerTest, EveryRefusalHasItsStatus) {
  Start();
  const std::string A = GUIDToString(S.A->GUID()), W1 = GUIDToString(S.W1), W2 = GUIDToString(S.W2);
  const std::string G = GUIDToString(S.Grid->GUID()), J = GUIDToString(S.JournalWindow->GUID());
  const std::string Sm = GUIDToString(S.Summary->GUID()), C = GUIDToString(S.Chart->GUID());
  // The first is well formed but names no object, which must give 404, whereas text that is no
  // GUID gives 400. The null GUID is used for pictures from the common list, which is asked for
  // without a window.
  const std::string none = GUIDToString(NewGUID()), empty = GUIDToString(GUID_NULL);
  // An empty ContentType or BodyPart means that the row doesn't check it.
  struct TCase {
    const char* User;
    // The chart row with backward=1 moves the range back by half its length: 10:00 to 12:00 is two
    // hours, so the start becomes 09:00. The large chunk-value is refused because that many weeks
    // overflow 64-bit milliseconds.
    std::string Query;
    // 400 stands for a malformed or absent parameter, 404 for an unknown path, request or object,
    // or one of the wrong kind, 403 for an object the user may not open, and 501 for a known
    // request that isn't offered, such as grid format 2.
    int Status;
    std::string ContentType;
    std::string BodyPart;
  } cases[] = {
      {"full", "/nope", 404, "text/html; charset=utf-8", "Не найдено"},
      {"full", "/index.html", 404, "", ""},
      {"full", "/logout?x=1", 404, "", ""},
      {"full", "/?request=bogus", 404, "", ""},
      {"full", "/?x=1", 404, "", ""},
      {"full", "/?request=frame&guid=bad", 400, "", "bad"},
      {"full", "/?request=frame&guid=" + none, 404, "", "Объект с идентификатором " + none + " не найден!"},
      {"full", "/?request=frame&guid=" + W1, 200, "text/html; charset=utf-8", "?request=device&guid=" + A},
      {"full", "/?request=frame&guid=" + C + "&start=2024-01-01T10:00&end=2024-01-01T12:00&backward=1", 200, "",
       "value=\"2024-01-01T09:00\""},
      {"full", "/?request=frame&guid=" + C + "&start=2024-01-32", 400, "", "2024-01-32"},
      {"full", "/?request=frame&guid=" + Sm + "&chunk-type=5&chunk-value=1", 400, "", ""},
      {"full", "/?request=frame&guid=" + Sm + "&chunk-type=1&chunk-value=-1", 400, "", ""},
      {"full", "/?request=frame&guid=" + Sm + "&chunk-type=4&chunk-value=99999999999999", 400, "", ""},
      {"full", "/?request=device&guid=" + A, 200, "", "node-caption selected"},
      {"full", "/?request=device&guid=" + A + "&object=zz", 400, "", ""},
      {"full", "/?request=device&guid=" + none, 404, "", ""},
      {"full", "/?request=grid&guid=" + G, 400, "", ""},
      {"full", "/?request=grid&guid=" + G + "&format=3", 400, "", ""},
      {"full", "/?request=grid&guid=" + G + "&format=1", 200, "text/csv", "file 1 of Grid \"2\""},
      {"full", "/?request=grid&guid=" + G + "&format=2", 501, "", ""},
      {"full", "/?request=summary&guid=" + Sm + "&format=2", 400, "", ""},
      {"full", "/?request=summary&guid=" + G, 404, "", ""},
      {"full", "/?request=monitoring&guid=x" , 400, "", ""},
      {"full", "/?request=journal&guid=" + J + "&format=0", 200, "text/plain", "file 0 of Journal"},
      {"full", "/?request=image&guid=" + empty + "&list=CommonImageList&index=1", 200, "image/png", "\x89PNG"},
      {"full", "/?request=image&guid=" + W1 + "&list=TreeImageList&index=2", 200, "image/png", "\x89PNG"},
      {"full", "/?request=image&guid=" + empty + "&list=CommonImageList&index=9", 404, "", "Изображение не найдено!"},
      {"full", "/?request=image&guid=" + Sm + "&list=CommonImageList&index=0", 404, "", "Не найден список изображений!"},
      // Each window kind answers from its own list: the grid's data sources,
      // the journal's severities; a summary has none, a list of another
      // kind is not the window's.
      {"full", "/?request=image&guid=" + G + "&list=ImageList&index=17", 200, "image/png", "\x89PNG"},
      {"full", "/?request=image&guid=" + J + "&list=ImageList&index=11", 200, "image/png", "\x89PNG"},
      {"full", "/?request=image&guid=" + J + "&list=ImageList&index=14", 404, "", "Изображение не найдено!"},
      {"full", "/?request=image&guid=" + C + "&list=ImageList&index=18", 200, "image/png", "\x89PNG"},
      {"full", "/?request=image&guid=" + Sm + "&list=ImageList&index=0", 404, "", "Не найден список изображений!"},
      {"full", "/?request=image&guid=" + J + "&list=TreeImageList&index=0", 404, "", "Не найден список изображений!"},
      {"full", "/?request=image&guid=" + W1 + "&list=JournalImageList&index=0", 404, "", "Не найден список изображений!"},
      {"full", "/?request=image&guid=" + empty + "&list=CommonImageList", 400, "", ""},
      {"full", "/?request=device-chart&guid=" + A, 501, "", ""},
      {"full", "/?request=device-summary&guid=" + A + "&chunk-type=9", 400, "", ""},
      {"full", "/?request=common-journal", 200, "text/html; charset=utf-8", "value=\"common-journal\""},
      {"full", "/favicon.ico", 200, "application/octet-stream", ""},
      {"full", "/style.css", 200, "text/css; charset=utf-8", "color: #123"},
      {"viewer", "/?request=frame&guid=" + W2, 403, "",
       "Текущий пользователь не имеет доступа к объекту &quot;Цех 2&quot;!"},
      {"viewer", "/?request=frame&guid=" + W1, 200, "", ""},
      {"viewer", "/?request=frame&guid=" + G, 403, "", ""},
      {"viewer", "/?request=frame&guid=" + C, 200, "", ""},
      {"viewer", "/?request=device-grid&format=1&guid=" + A, 403, "", "&quot;"},
      {"viewer", "/?request=device&guid=" + GUIDToString(S.B->GUID()), 403, "", ""},
  };
  // Every row sends its own credentials and no cookie, so no row relies on a cookie from an
  // earlier one.
  for (const TCase& c : cases) {
    const TCurlReply reply = Get(c.User, c.Query);
    EXPECT_EQ(reply.Status, c.Status) << c.User << " " << c.Query << "\n" << reply.Body;
    if (!c.ContentType.empty()) EXPECT_EQ(reply.Header("content-type"), c.ContentType) << c.Query;
    if (!c.BodyPart.empty()) EXPECT_NE(reply.Body.find(c.BodyPart), std::string::npos) << c.Query << "\n" << reply.Body;
  }
  // Downloads name their files safely, in both forms.
  const TCurlReply journal = Get("full", "/?request=journal&guid=" + J + "&format=1");
  // The name is plain ASCII, so the encoded form equals the quoted one.
  EXPECT_EQ(journal.Header("content-disposition"),
            "attachment; filename=\"JournalX.csv\"; filename*=UTF-8''JournalX.csv");
  // The credentials are valid, so the refusal comes from the method alone.
  EXPECT_EQ(Curl({"-X", "PUT", "--data", "a=1", "-u", "full:pw", S.URL("/")}).Status, 405);
}

TEST_F(WebServerTest, NoUsersServesOnlyThisComputer) {
  // Cleared before the start, so the server never serves a request with users present.
  Users->Clear();
  Start();
  const TCurlReply local = Get("", "/");
  EXPECT_EQ(local.Status, 200);
  // With no users there is no login, so neither a session cookie nor the user line with its logout
  // link appears, yet /logout still redirects.
  EXPECT_EQ(local.Header("set-cookie"), "");
  EXPECT_EQ(local.Body.find("id=\"user\""), std::string::npos);
  EXPECT_EQ(Get("", "/logout").Status, 302);
  // Another address of this machine stands for another client.
  const TCurlReply other = Curl({"--interface", "127.0.0.2", S.URL("/", "127.0.0.1")});
  EXPECT_EQ(other.Status, 403);
  EXPECT_NE(other.Body.find("Создайте пользователя"), std::string::npos);
  // Changed while the server runs: the next request already follows it, with no restart.
  S.Server.SetAllowRemoteWithoutUsers(true);
  EXPECT_EQ(Curl({"--interface", "127.0.0.2", S.URL("/")}).Status, 200);
}

TEST_F(WebServerTest, OriginHeaderOnlyWhenConfigured) {
  S.Server.SetAllowOrigin("https://scada.example");
  Start();
  EXPECT_EQ(Get("full", "/").Header("access-control-allow-origin"), "https://scada.example");
  // This request has no credentials and is refused, yet it carries the header too; without it a
  // browser would hide the refusal from the calling script.
  EXPECT_EQ(Get("", "/").Header("access-control-allow-origin"), "https://scada.example");
}

TEST_F(WebServerTest, JSONRoadAnswersAsTheTCPServer) {
  TDevice* device = test::AddDevice("Arch", "00000042", {{5, {{50, true, 2}}}});
  // In a window the user may open, as every device the web serves.
  SetDevicesTreeFrames({{S.W1, "Цех 1", {S.A->GUID(), device->GUID()}}, {S.W2, "Цех 2", {S.B->GUID()}}});
  // Values are stored under the parameter's field name, so it is taken from the device rather than
  // written out here.
  const std::string field = device->Channels()[0]->Parameters()[0]->MeasureFieldName();
  // All three times lie within the requested range of 0 to 5000, so the archive answer has several
  // records.
  for (int64_t t : {1000, 2000, 3000})
    device->WriteToDatabaseDownload(t, {{field, static_cast<double>(t) / 7}}, TDevice::TDataSource::dsAutomaticStatistic);
  S.TCP.SetFullAccess(true);
  TWebServerLimits limits;
  // Zero removes the wait after a failed login, so a refused request can't hold up those that
  // follow it from the same address.
  limits.LoginFailureDelayMs = 0;
  // A small cap, so that the twelve logins at the end go past it.
  limits.MaxSessions = 5;
  S.Server.SetLimits(limits);
  Start();
  for (const std::string& request : {std::string(R"({"request":"ping"})"), std::string(R"({"request":"list"})"),
                                    std::string(R"({"request":"archive","device":"00000042","start":0,"end":5000})"),
                                    std::string("not json")}) {
    std::vector<std::string> lines;
    // The lambda fills lines by reference and the loop below reads it at once, so OffMain has to
    // return only after the lambda is done.
    test::OffMain([&] { lines = S.TCP.ProceedJSONRequest(request); });
    std::string expected;
    // Over HTTP every line of the TCP answer ends in CR LF, the last one included.
    for (const std::string& line : lines) expected += line + "\r\n";
    const TCurlReply reply =
        Curl({"-u", "full:pw", "-H", "Content-Type: application/json", "--data-binary", request, S.URL("/")});
    // The status is 200 even for text that isn't JSON: the error is told in the body, just as the
    // TCP server words it.
    EXPECT_EQ(reply.Status, 200) << request;
    EXPECT_EQ(reply.Body, expected) << request;
  }
  const TCurlReply archive = Curl({"-u", "full:pw", "-H", "Content-Type: application/json", "--data-binary",
                                   R"({"request":"archive","device":"00000042","start":0,"end":5000})", S.URL("/")});
  // Two objects in a row prove that the archive really returned several lines; the comparison
  // above would also pass if both servers gave the same short error.
  EXPECT_NE(archive.Body.find("}\r\n{"), std::string::npos) << archive.Body;
  EXPECT_EQ(Curl({"--data-binary", R"({"request":"ping"})", S.URL("/")}).Status, 401);
  // A form post is no JSON request.
  EXPECT_EQ(Curl({"-u", "full:pw", "--data", "a=1", S.URL("/")}).Status, 405);
  // Scripts that never send the cookie back do not grow the session store.
  for (int i = 0; i < 12; ++i) Curl({"-u", "full:pw", "--data-binary", R"({"request":"ping"})", S.URL("/")});
  // Each curl run starts without a cookie, so twelve requests are twelve logins, and the count
  // must still stay within MaxSessions.
  EXPECT_LE(S.Server.SessionCount(), 5u);
}

TEST_F(WebServerTest, SettingsFileAndRestart) {
  const std::string file = (S.FConfig.Root() / "webserver.ini").string();
  // A value set by hand, so finding it in the second server proves that it came through the file.
  S.Server.SetAllowOrigin("https://a.example");
  S.Server.SaveWebServer(file);
  test::TWebStation* station = &S;
  TWebServer other(0, "127.0.0.1");
  // Loading also starts the server: it is listening below although nothing here calls Activate.
  other.LoadWebServer(file);
  EXPECT_TRUE(other.ShouldBeActive());
  EXPECT_EQ(other.AllowOrigin(), "https://a.example");
  // Port stays at the configured 0, which asks the system for a free port, even while the server
  // listens on a real one.
  EXPECT_EQ(other.Port(), 0);
  EXPECT_TRUE(other.Listening());
  // Stopped by hand so that the last check can see the listener close.
  other.Deactivate();
  EXPECT_FALSE(other.Listening());
  (void)station;
}

}  // namespace
}  // namespace mrl
