#pragma once
// A journal window as the web server sees it: its identity, period, HTML
// table and downloads (0 TXT, 1 CSV, 2 PDF).
#include <memory>
#include <string>

#include "remote/web/WebFrames.h"
#include "windows/journal/JournalFrame.h"

namespace mrl {

class TJournalWebFrame final : public IWebFrame {
 public:
  explicit TJournalWebFrame(TJournalFrameModel& aJournal) : FJournal(&aJournal) {}
  TWebFrameKind Kind() const override { return TWebFrameKind::Journal; }
  TGUID GUID() const override { return FJournal->GUID(); }
  std::string Caption() const override { return FJournal->Caption(); }
  bool Persistent() const override { return FJournal->Persistent(); }
  int64_t PeriodStart() const override { return FJournal->PeriodStart; }
  int64_t PeriodEnd() const override { return FJournal->PeriodEnd; }
  void UpdateFromWebInterface(int64_t aStart, int64_t aEnd, int64_t, const TUser*) override {
    FJournal->UpdateJournalFromWebInterface(aStart, aEnd);
  }
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override {
    FJournal->ExportJournalHTMForWebInterface(aLines);
  }
  std::string Save(int aFormat, const TUser* aUser) override {
    switch (aFormat) {
      case 0: return FJournal->SaveJournalTXT(aUser);
      case 1: return FJournal->SaveJournalCSV(aUser);
      case 2: return FJournal->SaveJournalPDF(aUser);
      default: WebFormatNotProvided();
    }
  }

 private:
  TJournalFrameModel* FJournal;
};

}  // namespace mrl
