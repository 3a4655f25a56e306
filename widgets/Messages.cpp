/*
 * Puts messages and questions to the user and turns exceptions into error messages. The public
 * calls fill a TMessageRequest and pass it to Show, which asks the installed hook or else opens a
 * modal box. Guarded catches what a handler throws and hands it to ApplicationException, which
 * drops an EAbort and shows the text of the rest through ShowError.
 */
#include "widgets/Messages.h"

#include <QApplication>
#include <QMessageBox>

namespace mrl {

namespace {

TMessageHook& Hook() {
  // A local static is built on first use, so the hook exists even when another static object's
  // constructor shows a message.
  static TMessageHook hook;
  return hook;
}

QString Title(TMessageKind aKind) {
  // The captions come through the toolkit translation (Russian or English).
  switch (aKind) {
    case TMessageKind::Warning:
    case TMessageKind::WarningQuestion: return QCoreApplication::translate("QMessageBox", "Warning");
    case TMessageKind::Error: return QCoreApplication::translate("QMessageBox", "Error");
    case TMessageKind::Question: return QCoreApplication::translate("QMessageBox", "Confirm");
    case TMessageKind::Information: break;
  }
  return QCoreApplication::translate("QMessageBox", "Information");
}

bool Show(const TMessageRequest& aRequest) {
  // The hook gets each kind of request, not just questions; ShowMessage and ShowError drop its
  // answer.
  if (Hook()) return Hook()(aRequest);
  const bool question = aRequest.Kind == TMessageKind::Question || aRequest.Kind == TMessageKind::WarningQuestion;
  QMessageBox::Icon icon = QMessageBox::Information;
  if (aRequest.Kind == TMessageKind::Warning || aRequest.Kind == TMessageKind::WarningQuestion) icon = QMessageBox::Warning;
  if (aRequest.Kind == TMessageKind::Error) icon = QMessageBox::Critical;
  if (aRequest.Kind == TMessageKind::Question) icon = QMessageBox::Question;
  QMessageBox box(icon, Title(aRequest.Kind), QString::fromStdString(aRequest.Text),
                  question ? (QMessageBox::Yes | QMessageBox::No) : QMessageBox::Ok, QApplication::activeWindow());
  if (question) box.setDefaultButton(aRequest.DefaultNo ? QMessageBox::No : QMessageBox::Yes);
  // An OK box never returns Yes, so the result is false for the kinds that ask nothing.
  return box.exec() == QMessageBox::Yes;
}

}  // namespace

void SetMessageHook(TMessageHook aHook) { Hook() = std::move(aHook); }

void ShowMessage(const std::string& aText) { Show({TMessageKind::Information, aText, true}); }

void ShowError(const std::string& aText) { Show({TMessageKind::Error, aText, true}); }

bool AskYesNo(const std::string& aText, bool aDefaultNo, bool aWarning) {
  return Show({aWarning ? TMessageKind::WarningQuestion : TMessageKind::Question, aText, aDefaultNo});
}

std::string ExceptionMessage(std::exception_ptr aError) {
  try {
    if (aError) std::rethrow_exception(aError);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
  // Reached just for a null pointer, which gives an empty text.
  return {};
}

void ApplicationException(std::exception_ptr aError) {
  if (!aError) return;
  try {
    // Rethrown to learn its type; anything but EAbort ends in the empty catch and is shown below.
    std::rethrow_exception(aError);
  } catch (const EAbort&) {
    return;
  } catch (...) {
  }
  ShowError(ExceptionMessage(aError));
}

void Guarded(const std::function<void()>& aHandler) {
  try {
    aHandler();
  } catch (...) {
    ApplicationException(std::current_exception());
  }
}

}  // namespace mrl
