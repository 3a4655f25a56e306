#pragma once
// Copies a form model's view state onto the controls of a widget tree,
// found by their object names: enabled, visible, text colour, text and
// check state. Signals stay blocked meanwhile, so a refresh never feeds
// back into the model.
#include <QColor>
#include <QString>
#include <QWidget>

class QDialog;
class QDialogButtonBox;

#include "configui/device/FormState.h"

namespace mrl::configui {

void ApplyViewState(QWidget* aRoot, const TViewState& aState);
// Puts aContent's widgets that take the focus into the tab order right after
// aAfter (a page: after the focusable widget before it), in their own order:
// a frame made after the dialog's buttons would otherwise be reached past
// them. Returns the last one.
QWidget* ChainAfter(QWidget* aAfter, QWidget* aContent);
// A read-only box at least as wide as the text it shows (request examples).
void FitReadOnlyText(QWidget* aRoot, const char* aName);
// The text colour a control shows.
QColor TextColorOf(const QWidget* aWidget);
inline QString QStr(const std::string& aText) { return QString::fromStdString(aText); }

// OK ("OKButton", the dialog's default: Return in any field accepts) and
// Cancel ("CancelButton") wired to the dialog's accept and reject.
QDialogButtonBox* OkCancelButtons(QDialog* aDialog);

}  // namespace mrl::configui
