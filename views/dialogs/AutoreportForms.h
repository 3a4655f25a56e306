#pragma once
// The automatic report's settings dialog and the format frames of the four
// report kinds. The entry point is EditAutoreport (WindowDialogs.h).
#include <QDialog>
#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "windows/reports/Autoreport.h"

class QCheckBox;
class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QTabWidget;

namespace mrl {

class TIdleScope;

namespace configui {
class TSchedulesSettingsFrame;
}

// What the dialog asks of a report kind's format frame.
class IAutoreportSettingsFrame {
 public:
  virtual ~IAutoreportSettingsFrame() = default;
  // From / into the report's format flags; a report of another kind is
  // left alone, and so is the frame.
  virtual void GetSettings(const TAutoreport& aAutoreport) = 0;
  virtual void SetSettings(TAutoreport& aAutoreport) const = 0;
  // Runs the frame's own idle event when one is set (the dialog does not
  // call it).
  virtual void OnIdle() = 0;
  // True when at least one format is checked.
  virtual bool ValidateSettings() const = 0;
  virtual void SetEnabled(bool aValue) = 0;
};

// A group of format check boxes, one per format of its report kind.
class TFormatsAutoreportSettingsFrame : public QWidget, public IAutoreportSettingsFrame {
 public:
  void GetSettings(const TAutoreport& aAutoreport) override;
  void SetSettings(TAutoreport& aAutoreport) const override;
  void OnIdle() override;
  bool ValidateSettings() const override;
  void SetEnabled(bool aValue) override { setEnabled(aValue); }
  QCheckBox* FormatCheckBox(TReportFormat aFormat) const;

  std::function<void()> FOnIdle;
  QGroupBox* FormatsGroupBox = nullptr;

 protected:
  // aKind: whether a report belongs to this frame's kind.
  TFormatsAutoreportSettingsFrame(QWidget* aParent, const char* aClassName, std::vector<TReportFormat> aFormats,
                                  std::function<bool(const TAutoreport&)> aKind);

 private:
  std::vector<std::pair<TReportFormat, QCheckBox*>> FBoxes;
  std::function<bool(const TAutoreport&)> FKind;
};

class TChartStatisticAutoreportSettingsFrame final : public TFormatsAutoreportSettingsFrame {
 public:
  explicit TChartStatisticAutoreportSettingsFrame(QWidget* aParent);
  QCheckBox *JPGCheckBox, *PNGCheckBox, *PDFCheckBox;
};

class TGridStatisticAutoreportSettingsFrame final : public TFormatsAutoreportSettingsFrame {
 public:
  explicit TGridStatisticAutoreportSettingsFrame(QWidget* aParent);
  QCheckBox *TXTCheckBox, *CSVCheckBox, *PDFCheckBox;
};

class TSummaryStatisticAutoreportSettingsFrame final : public TFormatsAutoreportSettingsFrame {
 public:
  explicit TSummaryStatisticAutoreportSettingsFrame(QWidget* aParent);
  QCheckBox *TXTCheckBox, *PDFCheckBox;
};

class TJournalAutoreportSettingsFrame final : public TFormatsAutoreportSettingsFrame {
 public:
  explicit TJournalAutoreportSettingsFrame(QWidget* aParent);
  QCheckBox *TXTCheckBox, *CSVCheckBox, *PDFCheckBox;
};

// The frame of the report's kind (chart, grid, summary or journal window);
// null for any other.
TFormatsAutoreportSettingsFrame* CreateAutoreportSettingsFrame(const TAutoreport& aAutoreport, QWidget* aParent);

class TAutoreportSettingsForm : public QDialog {
 public:
  // Places the kind's format frame under the timetable.
  TAutoreportSettingsForm(const TAutoreport& aAutoreport, QWidget* aParent);
  ~TAutoreportSettingsForm() override;
  void GetSettings(const TAutoreport& aAutoreport);
  void SetSettings(TAutoreport& aAutoreport);
  void OnIdle();
  void SaveToFolderButtonClick();
  // The folder picker: the chosen folder, or empty when cancelled (tests
  // answer it).
  std::function<std::string(const std::string& aTitle, const std::string& aStart)> ChooseFolder;

  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
  QTabWidget* TabControl = nullptr;
  QWidget* AutoreportTabItem = nullptr;
  QWidget* DestinationTabItem = nullptr;
  QLabel* EmailRecipientsLabel = nullptr;
  QListWidget* EmailRecipientsListListBox = nullptr;
  QCheckBox* ActiveCheckBox = nullptr;
  configui::TSchedulesSettingsFrame* SchedulesSettingsFrame = nullptr;
  QCheckBox* SaveToFolderCheckBox = nullptr;
  QPushButton* SaveToFolderButton = nullptr;
  QCheckBox* SendViaEmailCheckBox = nullptr;
  TFormatsAutoreportSettingsFrame* FormatFrame = nullptr;
  IAutoreportSettingsFrame* FAutoreportSettingsFrame = nullptr;

 private:
  std::unique_ptr<TIdleScope> FIdle;
};

MRL_RESOURCESTRING(rsAutoreportSelectFolder, "Выберите папку для сохранения автоматических отчётов");

}  // namespace mrl
