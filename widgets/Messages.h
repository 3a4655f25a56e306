#pragma once
// Message boxes of the desktop program and the application's exception
// handler. Tests (and the headless checks) install a hook that answers
// instead of a modal box.
#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

namespace mrl {

// An exception that ends a command silently (no message).
class EAbort : public std::runtime_error {
 public:
  EAbort() : std::runtime_error("operation aborted") {}
};

enum class TMessageKind { Information, Warning, Error, Question, WarningQuestion };

struct TMessageRequest {
  TMessageKind Kind = TMessageKind::Information;
  std::string Text;
  bool DefaultNo = true;  // questions: No preselected
};

// Returns the answer to a question (true = Yes); ignored for the others.
using TMessageHook = std::function<bool(const TMessageRequest&)>;
// Main thread. An empty hook restores the message boxes.
void SetMessageHook(TMessageHook aHook);

void ShowMessage(const std::string& aText);
void ShowError(const std::string& aText);
// A Yes/No question; true when answered Yes.
bool AskYesNo(const std::string& aText, bool aDefaultNo = true, bool aWarning = false);

// The application's exception handler: shows the message of anything but an
// abort. Main thread.
void ApplicationException(std::exception_ptr aError);
// The message of an exception (for the message box and the journal).
std::string ExceptionMessage(std::exception_ptr aError);
// Runs a handler; its exceptions go to ApplicationException.
void Guarded(const std::function<void()>& aHandler);

}  // namespace mrl
