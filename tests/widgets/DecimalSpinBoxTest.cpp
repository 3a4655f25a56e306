// Does a number field read "," and "." alike as the decimal separator, and refuse (in red, with OK disabled, or as it is typed) what it cannot read, instead of taking another number?
#include <gtest/gtest.h>

#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <tuple>

#include "widgets/DecimalSpinBox.h"
#include "widgets/WidgetsTestSupport.h"

namespace mrl {
namespace {

TEST(DecimalSpinBox, BothSeparatorsGiveTheNumberShownAndWhatItCannotReadKeepsOKDisabled) {
  struct TCase {
    const char* Typed;
    const char* Shown;   // the text the field holds after typing
    bool Acceptable;
    double Value;        // the value once acceptable
  };
  const TCase cases[] = {
      {"12,5", "12,5", true, 12.5},
      {"12.5", "12.5", true, 12.5},
      {"-0,25", "-0,25", true, -0.25},
      {"1.234,5", "1.234", true, 1.234},  // a second separator and a fourth decimal are refused as typed
      {"1,2,3", "1,23", true, 1.23},    // the second "," is refused as typed
      {"-", "-", false, 0},
      {"", "", false, 0},
      {"12a", "12", true, 12},
      {"5000", "500", true, 500},       // the digit past the range is refused as typed
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Typed);
    QDialog dialog;
    auto* layout = new QVBoxLayout(&dialog);
    auto* box = new TDecimalSpinBox(&dialog);
    box->setRange(-1000, 1000);
    box->setDecimals(3);
    box->setValue(7);
    layout->addWidget(box);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    layout->addWidget(buttons);
    QPushButton* ok = buttons->button(QDialogButtonBox::Ok);
    dialog.show();
    QLineEdit* edit = box->findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, c.Typed);
    const std::string shown = edit->text().toStdString();
    EXPECT_EQ(shown, c.Shown);
    EXPECT_EQ(box->Acceptable(), c.Acceptable) << shown;
    EXPECT_EQ(ok->isEnabled(), c.Acceptable) << shown;
    EXPECT_EQ(box->styleSheet().contains("red"), !c.Acceptable) << shown;
    if (c.Acceptable) EXPECT_DOUBLE_EQ(box->value(), c.Value) << shown;
  }
}

// A whole-number field refuses a separator as it is typed: what it shows is
// what it holds (Qt's own showed "12,5" and held 125).
TEST(DecimalSpinBox, AWholeNumberFieldHoldsWhatItShows) {
  const std::tuple<const char*, const char*, int> cases[] = {
      {"12,5", "125", 125}, {"1.5", "15", 15}, {"-3", "-3", -3}, {"7a", "7", 7}, {"1 000", "1000", 1000}};
  for (const auto& [typed, shown, value] : cases) {
    SCOPED_TRACE(typed);
    TIntegerSpinBox box;
    box.setRange(-10000, 10000);
    box.show();
    QLineEdit* edit = box.findChild<QLineEdit*>();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Delete);
    QTest::keyClicks(edit, typed);
    EXPECT_EQ(edit->text().toStdString(), shown);
    EXPECT_EQ(box.value(), value);
  }
}

}  // namespace
}  // namespace mrl
