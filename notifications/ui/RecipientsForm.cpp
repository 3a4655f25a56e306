/*
 * Edits one list of recipients in a dialog and offers a page for managing several such lists. The
 * dialog's handlers change its model and then rebuild the rows from it, so that row n is entry n.
 * The page works in the same manner, but reaches its lists through Count, At, Append and Erase and
 * gets new ones from FNewList. Its Edit hook opens the dialog on one list, and the result is
 * written into that list only after OK.
 */
#include "notifications/ui/RecipientsForm.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include "widgets/FormKit.h"
#include "notifications/ui/NotificationForms.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

using ui::Q;
using ui::S;
using TEntry = TRecipientsEditModel::TEntry;

namespace {

// aParent must not be null, as its style supplies the icon. It owns the button only until
// ToolBarRow moves the button under the bar.
QToolButton* ToolButton(QWidget* aParent, const char* aName, const TResourceString& aHint,
                        QStyle::StandardPixmap aIcon) {
  auto* b = new QToolButton(aParent);
  b->setObjectName(aName);
  b->setToolTip(Q(aHint));
  b->setIcon(aParent->style()->standardIcon(aIcon));
  b->setAutoRaise(true);
  return b;
}

// Kinds other than Chat have a single value, so a plain input box is enough and the comment comes
// back empty. A chat entry has an ID and a comment and gets a dialog of its own. nullopt means the
// user cancelled; pressing OK on an empty field still returns an entry, with an empty value.
std::optional<TEntry> AskEntryDialog(QWidget* aParent, TRecipientsEditModel::TKind aKind, const TEntry& aEntry) {
  if (aKind != TRecipientsEditModel::TKind::Chat) {
    bool ok = false;
    const QString text = QInputDialog::getText(
        aParent, Q(rsRecipient), Q(aKind == TRecipientsEditModel::TKind::SMS ? rsRecipientPhone : rsRecipientEmail),
        QLineEdit::Normal, Q(aEntry.Value), &ok);
    if (!ok) return std::nullopt;
    return TEntry{S(text), {}};
  }
  // The dialog is a local object and owns the edits, so their texts are copied into the entry
  // before it goes out of scope.
  QDialog dialog(aParent);
  dialog.setWindowTitle(Q(rsRecipient));
  auto* form = new QFormLayout(&dialog);
  auto* chat = new QLineEdit(Q(aEntry.Value), &dialog);
  chat->setObjectName("ChatIDEdit");
  auto* comment = new QLineEdit(Q(aEntry.Comment), &dialog);
  comment->setObjectName("CommentEdit");
  form->addRow(Q(rsRecipientChatID), chat);
  form->addRow(Q(rsRecipientComment), comment);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
  form->addRow(buttons);
  QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
  if (dialog.exec() != QDialog::Accepted) return std::nullopt;
  return TEntry{S(chat->text()), S(comment->text())};
}

// The buttons appear from left to right in the order given, and the stretch at the end keeps them
// together on the left. The bar becomes their parent and destroys them with itself.
QWidget* ToolBarRow(QWidget* aParent, const char* aName, std::initializer_list<QToolButton*> aButtons) {
  auto* bar = new QWidget(aParent);
  bar->setObjectName(aName);
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(0, 0, 0, 0);
  for (QToolButton* b : aButtons) {
    b->setParent(bar);
    row->addWidget(b);
  }
  row->addStretch(1);
  return bar;
}

}  // namespace

TRecipientsForm::TRecipientsForm(QWidget* aParent, const TRecipients& aRecipients)
    : QDialog(aParent), Model(aRecipients) {
  setObjectName("RecipientsForm");
  setWindowTitle(Q(rsRecipientsCaption));
  // The hook gives the add and edit handlers one way to ask for an entry. The kind comes from the
  // model at each call and decides which input the user sees.
  AskEntry = [this](const TEntry& aEntry) { return AskEntryDialog(this, Model.Kind(), aEntry); };
  auto* layout = new QVBoxLayout(this);
  NameLabel = new QLabel(Q(rsRecipientsListName), this);
  NameLabel->setObjectName("NameLabel");
  NameEdit = new QLineEdit(Q(Model.Name), this);
  NameEdit->setObjectName("NameEdit");
  NameLabel->setBuddy(NameEdit);
  layout->addWidget(NameLabel);
  layout->addWidget(NameEdit);
  AddRecipientSpeedButton =
      ToolButton(this, "AddRecipientSpeedButton", rsRecipientsAdd, QStyle::SP_FileDialogNewFolder);
  DeleteRecipientSpeedButton =
      ToolButton(this, "DeleteRecipientSpeedButton", rsRecipientsDelete, QStyle::SP_DialogDiscardButton);
  EditRecipientSpeedButton =
      ToolButton(this, "EditRecipientSpeedButton", rsRecipientsEdit, QStyle::SP_FileDialogDetailedView);
  MoveDownSpeedButton = ToolButton(this, "MoveDownSpeedButton", rsRecipientsMoveDown, QStyle::SP_ArrowDown);
  MoveUpSpeedButton = ToolButton(this, "MoveUpSpeedButton", rsRecipientsMoveUp, QStyle::SP_ArrowUp);
  RecipientsToolBar = ToolBarRow(this, "RecipientsToolBar",
                                 {AddRecipientSpeedButton, DeleteRecipientSpeedButton, EditRecipientSpeedButton,
                                  MoveDownSpeedButton, MoveUpSpeedButton});
  layout->addWidget(RecipientsToolBar);
  RecipientsListBox = new QListWidget(this);
  RecipientsListBox->setObjectName("RecipientsListBox");
  layout->addWidget(RecipientsListBox, 1);
  AddOKCancelButtons(this, layout, OKButton, CancelButton);
  CancelButton->setText(Q(rsCancelButton));
  OKButton->setDefault(true);
  connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);
  // The name is stored with every change, so EditRecipients can call WriteTo without reading the
  // edit first.
  connect(NameEdit, &QLineEdit::textChanged, this, [this](const QString& aText) { Model.Name = S(aText); });
  connect(AddRecipientSpeedButton, &QToolButton::clicked, this, [this] { AddRecipient(); });
  connect(DeleteRecipientSpeedButton, &QToolButton::clicked, this, [this] { DeleteRecipient(); });
  connect(EditRecipientSpeedButton, &QToolButton::clicked, this, [this] { EditRecipient(); });
  connect(MoveDownSpeedButton, &QToolButton::clicked, this, [this] { MoveDown(); });
  connect(MoveUpSpeedButton, &QToolButton::clicked, this, [this] { MoveUp(); });
  connect(RecipientsListBox, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem*) { EditRecipient(); });
  setMinimumSize(320, 320);
  ShowRecipients();
  NameEdit->setFocus();
  ui::AddMnemonics(this);
}

// clear drops the current row, so a caller that wants one selected passes its index; a negative
// value selects none. The move handlers pass the entry's new position, which lets repeated clicks
// go on moving the same entry.
void TRecipientsForm::ShowRecipients(int aSelect) {
  RecipientsListBox->clear();
  for (const std::string& line : Model.Lines()) RecipientsListBox->addItem(Q(line));
  if (aSelect >= 0) RecipientsListBox->setCurrentRow(aSelect);
}

// The question starts from an empty entry. If it is cancelled, the model stays as it was and the
// rows are merely redrawn.
void TRecipientsForm::AddRecipient() {
  Guarded([this] {
    if (const auto entry = AskEntry({})) Model.Add(*entry);
    ShowRecipients();
  });
}

// Does nothing without a current row. The entry is fetched from the model, not from the row's
// text, so a chat ID and its comment reach the dialog as separate fields.
void TRecipientsForm::EditRecipient() {
  const int row = RecipientsListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (const auto entry = AskEntry(Model.Entry(static_cast<std::size_t>(row))))
      Model.Replace(static_cast<std::size_t>(row), *entry);
    ShowRecipients();
  });
}

// The question shows the row's text, so it comes before the model and the rows change. Afterwards
// no row is selected, and deleting another entry takes a new selection.
void TRecipientsForm::DeleteRecipient() {
  const int row = RecipientsListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (!AskYesNo(WithValue(rsRecipientDeleteQuestion, S(RecipientsListBox->item(row)->text())))) return;
    Model.Delete(static_cast<std::size_t>(row));
    ShowRecipients();
  });
}

// The model returns the index of the entry after the move, and that row is selected again after
// the rebuild.
void TRecipientsForm::MoveUp() {
  const int row = RecipientsListBox->currentRow();
  if (row < 0) return;
  ShowRecipients(static_cast<int>(Model.MoveUp(static_cast<std::size_t>(row))));
}

void TRecipientsForm::MoveDown() {
  const int row = RecipientsListBox->currentRow();
  if (row < 0) return;
  ShowRecipients(static_cast<int>(Model.MoveDown(static_cast<std::size_t>(row))));
}

// The form works on a model built from aRecipients, so cancelling returns false with the list
// untouched.
bool EditRecipients(QWidget* aParent, TRecipients& aRecipients) {
  TRecipientsForm form(aParent, aRecipients);
  if (form.exec() != QDialog::Accepted) return false;
  form.Model.WriteTo(aRecipients);
  return true;
}

// The list box is left empty here: the owner has to call ShowRecipientsLists once the lists can be
// reached. FNewList is called unchecked when a list is added, so it must be callable.
TRecipientsListsPage::TRecipientsListsPage(QWidget* aParent, TNewList aNewList)
    : QWidget(aParent), FNewList(std::move(aNewList)) {
  setObjectName("RecipientsTabItem");
  // window() is evaluated at each call, so the dialog gets the top-level window the page is in at
  // that moment, not the one from construction.
  Edit = [this](TRecipients& aList) { return EditRecipients(window(), aList); };
  auto* layout = new QVBoxLayout(this);
  RecipientsLabel = new QLabel(Q(rsRecipientsListsLabel), this);
  RecipientsLabel->setObjectName("RecipientsLabel");
  layout->addWidget(RecipientsLabel);
  AddRecipientsListSpeedButton =
      ToolButton(this, "AddRecipientsListSpeedButton", rsRecipientsListAdd, QStyle::SP_FileDialogNewFolder);
  DeleteRecipientsListSpeedButton =
      ToolButton(this, "DeleteRecipientsListSpeedButton", rsRecipientsListRemove, QStyle::SP_DialogDiscardButton);
  EditRecipientsListSpeedButton =
      ToolButton(this, "EditRecipientsListSpeedButton", rsRecipientsListEdit, QStyle::SP_FileDialogDetailedView);
  RecipientsToolBar =
      ToolBarRow(this, "RecipientsToolBar",
                 {AddRecipientsListSpeedButton, DeleteRecipientsListSpeedButton, EditRecipientsListSpeedButton});
  layout->addWidget(RecipientsToolBar);
  RecipientsListListBox = new QListWidget(this);
  RecipientsListListBox->setObjectName("RecipientsListListBox");
  RecipientsLabel->setBuddy(RecipientsListListBox);
  layout->addWidget(RecipientsListListBox, 1);
  connect(AddRecipientsListSpeedButton, &QToolButton::clicked, this, [this] { AddRecipientsList(); });
  connect(DeleteRecipientsListSpeedButton, &QToolButton::clicked, this, [this] { DeleteRecipientsList(); });
  connect(EditRecipientsListSpeedButton, &QToolButton::clicked, this, [this] { EditRecipientsList(); });
  connect(RecipientsListListBox, &QListWidget::itemDoubleClicked, this,
          [this](QListWidgetItem*) { EditRecipientsList(); });
}

// While Count is not set the loop ends at once and the box stays empty. Row i shows At(i), and the
// edit and delete handlers use the row number as that index.
void TRecipientsListsPage::ShowRecipientsLists() {
  RecipientsListListBox->clear();
  for (std::size_t i = 0; Count && i < Count(); ++i) RecipientsListListBox->addItem(Q(At(i).Description()));
}

// The new list is edited before it joins the others: on cancel the local pointer destroys it, on
// OK it is handed over to Append.
void TRecipientsListsPage::AddRecipientsList() {
  Guarded([this] {
    std::unique_ptr<TRecipients> list = FNewList();
    if (Edit(*list)) Append(std::move(list));
    ShowRecipientsLists();
  });
}

// Edits the list returned by At in place, so a confirmed edit needs no further storing, only a
// redraw for a changed description.
void TRecipientsListsPage::EditRecipientsList() {
  const int row = RecipientsListListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (Edit(At(static_cast<std::size_t>(row)))) ShowRecipientsLists();
  });
}

// Leaves early on -1, which would become a huge index in the cast. The rows are rebuilt right
// after Erase, because every list behind the erased one moves down by one index.
void TRecipientsListsPage::DeleteRecipientsList() {
  const int row = RecipientsListListBox->currentRow();
  if (row < 0) return;
  Guarded([&] {
    if (!AskYesNo(WithValue(rsRecipientsListDeleteQuestion, S(RecipientsListListBox->item(row)->text())))) return;
    Erase(static_cast<std::size_t>(row));
    ShowRecipientsLists();
  });
}

}  // namespace mrl
