#pragma once
// Small pieces the terminal frames' widgets share.
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolButton>

#include "configui/terminals/TerminalFrameKit.h"
#include "configui/ui/device/FormBinding.h"
#include "configui/ui/device/TerminalFrameWidgets.h"
#include "widgets/DecimalSpinBox.h"

namespace mrl::configui {

template <class W>
W* NamedControl(W* aWidget, const char* aName) {
  aWidget->setObjectName(aName);
  return aWidget;
}

inline QLabel* BuddyLabel(const char* aName, QWidget* aBuddy) {
  auto* label = NamedControl(new QLabel, aName);
  label->setBuddy(aBuddy);
  return label;
}

// A hint label under the rows: wraps, hidden until the model shows it.
inline QLabel* HintLabel(const char* aName) {
  auto* label = NamedControl(new QLabel, aName);
  label->setWordWrap(true);
  label->hide();
  return label;
}

inline QSpinBox* SpinBox(const char* aName, int aMin, int aMax) {
  auto* spin = NamedControl(new TIntegerSpinBox, aName);
  spin->setRange(aMin, aMax);
  return spin;
}

// A technological-number box: digits only, at most 8, with its hint.
inline QLineEdit* TechNumberEdit() {
  auto* edit = NamedControl(new QLineEdit, "TechNumberEdit");
  edit->setMaxLength(8);
  edit->setToolTip(QStr(LoadResString(rsTechNumberHint)));
  edit->setPlaceholderText(QStr(kDefaultTechNumber));
  return edit;
}

// Lets the frame's form layout size its label column to the longest label.
inline QFormLayout* FrameForm(QWidget* aFrame) {
  auto* form = new QFormLayout(aFrame);
  form->setContentsMargins(0, 0, 0, 0);
  form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
  return form;
}

}  // namespace mrl::configui
