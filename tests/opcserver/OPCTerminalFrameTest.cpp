// The OPC terminal's settings frame model: its rules, its round trip through the terminal, the servers the class table offers and the lines of a server's status.
#include <gtest/gtest.h>

#include "opcserver/forms/OPCTerminalFrameModel.h"
#include "tests/opcserver/OPCStation.h"

namespace mrl::opc {
namespace {

using namespace com;
using opctest::TOPCStation;

// Gives these tests their own suite name while keeping the station's set-up and leak checks.
class OPCTerminalFrame : public TOPCStation {};

TEST_F(OPCTerminalFrame, RulesAndTheRoundTripThroughTheTerminal) {
  TOPCTerminalFrameModel frame;
  struct Case {
    const char* ClassID;
    bool Valid;
  };
  // An empty text, one without braces and one cut short are refused; only the full identifier in
  // braces passes.
  for (const Case& c : {Case{"", false}, Case{"B3DF26E2-91DA-4870-B310-3A97914F73A8", false},
                        Case{"{B3DF26E2-91DA}", false}, Case{"{B3DF26E2-91DA-4870-B310-3A97914F73A8}", true}}) {
    frame.ClassID = c.ClassID;
    EXPECT_EQ(frame.ValidateSettings(), c.Valid) << c.ClassID;
  }
  // The warning depends on the host: an empty one means no warning, and a named one brings it up.
  EXPECT_FALSE(frame.UnsecureConnectionWarningVisible());
  frame.Host = "scada-1";
  EXPECT_TRUE(frame.UnsecureConnectionWarningVisible());
  EXPECT_FALSE(frame.CredentialsEnabled());

  // Log-on data are kept and stored with private security off.
  frame.Username = "оператор";
  frame.Password = "pw";
  TCommunicationTerminalOPC terminal;
  frame.SetSettings(terminal);
  // The text in braces from the last case has become the binary identifier of this program's own
  // server.
  EXPECT_EQ(terminal.ClassID(), CLSID_MRLOPCCOMServer);
  EXPECT_EQ(terminal.Username(), "оператор");
  EXPECT_EQ(terminal.Password(), "pw");
  TOPCTerminalFrameModel back;
  back.GetSettings(terminal);
  EXPECT_EQ(back.ClassID, "{B3DF26E2-91DA-4870-B310-3A97914F73A8}");
  EXPECT_EQ(back.Host, "scada-1");
  back.ClassID = "nonsense";
  // The text is checked before anything is written, so the terminal keeps its earlier identifier.
  EXPECT_THROW(back.SetSettings(terminal), std::invalid_argument);
  EXPECT_EQ(terminal.ClassID(), CLSID_MRLOPCCOMServer) << "a refused identifier changes nothing";
}

TEST_F(OPCTerminalFrame, ServerListAndStatusComeFromTheClassTable) {
  TOPCTerminalFrameModel frame;
  const std::vector<TOPCServerListRow> rows = frame.ServerList();
  ASSERT_EQ(rows.size(), 1u) << "the enumerators of the table are no servers";
  EXPECT_EQ(rows[0].ProgID, "TalvoMirelon.MRLOPCCOMServer");
  EXPECT_EQ(rows[0].ClassID, "{B3DF26E2-91DA-4870-B310-3A97914F73A8}");
  frame.Host = "scada-1";
  // The list is available only with an empty host; a named one throws rather than returning an
  // empty list.
  EXPECT_THROW(frame.ServerList(), std::runtime_error);

  frame.Host.clear();
  frame.ClassID = rows[0].ClassID;
  const std::vector<std::string> lines = frame.ServerStatusLines();
  // A running server that has sent no data gives six lines; the vendor comes last.
  ASSERT_EQ(lines.size(), 6u) << "never updated: no last-update line";
  EXPECT_EQ(lines[0].rfind("Время запуска: ", 0), 0u);
  EXPECT_EQ(lines[2], "Статус сервера: RUNNING");
  EXPECT_EQ(lines[3], "Количество групп: 0");
  EXPECT_EQ(lines[4], "Версия: 2.0.0");
  EXPECT_EQ(lines[5], "Разработчик: Talvo");
  // Reading the status creates a server for the purpose, which must be released before the call
  // returns.
  EXPECT_TRUE(OPCServers().empty()) << "the status connection is let go";

  TOPCServerStatus status;
  // A state without a known name drops its line, as unset times do, so three of the usual six
  // lines remain. An unset vendor still gets its line, with nothing after the colon.
  status.dwServerState = 9;
  status.dwGroupCount = 3;
  EXPECT_EQ(OPCServerStatusLines(status),
            (std::vector<std::string>{"Количество групп: 3", "Версия: 0.0.0", "Разработчик: "}));
}

}  // namespace
}  // namespace mrl::opc
