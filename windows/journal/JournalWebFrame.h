#pragma once
// A journal window as the web server sees it: its identity, period, HTML
// table and downloads (0 TXT, 1 CSV, 2 PDF).
#include <memory>
#include <string>

#include "remote/web/WebFrames.h"
#include "windows/WindowKinds.h"
#include "windows/journal/JournalFrameModel.h"

namespace mrl {

class TJournalWebFrame final : public IWebFrame {
 public:
  explicit TJournalWebFrame(TJournalFrameModel& aJournal) : FJournal(&aJournal) {}
  // A temporary window (the common journal's), freed with the frame.
  explicit TJournalWebFrame(std::unique_ptr<TJournalFrameModel> aTemporary)
      : FTemporary(std::move(aTemporary)), FJournal(FTemporary.get()) {}
  TWebFrameKind Kind() const override { return TWebFrameKind::Journal; }
  std::optional<TUserPermission> ViewPermission() const override { return WindowKindViewPermission(Kind()); }
  std::vector<TWebFormat> Formats() const override { return WindowKindWebFormats(Kind()); }
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override;
  TGUID GUID() const override { return FJournal->GUID(); }
  std::string Caption() const override { return FJournal->Caption(); }
  bool Persistent() const override { return FJournal->Persistent(); }
  int64_t PeriodStart() const override { return FJournal->PeriodStart; }
  int64_t PeriodEnd() const override { return FJournal->PeriodEnd; }
  // The period only: the page's table and the files are read by their
  // writers, over an export copy, on the worker. aUser outlives the writer.
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) override {
    FJournal->SetJournalPeriodFromWebInterface(aStart, aEnd);
  }
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override {
    FJournal->UpdateTable();
    FJournal->ExportJournalHTMForWebInterface(aLines);
  }
  TWebWriter PrepareHTM() override {
    std::shared_ptr<TJournalFrameModel> copy = FJournal->ExportCopy();
    return [copy](const TWebSink& aSink) {
      copy->SetNamesCancel(WebAnswerCancel());
      copy->UpdateTable();
      copy->WriteJournalHTM(aSink);
    };
  }
  TWebWriter PrepareSave(int aFormat, const TUser* aUser) override {
    if (aFormat < 0 || aFormat > 2) WebFormatNotProvided();
    std::shared_ptr<TJournalFrameModel> copy = FJournal->ExportCopy();
    return [copy, aFormat, aUser](const TWebSink& aSink) {
      copy->SetNamesCancel(WebAnswerCancel());
      copy->UpdateTable();
      switch (aFormat) {
        case 0: return copy->WriteJournalTXT(aSink, aUser);
        case 1: return copy->WriteJournalCSV(aSink, aUser);
        default: return aSink(copy->SaveJournalPDF(aUser));
      }
    };
  }
  std::string Save(int aFormat, const TUser* aUser) override { return WriteWhole(PrepareSave(aFormat, aUser)); }

 private:
  std::unique_ptr<TJournalFrameModel> FTemporary;
  TJournalFrameModel* FJournal;
};

}  // namespace mrl
