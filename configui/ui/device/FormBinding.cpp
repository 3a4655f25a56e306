#include "configui/ui/device/FormBinding.h"

#include <algorithm>
#include <vector>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTimeEdit>
#include <QPushButton>
#include <QToolButton>

namespace mrl::configui {

namespace {

void SetTextColor(QWidget* aWidget, uint32_t aColor) {
  // Only the enabled looks: a disabled control keeps the style's grey.
  QPalette palette = aWidget->palette();
  const QColor color = QColor::fromRgba(aColor);
  bool changed = false;
  for (const auto group : {QPalette::Active, QPalette::Inactive})
    for (const auto role : {QPalette::Text, QPalette::WindowText, QPalette::ButtonText})
      if (palette.color(group, role) != color) {
        palette.setColor(group, role, color);
        changed = true;
      }
  if (changed) aWidget->setPalette(palette);
}

void SetText(QWidget* aWidget, const TControlState& aState) {
  const QString text = QStr(aState.Text);
  if (auto* edit = qobject_cast<QLineEdit*>(aWidget)) {
    if (edit->text() != text) edit->setText(text);
  } else if (auto* time = qobject_cast<QTimeEdit*>(aWidget)) {
    const QTime value = QTime::fromString(text, "hh:mm:ss");
    if (value.isValid() && time->time() != value) time->setTime(value);
  } else if (auto* spin = qobject_cast<QSpinBox*>(aWidget)) {
    bool ok = false;
    const int value = text.toInt(&ok);
    if (ok && spin->value() != value) spin->setValue(value);
  } else if (auto* combo = qobject_cast<QComboBox*>(aWidget)) {
    if (combo->isEditable() && combo->currentText() != text) combo->setCurrentText(text);
  } else if (auto* memo = qobject_cast<QPlainTextEdit*>(aWidget)) {
    if (memo->toPlainText() != text) memo->setPlainText(text);
  } else if (auto* tool = qobject_cast<QToolButton*>(aWidget)) {
    // A tool button shows its picture; the text is its hint.
    if (!text.isEmpty() && tool->toolTip() != text) tool->setToolTip(text);
  } else if (auto* button = qobject_cast<QAbstractButton*>(aWidget)) {
    if (!text.isEmpty() && button->text() != text) button->setText(text);
    if (button->isCheckable() && button->isChecked() != aState.Checked) button->setChecked(aState.Checked);
  } else if (auto* label = qobject_cast<QLabel*>(aWidget)) {
    if (label->text() != text) label->setText(text);
  }
}

}  // namespace

void ApplyViewState(QWidget* aRoot, const TViewState& aState) {
  for (const auto& [name, state] : aState) {
    QWidget* widget = aRoot->objectName() == QStr(name) ? aRoot : aRoot->findChild<QWidget*>(QStr(name));
    if (widget == nullptr) continue;
    const QSignalBlocker blocker(widget);
    if (widget->isEnabled() != state.Enabled) widget->setEnabled(state.Enabled);
    if (widget->isVisibleTo(aRoot) != state.Visible) widget->setVisible(state.Visible);
    SetTextColor(widget, state.Color);
    SetText(widget, state);
  }
}

QDialogButtonBox* OkCancelButtons(QDialog* aDialog) {
  // Made inside the dialog: a button made default before it has its dialog
  // is never the dialog's default, and the first push button of the form
  // (a frame's own) would take Return instead.
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, aDialog);
  QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
  ok->setObjectName("OKButton");
  ok->setText("OK");
  ok->setDefault(true);
  QPushButton* cancel = buttons->button(QDialogButtonBox::Cancel);
  cancel->setObjectName("CancelButton");
  cancel->setText(QStr(LoadResString(rsWizardCancel)));
  QObject::connect(buttons, &QDialogButtonBox::accepted, aDialog, &QDialog::accept);
  QObject::connect(buttons, &QDialogButtonBox::rejected, aDialog, &QDialog::reject);
  return buttons;
}

QWidget* ChainAfter(QWidget* aAfter, QWidget* aContent) {
  // Only widgets that take the focus can be ordered; the others stay put.
  std::vector<QWidget*> widgets;
  if (aContent->focusPolicy() != Qt::NoFocus) widgets.push_back(aContent);
  for (QWidget* w = aContent->nextInFocusChain(); w != aContent; w = w->nextInFocusChain())
    if (aContent->isAncestorOf(w) && w->focusPolicy() != Qt::NoFocus) widgets.push_back(w);
  // A place that takes no focus (a page) is held by the focusable widget
  // before it.
  QWidget* previous = aAfter;
  while (previous->focusPolicy() == Qt::NoFocus) {
    previous = previous->previousInFocusChain();
    if (previous == aAfter) return aAfter;
  }
  for (QWidget* w : widgets) {
    QWidget::setTabOrder(previous, w);
    previous = w;
  }
  return previous;
}

void FitReadOnlyText(QWidget* aRoot, const char* aName) {
  auto* edit = aRoot->findChild<QLineEdit*>(aName);
  if (edit == nullptr) return;
  QStyleOptionFrame option;
  option.initFrom(edit);
  option.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &option, edit);
  // The frame and margins around the text, as the style draws them.
  const QRect contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &option, edit);
  const int around = edit->width() - contents.width() + 8;
  const int wanted = edit->fontMetrics().horizontalAdvance(edit->text()) + around;
  edit->setMinimumWidth(std::max(wanted, 0));
}

QColor TextColorOf(const QWidget* aWidget) { return aWidget->palette().color(QPalette::Active, QPalette::Text); }

}  // namespace mrl::configui
