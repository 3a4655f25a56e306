#pragma once
// The colour picker and the two-number form the chart window and the
// monitoring elements open: the entry points are in WindowDialogs.h, the
// forms are here so that tests can drive them.
#include <QDialog>
#include <QFrame>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "core/LanguageManager.h"

class QDoubleSpinBox;
class QLabel;
class QPushButton;

namespace mrl {

MRL_RESOURCESTRING(rsChartSizeCaption, "Размер сохраняемого графика");
MRL_RESOURCESTRING(rsChartSizeWidth, "Ширина");
MRL_RESOURCESTRING(rsChartSizeHeight, "Высота");
MRL_RESOURCESTRING(rsYAxisBoundariesCaption, "Границы по оси Y");
MRL_RESOURCESTRING(rsYAxisMinimum, "Минимум");
MRL_RESOURCESTRING(rsYAxisMaximum, "Максимум");

class TIdleScope;

// A hue and saturation square with a brightness strip beside it. It has no
// transparency control: the alpha of the colour it was given stays.
class THSBColorPanel : public QWidget {
 public:
  explicit THSBColorPanel(QWidget* aParent);
  QColor Color() const { return FColor; }
  void SetColor(const QColor& aColor);
  // Called after every change the user makes.
  std::function<void(const QColor&)> OnChange;

  // The user's pick at a point of the square or the strip (the mouse handlers
  // use it, and tests).
  void PickAt(const QPoint& aPoint);
  QRect SquareRect() const;
  QRect StripRect() const;

  QSize sizeHint() const override { return {240, 150}; }
  QSize minimumSizeHint() const override { return {120, 80}; }

 protected:
  void paintEvent(QPaintEvent* aEvent) override;
  void mousePressEvent(QMouseEvent* aEvent) override;
  void mouseMoveEvent(QMouseEvent* aEvent) override;

 private:
  QColor FColor;
  bool FInStrip = false;
};

// The swatch of the chosen colour.
class TColorBox : public QFrame {
 public:
  explicit TColorBox(QWidget* aParent);
  QColor Color() const { return FColor; }
  void SetColor(const QColor& aColor);

 protected:
  void paintEvent(QPaintEvent* aEvent) override;

 private:
  QColor FColor;
};

class TPickColorForm : public QDialog {
 public:
  explicit TPickColorForm(QWidget* aParent);
  QLabel* TextLabel = nullptr;
  THSBColorPanel* ColorPanel = nullptr;
  TColorBox* ColorBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;
};

// Two numbers with labels; each caller sets the caption, the labels, the
// spin boxes' kind and range, and the rule under which OK may be pressed.
class TEditTwoNumbersForm : public QDialog {
 public:
  explicit TEditTwoNumbersForm(QWidget* aParent);
  ~TEditTwoNumbersForm() override;
  // OK is enabled while both boxes hold a number of their range and this
  // rule (when set) accepts them.
  std::function<bool(double aFirst, double aSecond)> Accept;
  void OnIdle();

  QLabel* FirstNumberLabel = nullptr;
  QDoubleSpinBox* FirstNumberSpinBox = nullptr;
  QLabel* SecondNumberLabel = nullptr;
  QDoubleSpinBox* SecondNumberSpinBox = nullptr;
  QPushButton* OKButton = nullptr;
  QPushButton* CancelButton = nullptr;

 private:
  std::unique_ptr<TIdleScope> FIdle;
};

// ARGB as the windows store colours, and back.
QColor ColorFromARGB(uint32_t aColor);
uint32_t ColorToARGB(const QColor& aColor);

}  // namespace mrl
