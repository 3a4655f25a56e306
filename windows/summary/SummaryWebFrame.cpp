/*
 * Serves a summary window to the web in two stages. A request first stores its period and chunk in
 * the window, then a writer summarizes an export copy and sends the result as page lines, TXT or
 * PDF, leaving the window's rows alone.
 */
#include "windows/summary/SummaryWebFrame.h"

#include <stdexcept>

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "remote/web/WebPages.h"
#include "remote/web/WebParse.h"

namespace mrl {

void TSummaryWebFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t aChunkMs, const TUser*) {
  if (aChunkMs < 0) throw EWebError(400, LoadResString(rsSummaryNegativeChunk));
  try {
    FSummary->SetSummaryPeriodFromWebInterface(aStart, aEnd, aChunkMs);
  } catch (const std::invalid_argument& e) {
    throw EWebError(400, e.what());
  } catch (const std::length_error& e) {
    // For example, a 1000 ms chunk over two days needs 172800 blocks, above kMaxChunks (100000),
    // so the request ends here.
    throw EWebError(400, e.what());
  }
}

TWebWriter TSummaryWebFrame::PrepareHTM() {
  // Shared ownership keeps the copy alive as long as the writer and keeps the lambda copyable.
  std::shared_ptr<TSummaryStatisticModel> copy = FSummary->ExportCopy();
  return [copy](const TWebSink& aSink) {
    copy->Summarize();
    std::vector<std::string> lines;
    copy->ExportSummaryHTMForWebInterface(lines);
    WriteWebLines(aSink, lines);
  };
}

void TSummaryWebFrame::ExportHTMForWebInterface(std::vector<std::string>& aLines) {
  // Unlike PrepareHTM, this summarizes the window itself, replacing its rows.
  FSummary->Summarize();
  FSummary->ExportSummaryHTMForWebInterface(aLines);
}

TWebWriter TSummaryWebFrame::PrepareSave(int aFormat, const TUser* aUser) {
  // Checked before copying, since the writer below treats anything but 0 as PDF.
  if (aFormat != 0 && aFormat != 1) WebFormatNotProvided();
  std::shared_ptr<TSummaryStatisticModel> copy = FSummary->ExportCopy();
  return [copy, aFormat, aUser](const TWebSink& aSink) {
    copy->Summarize();
    aSink(aFormat == 0 ? copy->SaveSummaryTXT(aUser) : copy->SaveSummaryPDF(aUser));
  };
}

std::string TSummaryWebFrame::Save(int aFormat, const TUser* aUser) { return WriteWhole(PrepareSave(aFormat, aUser)); }

bool TSummaryWebFrame::PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest,
                               TWebPage& aPage) {
  aPage = SummaryPage(aContext, *this, aRequest.Start, aRequest.End, aRequest.ChunkMs);
  return true;
}

}  // namespace mrl
