// Guards the colour picker and the two-number dialogs: values come back only on OK, the colour keeps its transparency, and OK is offered only for a usable image size or Y range.
#include <gtest/gtest.h>

#include <QDoubleSpinBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <climits>
#include <functional>

#include "views/dialogs/ColorAndNumberForms.h"
#include "views/dialogs/DialogsTestSupport.h"
#include "views/dialogs/WindowDialogs.h"
#include "widgets/ApplicationIdle.h"

namespace mrl::dialogstest {
namespace {

class ColorAndNumberDialogs : public TDialogsTest {};

// Types into a spin box as the user does: the whole text replaced.
void TypeInto(QDoubleSpinBox* aBox, const QString& aText) {
  auto* edit = aBox->findChild<QLineEdit*>();
  edit->selectAll();
  QTest::keyClicks(edit, aText);
}

TEST_F(ColorAndNumberDialogs, CancelLeavesEveryValueAlone) {
  const std::function<void(QWidget*)> cancel = [](QWidget* aModal) {
    // Typed values are dropped as well.
    for (auto* box : aModal->findChildren<QDoubleSpinBox*>()) TypeInto(box, "12");
    aModal->findChild<QPushButton*>("CancelButton")->click();
  };
  uint32_t color = 0x80123456;
  OnModal(cancel);
  EXPECT_FALSE(PickColor("Цвет линии", color));
  EXPECT_EQ(color, 0x80123456u);
  int width = 800, height = 600;
  OnModal(cancel);
  EXPECT_FALSE(EditChartSize(width, height));
  EXPECT_EQ(width, 800);
  EXPECT_EQ(height, 600);
  double minimum = -1.5, maximum = 2.5;
  OnModal(cancel);
  EXPECT_FALSE(EditYAxisBoundaries(minimum, maximum, 2));
  EXPECT_EQ(minimum, -1.5);
  EXPECT_EQ(maximum, 2.5);
}

TEST_F(ColorAndNumberDialogs, APickedHueKeepsTheGivenTransparency) {
  uint32_t color = 0x80FF0000;  // half-transparent red
  OnModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TPickColorForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->TextLabel->text().toStdString(), "Цвет линии");
    EXPECT_GE(form->width(), 320);
    EXPECT_GE(form->height(), 240);
    // A click at a third of the square's width: green's hue, full saturation.
    const QRect square = form->ColorPanel->SquareRect();
    QTest::mouseClick(form->ColorPanel, Qt::LeftButton, {}, QPoint(square.left() + square.width() / 3, 0));
    Shoot(form, "PickColor");
    form->OKButton->click();
  });
  ASSERT_TRUE(PickColor("Цвет линии", color));
  const QColor picked = ColorFromARGB(color);
  EXPECT_EQ(qAlpha(color), 0x80);
  EXPECT_NEAR(picked.hsvHue(), 120, 2);
  EXPECT_EQ(picked.hsvSaturation(), 255);

  // OK without touching the panel gives the colour back unchanged.
  color = 0x40102030;
  OnModal([](QWidget* aModal) { aModal->findChild<QPushButton*>("OKButton")->click(); });
  ASSERT_TRUE(PickColor("Цвет шрифта", color));
  EXPECT_EQ(color, 0x40102030u);
}

TEST_F(ColorAndNumberDialogs, OKOnlyForAUsableChartSize) {
  // What the user types, what the boxes make of it, and whether OK (and
  // Return) confirm it: a side never leaves 1 .. 16384.
  struct TCase {
    const char* Width;
    const char* Height;
    bool OK;
    int ExpectedWidth, ExpectedHeight;
  };
  const TCase cases[] = {
      {"1", "1", true, 1, 1},
      {"16384", "16384", true, 16384, 16384},
      {"0", "600", false, 0, 0},
      {"800", "00", false, 0, 0},
      {"16385", "600", true, 1638, 600},   // the fifth digit is refused
      {"2147483648", "1", true, 2147, 1},  // so are the digits past the range
      {"-5", "600", true, 5, 600},         // and the sign
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Width) + " x " + c.Height);
    int width = 640, height = 480;
    bool enabled = false;
    OnModal([&](QWidget* aModal) {
      auto* form = dynamic_cast<TEditTwoNumbersForm*>(aModal);
      ASSERT_NE(form, nullptr);
      TypeInto(form->FirstNumberSpinBox, c.Width);
      TypeInto(form->SecondNumberSpinBox, c.Height);
      RunApplicationIdle();
      enabled = form->OKButton->isEnabled();
      // Return (the default button) confirms only what OK would.
      QTest::keyClick(form->SecondNumberSpinBox, Qt::Key_Return);
      if (form->isVisible()) form->CancelButton->click();
    });
    EXPECT_EQ(EditChartSize(width, height), c.OK);
    EXPECT_EQ(enabled, c.OK);
    EXPECT_EQ(width, c.OK ? c.ExpectedWidth : 640);
    EXPECT_EQ(height, c.OK ? c.ExpectedHeight : 480);
  }
  // Sizes from a file outside the range are shown inside it.
  int width = 0, height = 1 << 30;
  OnModal([](QWidget* aModal) {
    auto* form = dynamic_cast<TEditTwoNumbersForm*>(aModal);
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FirstNumberSpinBox->value(), 1);
    EXPECT_EQ(form->SecondNumberSpinBox->value(), 16384);
    RunApplicationIdle();
    form->OKButton->click();
  });
  ASSERT_TRUE(EditChartSize(width, height));
  EXPECT_EQ(width, 1);
  EXPECT_EQ(height, 16384);
}

TEST_F(ColorAndNumberDialogs, OKOnlyWhenTheMinimumIsBelowTheMaximum) {
  struct TCase {
    const char* Minimum;
    const char* Maximum;
    bool OK;
    double ExpectedMinimum, ExpectedMaximum;
  };
  const TCase cases[] = {
      {"6.55", "7.45", true, 6.55, 7.45},
      {"-1000", "-999.99", true, -1000, -999.99},
      {"7.45", "6.55", false, 0, 0},
      {"5", "5", false, 0, 0},
      // A decimal comma is the decimal separator, never a group separator.
      {"1,5", "2,25", true, 1.5, 2.25},
      {"-0,5", "0.5", true, -0.5, 0.5},
      {"1,5", "-", false, 0, 0},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string(c.Minimum) + " .. " + c.Maximum);
    double minimum = 0, maximum = 100;
    bool enabled = false;
    OnModal([&](QWidget* aModal) {
      auto* form = dynamic_cast<TEditTwoNumbersForm*>(aModal);
      ASSERT_NE(form, nullptr);
      TypeInto(form->FirstNumberSpinBox, c.Minimum);
      TypeInto(form->SecondNumberSpinBox, c.Maximum);
      RunApplicationIdle();
      enabled = form->OKButton->isEnabled();
      QTest::keyClick(form->SecondNumberSpinBox, Qt::Key_Return);
      if (form->isVisible()) form->CancelButton->click();
    });
    EXPECT_EQ(EditYAxisBoundaries(minimum, maximum, 2), c.OK);
    EXPECT_EQ(enabled, c.OK);
    EXPECT_EQ(minimum, c.OK ? c.ExpectedMinimum : 0);
    EXPECT_EQ(maximum, c.OK ? c.ExpectedMaximum : 100);
  }
}

TEST_F(ColorAndNumberDialogs, ScreenshotsInBothLanguages) {
  for (const bool english : {false, true}) {
    SetEnglish(english);
    const std::string suffix = english ? "_en" : "_ru";
    int width = 1024, height = 768;
    OnModal([&](QWidget* aModal) {
      Shoot(aModal, "EditChartSize" + suffix);
      EXPECT_EQ(aModal->windowTitle().toStdString(), english ? "Size of saved chart" : "Размер сохраняемого графика");
      EXPECT_EQ(aModal->findChild<QLabel*>("FirstNumberLabel")->text().toStdString(), english ? "Width" : "Ширина");
      EXPECT_EQ(aModal->findChild<QPushButton*>("CancelButton")->text().toStdString(), english ? "Cancel" : "Отмена");
      aModal->close();
    });
    EditChartSize(width, height);
    double minimum = -12.5, maximum = 40.25;
    OnModal([&](QWidget* aModal) {
      Shoot(aModal, "EditYAxisBoundaries" + suffix);
      EXPECT_EQ(aModal->findChild<QLabel*>("SecondNumberLabel")->text().toStdString(),
                english ? "Maximum" : "Максимум");
      aModal->close();
    });
    EditYAxisBoundaries(minimum, maximum, 2);
    uint32_t color = 0xFF2060C0;
    OnModal([&](QWidget* aModal) {
      EXPECT_EQ(aModal->windowTitle().toStdString(), english ? "Select color" : "Выберите цвет");
      Shoot(aModal, "PickColor" + suffix);
      aModal->close();
    });
    PickColor(english ? "Line colour of the series" : "Цвет линии ряда", color);
  }
}

}  // namespace
}  // namespace mrl::dialogstest
