/*
 * Serves a grid window to the web server by setting the window's period and handing out writers
 * that run over an export copy of it. Settings and period are fixed when the copy is made, while
 * the rows are read only when the writer runs. The list of lines and the saved text are made by
 * running those same writers to the end.
 */
#include "windows/grid/GridWebFrame.h"

#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "remote/web/WebPages.h"

namespace mrl {

void TGridWebFrame::UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) {
  FGrid->SetGridPeriodFromWebInterface(aStart, aEnd);
}

TWebWriter TGridWebFrame::PrepareHTM() {
  std::shared_ptr<TGridStatisticModel> copy = FGrid->ExportCopy();
  return [copy](const TWebSink& aSink) { copy->WriteGridHTM(aSink); };
}

void TGridWebFrame::ExportHTMForWebInterface(std::vector<std::string>& aLines) {
  const std::string text = WriteWhole(PrepareHTM());
  // Cuts at CR LF, so "a\r\nb\r\n" gives "a" and "b" with no empty line at the end; a tail without
  // CR LF is taken whole.
  for (std::size_t from = 0; from < text.size();) {
    const std::size_t to = text.find("\r\n", from);
    aLines.push_back(text.substr(from, to - from));
    from = to == std::string::npos ? text.size() : to + 2;
  }
}

TWebWriter TGridWebFrame::PrepareSave(int aFormat, const TUser* aUser) {
  if (aFormat < 0 || aFormat > 2) WebFormatNotProvided();
  std::shared_ptr<TGridStatisticModel> copy = FGrid->ExportCopy();
  return [copy, aFormat, aUser](const TWebSink& aSink) {
    switch (aFormat) {
      case 0: return copy->WriteGridTXT(aSink, aUser);
      case 1: return copy->WriteGridCSV(aSink, aUser);
      default: return copy->WriteGridPDF(aSink, aUser);
    }
  };
}

std::string TGridWebFrame::Save(int aFormat, const TUser* aUser) { return WriteWhole(PrepareSave(aFormat, aUser)); }

bool TGridWebFrame::PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) {
  aPage = GridPage(aContext, *this, aRequest.Start, aRequest.End);
  return true;
}

}  // namespace mrl
