#pragma once
// The recipient-list dialog, and the lists page that the channel settings
// forms share (a list box of the lists with add, remove and edit).
#include <QDialog>
#include <QWidget>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "notifications/forms/RecipientsEditModel.h"

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QToolButton;

namespace mrl {

class TRecipientsForm : public QDialog {
 public:
  TRecipientsForm(QWidget* aParent, const TRecipients& aRecipients);
  // The entry dialog of the list's kind, filled with aEntry; none on Cancel.
  // Tests replace it.
  std::function<std::optional<TRecipientsEditModel::TEntry>(const TRecipientsEditModel::TEntry&)> AskEntry;
  void AddRecipient();
  void EditRecipient();
  void DeleteRecipient();
  void MoveUp();
  void MoveDown();
  void ShowRecipients(int aSelect = -1);

  TRecipientsEditModel Model;
  QLabel* NameLabel = nullptr;
  QLineEdit* NameEdit = nullptr;
  QWidget* RecipientsToolBar = nullptr;
  QToolButton* AddRecipientSpeedButton = nullptr;
  QToolButton* DeleteRecipientSpeedButton = nullptr;
  QToolButton* EditRecipientSpeedButton = nullptr;
  QToolButton* MoveDownSpeedButton = nullptr;
  QToolButton* MoveUpSpeedButton = nullptr;
  QListWidget* RecipientsListBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// The recipients page over working copies of a client's lists.
class TRecipientsListsPage : public QWidget {
 public:
  using TNewList = std::function<std::unique_ptr<TRecipients>()>;
  using TLists = std::vector<std::unique_ptr<TRecipients>>;
  TRecipientsListsPage(QWidget* aParent, TNewList aNewList);
  // The working copies; each settings form keeps them in its model's type
  // and hands them over through these two.
  std::function<std::size_t()> Count;
  std::function<TRecipients&(std::size_t)> At;
  std::function<void(std::unique_ptr<TRecipients>)> Append;
  std::function<void(std::size_t)> Erase;
  // EditRecipients by default; tests replace it.
  std::function<bool(TRecipients&)> Edit;

  void AddRecipientsList();
  void EditRecipientsList();
  void DeleteRecipientsList();
  void ShowRecipientsLists();

  QLabel* RecipientsLabel = nullptr;
  QListWidget* RecipientsListListBox = nullptr;
  QWidget* RecipientsToolBar = nullptr;
  QToolButton* AddRecipientsListSpeedButton = nullptr;
  QToolButton* DeleteRecipientsListSpeedButton = nullptr;
  QToolButton* EditRecipientsListSpeedButton = nullptr;

 private:
  TNewList FNewList;
};

// Binds a page to a vector of lists of one kind.
template <class TList>
void BindRecipientsLists(TRecipientsListsPage& aPage, std::vector<std::unique_ptr<TList>>& aLists) {
  aPage.Count = [&aLists] { return aLists.size(); };
  aPage.At = [&aLists](std::size_t i) -> TRecipients& { return *aLists[i]; };
  aPage.Append = [&aLists](std::unique_ptr<TRecipients> aList) {
    aLists.push_back(std::unique_ptr<TList>(static_cast<TList*>(aList.release())));
  };
  aPage.Erase = [&aLists](std::size_t i) { aLists.erase(aLists.begin() + static_cast<std::ptrdiff_t>(i)); };
  aPage.ShowRecipientsLists();
}

}  // namespace mrl
