// Does one request text of the TCP JSON protocol give the documented answer lines and error texts?
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/Version.h"
#include "remote/tcpjson/TCPServer.h"
#include "tests/remote/RemoteFixtures.h"

namespace mrl {
namespace {

using test::AddDevice;
using TJSON = nlohmann::ordered_json;

// Feeds request texts straight to ProceedJSONRequest and checks the returned lines, so no test
// here needs a client connection.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both devices get the number 00000001 on purpose, and the order of adding decides which one
    // answers. The quote and backslash in the first name test the escaping in the documents.
    FDevice = AddDevice("Печь \"A\\1\"", "00000001", {{7, {{70, true, 2}, {71, false}}}});
    FDevice2 = AddDevice("Second", "00000001", {{8, {{80, true}}}});
    FServer.SetFullAccess(true);
  }
  std::vector<std::string> Ask(const std::string& aRequest) {
    std::vector<std::string> lines;
    // lines is captured by reference and returned right after, which relies on OffMain finishing
    // the call before it comes back.
    test::OffMain([&] { lines = FServer.ProceedJSONRequest(aRequest); });
    return lines;
  }
  std::string Error(const std::string& aRequest) {
    const auto lines = Ask(aRequest);
    EXPECT_EQ(lines.size(), 1u);
    if (lines.empty()) return {};
    const TJSON answer = TJSON::parse(lines[0]);
    EXPECT_EQ(answer.at("success"), false) << lines[0];
    return answer.value("error", std::string("<none>"));
  }

  // Declared before the server, so the temporary configuration is created first and destroyed
  // after it.
  test::TTempConfig FConfig;
  TTCPServer FServer{0, "127.0.0.1"};
  TDevice* FDevice = nullptr;
  TDevice* FDevice2 = nullptr;
};

TEST_F(ProtocolTest, RequestsAndErrorsAnswerAsDocumented) {
  struct TCase {
    const char* Request;
    const char* Error;  // null: a success
  };
  // Key names are case-sensitive but request and type values are not: "REQUEST" is refused, "Ping"
  // passes. Period bounds may be integers or decimal strings, negative ones included. Fractions,
  // hexadecimal and exponent forms are refused, and so is 18446744073709551615, which is 2^64-1
  // and does not fit a signed 64-bit integer.
  const TCase cases[] = {
      {R"({"request":"PING"})", nullptr},
      {R"({"request":"ping"})", nullptr},
      {R"({"request":"Ping","extra":[1,2]})", nullptr},
      {R"({"REQUEST":"ping"})", "Некорректное или отсутствующее значение поля request!"},
      {R"({"request":null})", "Некорректное или отсутствующее значение поля request!"},
      {R"({"request":"LIST"})", nullptr},
      {R"({"request":"data","device":"00000001"})", nullptr},
      {R"({"request":"data","device":"00000001","type":"Values"})", nullptr},
      {R"({"request":"data","device":"00000001","type":"structure"})", nullptr},
      {R"({"request":"data","device":"00000001","type":"raw"})", "Неизвестный тип запрашиваемых данных!"},
      {R"({"request":"data"})", "Некорректное или отсутствующее значение поля device!"},
      {R"({"request":"data","device":"99999999"})", "Прибор не найден!"},
      {R"({"request":"archive","device":"00000001","start":0,"end":10})", nullptr},
      {R"({"request":"archive","device":"00000001","start":"0","end":"10"})", nullptr},
      {R"({"request":"archive","device":"00000001","start":"-5","end":10})", nullptr},
      {R"({"request":"archive","device":"00000001","start":0})", "Некорректный или отсутствующий временной период!"},
      {R"({"request":"archive","device":"00000001","start":0.5,"end":1})", "Некорректный или отсутствующий временной период!"},
      {R"({"request":"archive","device":"00000001","start":"0x10","end":1})", "Некорректный или отсутствующий временной период!"},
      {R"({"request":"archive","device":"00000001","start":"1e3","end":1})", "Некорректный или отсутствующий временной период!"},
      {R"({"request":"archive","device":"00000001","start":0,"end":18446744073709551615})", "Некорректный или отсутствующий временной период!"},
      {R"({"request":"archive","start":0,"end":1})", "Некорректное или отсутствующее значение поля device!"},
      {R"({"request":"subscribe"})", "Неизвестный запрос!"},
      {R"({"request":"ping")", "Некорректный JSON!"},
      {R"(not json)", "Некорректный JSON!"},
      {"", "Некорректный JSON!"},
      {"{\"request\":\"\xff\"}", "Некорректный JSON!"},
      // A JSON text that is no object is a malformed request, in the
      // station's language.
      {R"([{"request":"ping"}])", "Некорректный JSON!"},
      {R"("ping")", "Некорректный JSON!"},
      {R"(42)", "Некорректный JSON!"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Request);
    const std::vector<std::string> lines = Ask(c.Request);
    ASSERT_FALSE(lines.empty());
    // An answer line must hold no line feed and be a complete JSON text by itself, because a
    // client splits the stream at line ends.
    for (const std::string& line : lines) {
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_NO_THROW((void)TJSON::parse(line)) << line;
    }
    const TJSON first = TJSON::parse(lines[0]);
    if (c.Error == nullptr) {
      EXPECT_EQ(first.at("success"), true) << lines[0];
      EXPECT_TRUE(first.contains("data"));
      // rfind with position 0 is a prefix test. It pins the order of the keys and the absence of
      // spaces, which the parsed object cannot show.
      EXPECT_EQ(lines[0].rfind("{\"success\":true,\"data\":", 0), 0u);
    } else {
      EXPECT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0], TCPServerErrorLine(c.Error));
    }
  }
}

TEST_F(ProtocolTest, TooDeepADocumentIsRefusedAsInvalidJSON) {
  std::string deep = R"({"request":"ping","x":)";
  // With the outer object this makes 101 nested containers, well past the bound; the accepted text
  // below has 31.
  for (int i = 0; i < 100; ++i) deep += '[';
  for (int i = 0; i < 100; ++i) deep += ']';
  deep += '}';
  EXPECT_EQ(Error(deep), "Некорректный JSON!");
  std::string fine = R"({"request":"ping","x":)" + std::string(30, '[') + std::string(30, ']') + "}";
  EXPECT_EQ(TJSON::parse(Ask(fine)[0]).at("success"), true);

  // The bound of 64 counts the containers around each value; brackets and
  // escaped quotes inside strings are no nesting.
  const struct {
    // The outer object counts as well. In 64 empty brackets the innermost array has 64 containers
    // around it (the object and 63 arrays) and passes; a value inside those 64 brackets has 65 and
    // is refused. The string rows must give the same results as the plain 1, so a scan that took
    // the escaped quote for the end of the string would miscount.
    int Brackets;
    std::string Inside;
    bool Refused;
  } cases[] = {
      {64, "", false},
      {65, "", true},
      {63, "1", false},
      {64, "1", true},
      {63, R"("[[[[\"[[[[")", false},
      {64, R"("]]]]\"]]]]")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.Brackets) + " " + c.Inside);
    const std::string request = R"({"request":"ping","x":)" + std::string(static_cast<std::size_t>(c.Brackets), '[') +
                                c.Inside + std::string(static_cast<std::size_t>(c.Brackets), ']') + "}";
    const TJSON answer = TJSON::parse(Ask(request)[0]);
    EXPECT_EQ(answer.at("success"), !c.Refused);
  }
}

TEST_F(ProtocolTest, AnswersCarryTheDocumentsAndVersion) {
  const TJSON ping = TJSON::parse(Ask(R"({"request":"ping"})")[0]);
  EXPECT_EQ(ping["data"]["mrlVersion"], std::to_string(ProgramMajorVersion()) + "." +
                                             std::to_string(ProgramMinorVersion()) + "." +
                                             std::to_string(ProgramMicroVersion()) + "." + ProgramLiteralVersion());

  // Two devices share a technological number: the first in the list is served.
  const std::string full = Ask(R"({"request":"DATA","device":"00000001"})")[0];
  // Compared as text, not as parsed JSON: the device's own document has to be embedded unchanged.
  EXPECT_EQ(full, "{\"success\":true,\"data\":" + FDevice->FullJSON() + "}");
  EXPECT_EQ(Ask(R"({"request":"data","device":"00000001","type":"VALUES"})")[0],
            "{\"success\":true,\"data\":" + FDevice->ValuesJSON() + "}");
  EXPECT_EQ(Ask(R"({"request":"data","device":"00000001","type":"Structure"})")[0],
            "{\"success\":true,\"data\":" + FDevice->StructureJSON() + "}");
  // The quote and backslash of the device name stay valid JSON.
  EXPECT_EQ(TJSON::parse(full)["data"]["name"], "Печь \"A\\1\"");
}

TEST_F(ProtocolTest, ErrorTextsAreEscapedAndTranslated) {
  // The raw string shows the bytes on the wire, where each quote and backslash gains a backslash.
  // The next check parses such a line and must get the original text back.
  EXPECT_EQ(TCPServerErrorLine("a \"quoted\" \\ text"), R"({"success":false,"error":"a \"quoted\" \\ text"})");
  EXPECT_EQ(TJSON::parse(TCPServerErrorLine("a \"q\" \\"))["error"], "a \"q\" \\");
  // The language belongs to a shared instance, so it has to be set back to Russian at the end, or
  // later tests that compare Russian texts would fail. A failed EXPECT does not leave the test, so
  // the reset is still reached.
  TLanguageManager::GetInstance().SetEnglishLanguage();
  EXPECT_EQ(Error(R"({"request":"nope"})"), "Unknown request!");
  EXPECT_EQ(Error(R"({"request":"data"})"), "Invalid or missing key device!");
  TLanguageManager::GetInstance().SetRussianLanguage();
}

}  // namespace
}  // namespace mrl
