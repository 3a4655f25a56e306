#include "widgets/DecimalSpinBox.h"

#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

namespace mrl {

namespace {

const char* const kRefusedProperty = "mrlOkRefusedByNumber";

// The digits of a number without prefix, suffix and spaces, with "." as the
// separator.
QString Digits(const QString& aPrefix, const QString& aSuffix, QString aText) {
  if (!aPrefix.isEmpty() && aText.startsWith(aPrefix)) aText.remove(0, aPrefix.size());
  if (!aSuffix.isEmpty() && aText.endsWith(aSuffix)) aText.chop(aSuffix.size());
  aText = aText.trimmed();
  aText.replace(QLatin1Char(','), QLatin1Char('.'));
  return aText;
}

}  // namespace

TDecimalSpinBox::TDecimalSpinBox(QWidget* aParent) : QDoubleSpinBox(aParent) {
  connect(lineEdit(), &QLineEdit::textChanged, this, [this] { MarkAndGuardOk(); });
}

QValidator::State TDecimalSpinBox::validate(QString& aInput, int&) const {
  const QString digits = Digits(prefix(), suffix(), aInput);
  static const QRegularExpression kShape(QStringLiteral("^[+-]?[0-9]*(\\.[0-9]*)?$"));
  if (!kShape.match(digits).hasMatch()) return QValidator::Invalid;
  const qsizetype point = digits.indexOf(QLatin1Char('.'));
  if (point >= 0 && (decimals() == 0 || digits.size() - point - 1 > decimals())) return QValidator::Invalid;
  // A sign the range has no room for is refused as typed, as Qt's own does.
  if ((digits.startsWith(QLatin1Char('-')) && minimum() >= 0) || (digits.startsWith(QLatin1Char('+')) && maximum() < 0))
    return QValidator::Invalid;
  bool ok = false;
  const double value = QLocale::c().toDouble(digits, &ok);
  if (!ok) return QValidator::Intermediate;
  if (value >= minimum() && value <= maximum()) return QValidator::Acceptable;
  // More digits only take a number further from zero: one already beyond
  // the range on its side can never come back into it.
  if ((value > maximum() && value > 0) || (value < minimum() && value < 0)) return QValidator::Invalid;
  return QValidator::Intermediate;
}

double TDecimalSpinBox::valueFromText(const QString& aText) const {
  bool ok = false;
  const double value = QLocale::c().toDouble(Digits(prefix(), suffix(), aText), &ok);
  return ok ? value : this->value();
}

bool TDecimalSpinBox::Acceptable() const {
  QString text = lineEdit()->text();
  int position = 0;
  return validate(text, position) == QValidator::Acceptable;
}

void TDecimalSpinBox::MarkAndGuardOk() {
  const bool acceptable = Acceptable();
  setStyleSheet(acceptable ? QString() : QStringLiteral("QDoubleSpinBox { color: red; }"));
  QWidget* dialog = window();
  bool all = true;
  for (const TDecimalSpinBox* box : dialog->findChildren<TDecimalSpinBox*>())
    all = all && (!box->isVisibleTo(dialog) || box->Acceptable());
  QList<QPushButton*> oks = dialog->findChildren<QPushButton*>(QStringLiteral("OKButton"));
  for (QDialogButtonBox* buttons : dialog->findChildren<QDialogButtonBox*>())
    if (QPushButton* ok = buttons->button(QDialogButtonBox::Ok); ok != nullptr && !oks.contains(ok)) oks.append(ok);
  for (QPushButton* ok : oks) {
    // Only what this guard disabled is enabled again: the form's own rules
    // may hold OK disabled for their reasons.
    if (!all && ok->isEnabled()) {
      ok->setEnabled(false);
      ok->setProperty(kRefusedProperty, true);
    } else if (all && ok->property(kRefusedProperty).toBool()) {
      ok->setEnabled(true);
      ok->setProperty(kRefusedProperty, QVariant());
    }
  }
}

QValidator::State TIntegerSpinBox::validate(QString& aInput, int& aPosition) const {
  static const QRegularExpression kShape(QStringLiteral("^[+-]?[0-9]*$"));
  if (!kShape.match(Digits(prefix(), suffix(), aInput)).hasMatch()) return QValidator::Invalid;
  return QSpinBox::validate(aInput, aPosition);
}

}  // namespace mrl
