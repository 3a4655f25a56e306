// The web pages as a real browser sees them: headless Chromium crawls every link and form from "/" as a full and as a restricted user; images are PNGs, downloads carry their disposition, the station's style sheet is applied with none deployed, nothing a page loads is refused, nothing answers 5xx, no page logs a console error.
#include <gtest/gtest.h>
#include <stdio.h>
#include <sys/wait.h>

#include <filesystem>

#include "remote/web/WebIcons.h"
#include "support/WebCrawler.h"
#include "tests/remote/WebTestSupport.h"

namespace mrl {
namespace {

namespace fs = std::filesystem;

using test::kChromium;

// A fake data window whose PNG is a real PNG, as the browser shows it.
class TCrawlFrame : public test::TFakeFrame {
 public:
  explicit TCrawlFrame(const test::TFakeFrame& aFrame) : TFakeFrame(aFrame.FKind, aFrame.FCaption, aFrame.FAutoUpdate) {
    FGUID = aFrame.FGUID;
  }
  std::string Save(int aFormat, const TUser* aUser) override {
    if ((FKind == TWebFrameKind::Chart || FKind == TWebFrameKind::Monitoring) && aFormat == 1) {
      bool found = false;
      std::string png;
      WebIconPNG("CommonImageList", 0, found, png);
      return png;
    }
    return TFakeFrame::Save(aFormat, aUser);
  }
};

// Runs a shell command off the main thread (which keeps serving the web
// server's steps); its output and exit status.
int RunCommand(const std::string& aCommand, std::string& aOutput, std::chrono::seconds aTimeout) {
  int status = -1;
  test::OffMain(
      [&] {
        FILE* pipe = ::popen((aCommand + " 2>&1").c_str(), "r");
        if (pipe == nullptr) return;
        char buffer[4096];
        std::size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) aOutput.append(buffer, n);
        status = ::pclose(pipe);
      },
      aTimeout);
  return status != -1 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(WebCrawlTest, EveryLinkAndFormAsFullAndRestrictedUser) {
  if (!fs::exists(kChromium)) MRL_PEER_MISSING("chromium is not installed");
  if (std::system("node --version >/dev/null 2>&1") != 0) MRL_PEER_MISSING("node is not installed");
  if (std::system("npm --version >/dev/null 2>&1") != 0) MRL_PEER_MISSING("npm is not installed");
  const fs::path folder = fs::path(MRL_BINARY_DIR) / "web_crawl";
  std::string log;
  ASSERT_TRUE(test::PrepareCrawler(folder, RunCommand, log)) << "npm ci failed:\n" << log;

  // No style sheet deployed: the pages get the station's own.
  test::TWebStation S;
  std::vector<std::shared_ptr<IWebFrame>> frames;
  for (const auto& fake : {S.Chart, S.Grid, S.Summary, S.Monitoring, S.JournalWindow})
    frames.push_back(std::make_shared<TCrawlFrame>(*fake));
  SetWebFramesProvider([frames] { return frames; });
  // A device's (or channel's, parameter's) own grid, as the station makes one per download.
  const test::TFakeFrame objectGrid = *S.Grid;
  // And its own summary.
  const test::TFakeFrame objectSummary = *S.Summary;
  SetWebObjectFrameFactory([objectGrid, objectSummary](TWebFrameKind aKind, IGUIDAble*,
                                                       const TUser*) -> std::shared_ptr<IWebFrame> {
    if (aKind == TWebFrameKind::Summary) return std::make_shared<TCrawlFrame>(objectSummary);
    if (aKind != TWebFrameKind::Grid) return nullptr;
    return std::make_shared<TCrawlFrame>(objectGrid);
  });
  S.Server.Activate();
  ASSERT_TRUE(S.Server.Listening());

  struct TCase {
    const char* User;
    int MinimumPages;
  };
  // "viewer" sees one device window and the chart window only.
  for (const TCase& c : {TCase{"full", 10}, TCase{"viewer", 4}}) {
    SCOPED_TRACE(c.User);
    std::string output;
    const int rc = RunCommand("cd " + test::ShellQuote(folder.string()) + " && CRAWL_TIMEOUT_MS=150000 timeout 170 node crawl.js " +
                           test::ShellQuote(S.URL("/")) + " " + c.User + " pw " + kChromium,
                       output, std::chrono::seconds(180));
    EXPECT_EQ(rc, 0) << output;
    const std::size_t pages = output.find("\"pages\": ");
    ASSERT_NE(pages, std::string::npos) << output;
    EXPECT_GE(std::atoi(output.c_str() + pages + 9), c.MinimumPages) << output;
  }
  SetWebObjectFrameFactory(nullptr);
}

}  // namespace
}  // namespace mrl
