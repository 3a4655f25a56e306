#pragma once
// The small modal dialogs every form uses (deletion prompts, row selection and
// checking, period, time and time-span input, text viewer, list ordering),
// the file-dialog helpers, the popup-menu helpers and the GUID file test.
// Each dialog function creates its form, shows it modally, reads the result
// on OK and frees the form in every case; it returns true exactly on OK.
#include <QDialog>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/LanguageManager.h"

class QAction;
class QBoxLayout;
class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QListWidget;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QSpinBox;
class QTableView;
class QTableWidget;
class QTimeEdit;
class QToolButton;
class QWidget;

namespace mrl {

// A grid's columns as wide as their widest text, the header's included; what
// the viewport has to spare goes to the last column, and a grid narrower than
// its texts scrolls instead of cutting them. A first column of a fixed width
// (a check box's) keeps aFirstColumnWidth when it is above 0.
void SizeColumnsToTexts(QTableView* aGrid, int aFirstColumnWidth = 0);
// The width a grid needs to show every column whole (frame and vertical
// scroll bar included).
int GridTextWidth(QTableView* aGrid, int aFirstColumnWidth = 0);
// Widens a dialog so that its grid shows every column whole, within the
// screen's available width.
void WidenToFitGrid(QWidget* aDialog, QTableView* aGrid, int aFirstColumnWidth = 0);

// OK and Cancel at the bottom of a dialog, named OKButton and CancelButton:
// Cancel (and Escape) rejects; what OK does is the dialog's to connect.
void AddOKCancelButtons(QDialog* aForm, QBoxLayout* aLayout, QPushButton*& aOK, QPushButton*& aCancel);
// A tool-bar button with its object name, hint and text (UTF-8).
QToolButton* SpeedButton(QWidget* aParent, const char* aName, const char* aHint, const char* aText);

class TIdleScope;

// ---- Deletion prompts.
class TDeletePromptForm : public QDialog {
 public:
  TDeletePromptForm(const std::string& aCaption, const std::string& aPrompt, const std::string& aConfirmation);
  ~TDeletePromptForm() override;
  void OnIdle();
  QLabel* PromptLabel = nullptr;
  QCheckBox* ConfirmationCheckBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  std::unique_ptr<TIdleScope> idle_;
};

bool ShowDeletePrompt(const std::string& aCaption, const std::string& aPrompt, const std::string& aConfirmation);
bool ConfirmDeletion(const std::string& aPrompt);
bool ConfirmWindowDeletion(const std::string& aName);
bool ConfirmDeviceDeletion(const std::string& aName);
bool ConfirmChannelDeletion(const std::string& aName);
bool ConfirmParameterDeletion(const std::string& aName);
bool ConfirmMonitoringElementDeletion();

// ---- Row selection and checking.
class TStringGridSelectionForm : public QDialog {
 public:
  // aChecked null: row selection (no check column, tool bar hidden).
  TStringGridSelectionForm(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                           const std::vector<std::vector<std::string>>& aRows, const std::vector<bool>* aChecked);
  int SelectedRow() const;  // -1 when none
  void SelectRow(int aRow);
  std::vector<bool> CheckedRows() const;
  void SetAllChecked(bool aValue);
  void ToggleCheck(int aRow);
  void LayoutColumns();
  QTableWidget* StringGrid = nullptr;
  QWidget* CheckControlToolBar = nullptr;
  QToolButton* CheckAllSpeedButton = nullptr;
  QToolButton* UncheckAllSpeedButton = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void showEvent(QShowEvent* aEvent) override;
  void resizeEvent(QResizeEvent* aEvent) override;

 private:
  bool check_ = false;
  int textColumns_ = 0;
};

bool SelectStringGridRow(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                         const std::vector<std::vector<std::string>>& aRows, int& aIndex);
bool CheckStringGridRows(const std::string& aCaption, const std::vector<std::string>& aHeaders,
                         const std::vector<std::vector<std::string>>& aRows, std::vector<bool>& aChecked);

// ---- Period, time of day, time span.
class TInputDateTimePeriodForm : public QDialog {
 public:
  TInputDateTimePeriodForm(const std::string& aCaption, const std::string& aPrompt, int64_t aStart, int64_t aEnd);
  int64_t Start() const;
  int64_t End() const;
  QLabel* TextLabel = nullptr;
  QDateEdit* StartDateEdit = nullptr;
  QTimeEdit* StartTimeEdit = nullptr;
  QDateEdit* EndDateEdit = nullptr;
  QTimeEdit* EndTimeEdit = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

bool InputDateTimePeriod(const std::string& aCaption, const std::string& aPrompt, int64_t& aStart, int64_t& aEnd);

class TInputTimeForm : public QDialog {
 public:
  TInputTimeForm(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimalTime, uint32_t aTime);
  uint32_t Time() const;  // milliseconds since midnight
  QLabel* TextLabel = nullptr;
  QTimeEdit* TimeEdit = nullptr;
  QDateEdit* DateEdit = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  int64_t FMinimalTime = -1;
};

bool InputTime(const std::string& aCaption, const std::string& aPrompt, int64_t aMinimalTime, uint32_t& aTime);

struct TTimeSpanUnit {
  const TResourceString* Name;
  int64_t Seconds;
};
// Seconds, minutes, hours, days, weeks.
extern const std::array<TTimeSpanUnit, 5> TimeSpanUnits;
// The span rounded to whole seconds in the largest unit that divides it
// (0 is 0 weeks).
void SplitTimeSpan(int64_t aSpanMs, int& aUnitIndex, int64_t& aValue);

class TInputTimeSpanForm : public QDialog {
 public:
  TInputTimeSpanForm(const std::string& aCaption, const std::string& aPrompt, int64_t aSpan);
  int64_t Span() const;
  QLabel* TextLabel = nullptr;
  QComboBox* TimeSpanUnitsComboBox = nullptr;
  QSpinBox* TimeSpanValueSpinBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

bool InputTimeSpan(const std::string& aCaption, const std::string& aPrompt, int64_t& aSpan);

// ---- Text viewer and ordering.
class TMemoForm : public QDialog {
 public:
  TMemoForm(const std::string& aCaption, const std::string& aText, bool aWordWrap);
  // Called from the close handler when set (a caller that shows the form
  // itself stops its work here).
  std::function<void(TMemoForm*)> OnClose;
  QPlainTextEdit* Memo = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 protected:
  void done(int aResult) override;
};

void ShowMemo(const std::string& aCaption, const std::string& aText, bool aWordWrap);

using TOrderedItem = std::pair<const void*, std::string>;

class TListBoxOrderingForm : public QDialog {
 public:
  TListBoxOrderingForm(const std::string& aCaption, const std::vector<TOrderedItem>& aList);
  void MoveUp();
  void MoveDown();
  std::vector<TOrderedItem> Items() const;
  QWidget* ToolBar = nullptr;
  QToolButton* MoveUpSpeedButton = nullptr;
  QToolButton* MoveDownSpeedButton = nullptr;
  QListWidget* ListBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

bool OrderItems(const std::string& aCaption, std::vector<TOrderedItem>& aList);

// ---- File dialogs.
enum class TFileDialogOption { OverwritePrompt, Resizable };
// The extension of the whole filter text: from its last "." on, the dot
// included; empty without a dot.
std::string SaveDialogDefaultExtension(const std::string& aFilter);
// The extension of the pattern of the type at aFilterIndex (counted from 1).
std::string FilterPatternExtension(const std::string& aFilter, int aFilterIndex);
// The name with aDefaultExtension appended unless its own extension equals it
// exactly (case counts).
std::string ApplyDefaultExtension(const std::string& aFileName, const std::string& aDefaultExtension);
// "Text files|*.txt|All|*.*" in Qt's notation ("Text files (*.txt);;All (*.*)").
std::string QtFileFilter(const std::string& aFilter);
std::string ExecuteOpenDialog(const std::string& aTitle, const std::string& aFilter, const std::string& aInitialDir,
                              const std::vector<TFileDialogOption>& aOptions = {});
// The dialog opens in aInitialDir or, when that is gone, in its nearest
// folder that exists (the home folder at worst), proposing aFileName.
std::string ExecuteSaveDialog(const std::string& aTitle, const std::string& aFilter, const std::string& aInitialDir,
                              const std::vector<TFileDialogOption>& aOptions = {}, const std::string& aFileName = {});
// aFolder, or its nearest ancestor that exists, or the home folder.
std::string ExistingFolder(const std::string& aFolder);
// The save dialog of a window's export: it opens in LastExportFolder, asks
// before overwriting, and the folder of the chosen file becomes the next
// export's. Empty when cancelled.
std::string ExecuteExportSaveDialog(const std::string& aTitle, const std::string& aFilter);

// ---- Popup menus.
QAction* AddPopupMenuItem(QObject* aOwner, QMenu* aPopupMenu, const std::string& aText, int aImageIndex,
                          std::function<void()> aOnClick);
int VisibleItemsCount(const QMenu* aPopupMenu);
// For a menu (or a menu bar): separators right after another separator or at
// the top are hidden, the others shown again, sub-menus likewise, and a
// trailing separator hidden. Other objects are left alone.
void HideRedundantSeparators(QObject* aMenu);

// ---- GUID files.
// "{8-4-4-4-12 hex}.ini", case ignored.
bool IsGUIDIniFile(const std::string& aFileName);

}  // namespace mrl
