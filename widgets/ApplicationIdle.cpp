/*
 * Keeps one process-wide idle handler and runs it whenever the main thread's event dispatcher is
 * about to block. A scope swaps in a handler that wraps the one in place, so nested scopes form a
 * chain and must end in reverse order.
 */
#include "widgets/ApplicationIdle.h"

#include <QAbstractEventDispatcher>
#include <QCoreApplication>

#include "widgets/Messages.h"

namespace mrl {

namespace {

TIdleHandler& Handler() {
  static TIdleHandler handler;
  return handler;
}

bool g_inIdle = false;

}  // namespace

TIdleHandler SetApplicationIdle(TIdleHandler aHandler) {
  TIdleHandler previous = std::move(Handler());
  Handler() = std::move(aHandler);
  return previous;
}

void RunApplicationIdle() {
  // A handler that opens a dialog must not re-enter itself.
  if (g_inIdle || !Handler()) return;
  g_inIdle = true;
  // Runs a copy, so a handler that installs another one meanwhile does not destroy the function
  // being executed.
  TIdleHandler handler = Handler();
  Guarded(handler);
  g_inIdle = false;
}

void InstallApplicationIdleHook() {
  static bool installed = false;
  if (installed) return;
  QAbstractEventDispatcher* dispatcher = QAbstractEventDispatcher::instance(QCoreApplication::instance()->thread());
  // Without a dispatcher the flag stays false, so a later call can still connect.
  if (dispatcher == nullptr) return;
  installed = true;
  QObject::connect(dispatcher, &QAbstractEventDispatcher::aboutToBlock, [] { RunApplicationIdle(); });
}

TIdleScope::TIdleScope(TIdleHandler aOwn, bool aCallPrevious) {
  TIdleHandler previous = Handler();
  previous_ = SetApplicationIdle([previous, own = std::move(aOwn), aCallPrevious] {
    if (aCallPrevious && previous) previous();
    if (own) own();
  });
}

TIdleScope::~TIdleScope() { SetApplicationIdle(std::move(previous_)); }

}  // namespace mrl
