#pragma once
// Small pieces the settings forms share.
#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QSet>
#include <QString>
#include <QStyle>
#include <functional>
#include <string>
#include <vector>

#include "core/LanguageManager.h"

namespace mrl::ui {

inline QString Q(const std::string& aText) { return QString::fromStdString(aText); }
inline QString Q(const TResourceString& aText) { return QString::fromStdString(LoadResString(aText)); }
inline std::string S(const QString& aText) { return aText.toStdString(); }

// A password edit: masked, with a button that shows the text while it is
// checked.
inline QLineEdit* PasswordEdit(QWidget* aParent, const char* aName, const QString& aHint) {
  auto* edit = new QLineEdit(aParent);
  edit->setObjectName(aName);
  edit->setEchoMode(QLineEdit::Password);
  auto* show = edit->addAction(QApplication::style()->standardIcon(QStyle::SP_FileDialogContentsView),
                               QLineEdit::TrailingPosition);
  show->setObjectName("PasswordEditButton");
  show->setToolTip(aHint);
  show->setCheckable(true);
  QObject::connect(show, &QAction::toggled, edit,
                   [edit](bool aOn) { edit->setEchoMode(aOn ? QLineEdit::Normal : QLineEdit::Password); });
  return edit;
}

// The mnemonic letter of a text ("&Host" -> 'h'), or a null character.
inline QChar MnemonicOf(const QString& aText) {
  for (int at = aText.indexOf('&'); at >= 0 && at + 1 < aText.size(); at = aText.indexOf('&', at + 2))
    if (aText[at + 1] != '&') return aText[at + 1].toLower();
  return {};
}

// Gives each label with a buddy, each check box and each radio button of a
// window a mnemonic: the first letter of its text that no other control of
// the window uses yet. Texts that have one keep it.
inline void AddMnemonics(QWidget* aWindow) {
  QSet<QChar> taken;
  const auto take = [&taken](const QString& aText, const std::function<void(const QString&)>& aSet) {
    for (int i = 0; i < aText.size(); ++i) {
      if (!aText[i].isLetter() || taken.contains(aText[i].toLower())) continue;
      taken.insert(aText[i].toLower());
      QString text = aText;
      text.insert(i, '&');
      aSet(text);
      return;
    }
  };
  for (QAbstractButton* b : aWindow->findChildren<QAbstractButton*>())
    if (QChar m = MnemonicOf(b->text()); !m.isNull()) taken.insert(m);
  for (QLabel* l : aWindow->findChildren<QLabel*>())
    if (QChar m = MnemonicOf(l->text()); l->buddy() && !m.isNull()) taken.insert(m);
  for (QLabel* l : aWindow->findChildren<QLabel*>())
    if (l->buddy() && MnemonicOf(l->text()).isNull() && !l->text().contains('&'))
      take(l->text(), [l](const QString& t) { l->setText(t); });
  for (QAbstractButton* b : aWindow->findChildren<QAbstractButton*>())
    if ((qobject_cast<QCheckBox*>(b) || qobject_cast<QRadioButton*>(b)) && !b->text().contains('&'))
      take(b->text(), [b](const QString& t) { b->setText(t); });
}

}  // namespace mrl::ui

#include <QEventLoop>
#include <QTimer>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <thread>

#include "platform/MainThread.h"
#include "widgets/ProgressForm.h"

namespace mrl::ui {

// Runs aWork on a worker thread while the main thread keeps its event loop
// (and the main-thread queue) going behind aProgress, which disables the
// other windows; rethrows the work's exception.
inline void RunBehind(TProgressForm& aProgress, const std::function<void()>& aWork) {
  struct TState {
    std::atomic<bool> Done{false};
    std::exception_ptr Error;
  };
  auto state = std::make_shared<TState>();
  std::thread worker([state, &aWork] {
    try {
      aWork();
    } catch (...) {
      state->Error = std::current_exception();
    }
    state->Done = true;
    WakeMainThread();
  });
  QEventLoop loop;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
    CheckSynchronize();
    if (state->Done) loop.quit();
  });
  poll.start(10);
  if (!state->Done) loop.exec();
  worker.join();
  CheckSynchronize();
  (void)aProgress;
  if (state->Error) std::rethrow_exception(state->Error);
}

// The same behind a busy window (Cancel when aCancellable: the work gets the
// flag it sets).
inline void RunOnWorker(QWidget* aOwner, const std::string& aCaption, const std::string& aLabel, bool aCancellable,
                        const std::function<void(const std::atomic<bool>& aCancel)>& aWork) {
  auto cancel = std::make_shared<std::atomic<bool>>(false);
  TProgressForm progress(aOwner, aCaption, aLabel,
                         aCancellable ? TProgressForm::TCancelCallback([cancel](TProgressForm*) { *cancel = true; })
                                      : TProgressForm::TCancelCallback());
  RunBehind(progress, [&] { aWork(*cancel); });
}

}  // namespace mrl::ui
