#pragma once
// The number field of every form. Qt's own in the C locale reads "," as a
// group separator, so "12,5" became 125; here both "," and "." separate the
// decimals, as the INI reader takes them. A text that is not a number of the
// field's range is marked red and keeps the dialog's OK button disabled, so
// the form never takes another number than the one shown.
#include <QDoubleSpinBox>
#include <QSpinBox>

namespace mrl {

class TDecimalSpinBox : public QDoubleSpinBox {
 public:
  explicit TDecimalSpinBox(QWidget* aParent = nullptr);

  // The shown text is a number of the range.
  bool Acceptable() const;

  QValidator::State validate(QString& aInput, int& aPosition) const override;
  double valueFromText(const QString& aText) const override;
  // Qt's own strips the group separator, which would make "1,5" 15.
  void fixup(QString&) const override {}

 private:
  void MarkAndGuardOk();
};

// The whole-number field of every form. Qt's own in the C locale takes
// "12,5" as 125; here a separator is refused as it is typed, and the field
// keeps the number it shows.
class TIntegerSpinBox : public QSpinBox {
 public:
  using QSpinBox::QSpinBox;
  QValidator::State validate(QString& aInput, int& aPosition) const override;
  void fixup(QString&) const override {}
};

}  // namespace mrl
