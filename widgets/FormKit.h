#pragma once
// Small pieces the settings forms share.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QString>
#include <QStyle>
#include <string>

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
