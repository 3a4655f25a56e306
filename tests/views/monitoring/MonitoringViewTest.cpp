// Does the monitoring screen on the desktop move elements with Ctrl and resize them with Alt inside the limits, save and journal once per drag, copy and paste between two screens, and paint exactly the drawing's pixels?
#include <QScrollArea>

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "core/Channel.h"
#include "core/Parameter.h"
#include "core/IniFiles.h"
#include "render/monitoring/MonitoringRenderer.h"
#include "views/chart/ChartMonitoringTestSupport.h"
#include "views/monitoring/MonitoringCanvas.h"
#include "views/monitoring/MonitoringView.h"
#include "windows/monitoring/MonitoringElements.h"

namespace mrl::chartviewtest {
namespace {

// Sends mouse and key events to the canvas inside a TMonitoringView and checks what they do to the
// TMonitoringFrameModel behind it. Show opens a view over a screen that the test owns, the events
// go to the widget found by CanvasOf, and the results are read from the model's elements, its
// config file and the journal. The tests declare the screen before the view, so the view is
// destroyed first. The two gesture tests empty the journal after their setup, since they count its
// entries. The last test makes no gesture and compares painted pixels instead.
class MonitoringViewTest : public ChartMonitoringFixture {
 protected:
  // A persistent screen in a 600 × 400 window, on the screen.
  std::unique_ptr<TMonitoringView> Show(TMonitoringFrameModel& aScreen) {
    auto view = std::make_unique<TMonitoringView>(aScreen);
    view->resize(600, 400);
    view->show();
    view->Refresh();
    return view;
  }
  // The screen takes ownership of the element. The returned raw pointer serves to reposition and
  // read it and must not be deleted by the caller.
  TMonitoringElement* AddText(TMonitoringFrameModel& aScreen, double aX, double aY) {
    auto e = std::make_unique<TTextMonitoringElement>();
    e->SetPosition(aX, aY);
    return aScreen.AddMonitoringElement(std::move(e));
  }
};

// The element is put back at (100, 100) with 180 × 40 before each row, so the rows do not depend
// on one another. Each is grabbed at (110, 110), that is 10 pixels inside the corner, and a move
// keeps that offset.
TEST_F(MonitoringViewTest, CtrlMovesAndAltResizesWithSnapLimitsAndOneSaveAndEntryPerDrag) {
  StartJournal();
  TMonitoringFrameModel screen(true);
  auto view = Show(screen);
  TMonitoringElement* e = AddText(screen, 100, 100);  // 180 × 40
  QWidget* canvas = CanvasOf(*view);
  // Drops whatever the setup journalled, so that the size check in the first row counts the
  // entries of its drag alone.
  TakeJournal();
  const std::string moved = "(перемещён элемент мониторинга)", resized = "(изменён размер элемента мониторинга)";
  // To is where the pointer is released, the four numbers are the expected geometry, and Journal
  // holds a fragment of each expected entry, in order. For a resize, the pointer at (117, 300)
  // asks for 17 × 200 from the corner (100, 100), and the width is raised to 40. With both keys
  // the corner first goes to (290, 240), which leaves 10 × 10 up to the pointer, hence 40 × 40.
  struct {
    const char* What;
    Qt::KeyboardModifiers Modifiers;
    QPointF To;
    double X, Y, Width, Height;
    std::vector<std::string> Journal;
  } const drags[] = {
      // Grabbed at (10, 10): the corner goes to 137.4, 205, snapped to 130.4, 200, set rounded.
      {"move on the grid", Qt::ControlModifier, {147.4, 215}, 130, 200, 180, 40, {moved}},
      {"move past the far edges", Qt::ControlModifier, {2000, 2000}, 600 - 180, 400 - 40 - 22, 180, 40, {moved}},
      {"move out at the top left", Qt::ControlModifier, {-50, -50}, 0, 0, 180, 40, {moved}},
      {"resize below the minimum", Qt::AltModifier, {117, 300}, 100, 100, 40, 200, {resized}},
      {"resize with the pointer off the screen", Qt::AltModifier, {-300, -300}, 100, 100, 40, 40, {resized}},
      {"resize without an upper limit", Qt::AltModifier, {1234, 900}, 100, 100, 1130, 800, {resized}},
      {"both: the move first, the resize from there", Qt::ControlModifier | Qt::AltModifier, {300, 250}, 290, 240,
       40, 40, {moved, resized}},
      {"no modifier: nothing", Qt::NoModifier, {300, 250}, 100, 100, 180, 40, {}},
  };
  for (const auto& d : drags) {
    SCOPED_TRACE(d.What);
    e->SetPosition(100, 100);
    e->SetSize(180, 40);
    // Without this a file saved earlier would still be there, and the two FileExists checks below
    // would say nothing about the current drag.
    std::filesystem::remove(screen.ConfigFile());
    Press(canvas, {110, 110}, d.Modifiers);
    // Stops halfway first, so that a drag has two pointer moves. An entry written per move instead
    // of per drag would then show up in the journal's size.
    Drag(canvas, (QPointF(110, 110) + d.To) / 2, d.Modifiers);
    Drag(canvas, d.To, d.Modifiers);
    EXPECT_FALSE(FileExists(screen.ConfigFile())) << "nothing is saved while dragging";
    Release(canvas, d.To, d.Modifiers);
    EXPECT_EQ(e->X(), d.X);
    EXPECT_EQ(e->Y(), d.Y);
    EXPECT_EQ(e->Width(), d.Width);
    EXPECT_EQ(e->Height(), d.Height);
    const std::vector<std::string> journal = TakeJournal();
    ASSERT_EQ(journal.size(), d.Journal.size());
    for (std::size_t i = 0; i < journal.size(); ++i) EXPECT_NE(journal[i].find(d.Journal[i]), std::string::npos);
    // A drag that journals also saves, and the row without a modifier does neither.
    EXPECT_EQ(FileExists(screen.ConfigFile()), !d.Journal.empty());
    if (!d.Journal.empty()) {
      // Reads the file afresh from disk. The default of -1 for Left tells a missing key from the
      // saved 0 of the row that moves out at the top left.
      const TMemIniFile ini(screen.ConfigFile());
      EXPECT_EQ(ini.ReadFloat("MonitoringElement0", "Width", 0), d.Width);
      EXPECT_EQ(ini.ReadFloat("MonitoringElement0", "Left", -1), d.X);
    }
  }
  // The canvas grows with an element resized beyond the window.
  Press(canvas, {110, 110}, Qt::AltModifier);
  // The last table row left the element at (100, 100), so this gives 1130 × 800 again, as in the
  // row without an upper limit.
  Drag(canvas, {1234, 900}, Qt::AltModifier);
  Release(canvas, {1234, 900}, Qt::AltModifier);
  // The canvas ends at the element's edges, 100 + 1130 and 100 + 800, and not at the pointer's x
  // of 1234.
  EXPECT_EQ(canvas->width(), 1230);
  EXPECT_EQ(canvas->height(), 900);
}

TEST_F(MonitoringViewTest, AnElementCopiedOnOneScreenIsPastedOnAnotherUnderThePointer) {
  StartJournal();
  TMonitoringFrameModel first(true), second(true);
  auto a = Show(first);
  auto b = Show(second);
  auto bar = std::make_unique<TBarMonitoringElement>();
  bar->SetPosition(20, 20);
  bar->Minimum = -10;
  bar->Maximum = 90;
  TMonitoringElement* source = first.AddMonitoringElement(std::move(bar));
  TakeJournal();

  // Ctrl+V with nothing copied does nothing.
  Hover(CanvasOf(*b), {200, 150});
  // The key counts as handled although nothing is pasted. This step has to come before the copy
  // below, because the copied element is remembered outside both screens.
  EXPECT_TRUE(Key(CanvasOf(*b), Qt::Key_V, Qt::ControlModifier));
  EXPECT_TRUE(second.Elements().empty());

  // There is no selection step: the copy takes the element under the pointer, here the bar placed
  // at (20, 20).
  Hover(CanvasOf(*a), {50, 50});
  EXPECT_TRUE(Key(CanvasOf(*a), Qt::Key_C, Qt::ControlModifier));
  EXPECT_EQ(CopiedMonitoringElementGUID(), source->GUID());
  // Neither coordinate is a multiple of ten, so snapping as in a drag would change both.
  Hover(CanvasOf(*b), {213, 157});
  EXPECT_TRUE(Key(CanvasOf(*b), Qt::Key_V, Qt::ControlModifier));
  ASSERT_EQ(second.Elements().size(), 1u);
  auto* pasted = dynamic_cast<TBarMonitoringElement*>(second.Elements()[0].get());
  ASSERT_NE(pasted, nullptr);
  // The paste is a new element with its own GUID that carries over the bar's settings, while the
  // source stays on the first screen.
  EXPECT_NE(pasted->GUID(), source->GUID());
  EXPECT_EQ(pasted->X(), 213) << "no snap for a paste";
  EXPECT_EQ(pasted->Y(), 157);
  EXPECT_EQ(pasted->Maximum, 90);
  EXPECT_EQ(first.Elements().size(), 1u);
  const std::vector<std::string> journal = TakeJournal();
  ASSERT_EQ(journal.size(), 1u);
  EXPECT_NE(journal[0].find("(добавлен линейный элемент мониторинга)"), std::string::npos);
  // The paste is saved at once, with no further action on the second screen.
  EXPECT_TRUE(TMemIniFile(second.ConfigFile()).SectionExists("MonitoringElement0"));

  // A user who may not edit the second screen gets the message, and no element.
  LogIn({});
  // The bar is still copied, so the missing right alone stops this paste. The key is handled all
  // the same, and the one element counted next is the earlier paste.
  EXPECT_TRUE(Key(CanvasOf(*b), Qt::Key_V, Qt::ControlModifier));
  EXPECT_EQ(second.Elements().size(), 1u);
  ASSERT_EQ(Messages().size(), 1u);
  EXPECT_NE(Messages()[0].find("отсутствует в списке прав текущего пользователя"), std::string::npos);
  // Other keys pass on.
  EXPECT_FALSE(Key(CanvasOf(*b), Qt::Key_X, Qt::ControlModifier));
}

TEST_F(MonitoringViewTest, AScreenWithEveryKindPaintsTheDrawingsPixels) {
  TTestDevice* device = NewDevice<TTestDoubleParameter>("Печь", 1, false);
  TParameter* p = device->Channels()[0]->Parameters()[0].get();
  dynamic_cast<IDoubleParameter*>(p)->SetValue(21.5);
  SetPolled(device, true);
  device->SetLastPoll(1);
  TMonitoringFrameModel screen(false);
  screen.SetCaption("Цех");
  auto view = Show(screen);
  auto text = std::make_unique<TTextMonitoringElement>();
  text->SetPosition(10, 10);
  text->Text = "Печь №1";
  text->FontSize = 16;
  auto bar = std::make_unique<TBarMonitoringElement>();
  bar->SetPosition(10, 70);
  bar->Minimum = 0;
  bar->Maximum = 100;
  bar->Value = 64;
  auto arrow = std::make_unique<TArrowMonitoringElement>();
  arrow->SetPosition(210, 10);
  arrow->Minimum = 0;
  arrow->Maximum = 100;
  arrow->Value = 30;
  auto schematic = std::make_unique<TSchematicMonitoringElement>();
  schematic->SetPosition(430, 10);
  schematic->SetSize(100, 100);
  schematic->SetObject(device);
  auto reading = std::make_unique<TTextMonitoringElement>();
  reading->SetPosition(400, 130);
  reading->Mode = TTextMonitoringElement::TMode::Parameter;
  reading->ShowName = true;
  reading->SetParameter(p);
  screen.AddMonitoringElement(std::move(text));
  screen.AddMonitoringElement(std::move(bar));
  screen.AddMonitoringElement(std::move(arrow));
  screen.AddMonitoringElement(std::move(schematic));
  screen.AddMonitoringElement(std::move(reading));
  // Adjust runs once the elements are on the screen and have their sizes, values and sources, and
  // before the refresh that precedes the pictures.
  for (const auto& e : screen.Elements()) e->Adjust();
  view->Refresh();
  ASSERT_TRUE(Pixels(view.get()).save(QString::fromStdString(ArtifactDir() + "monitoring-view-screen.png")));
  // The canvas fills the visible area, and shows what a snapshot of it shows.
  TMonitoringCanvas* canvas = CanvasOf(*view);
  EXPECT_EQ(canvas->size(), Find<QScrollArea>(*view, "ScrollBox")->viewport()->size());
  // Compares the widget's painting with a direct rendering of the same model, so the two paths
  // must agree in size and in every pixel.
  EXPECT_EQ(Pixels(canvas), RenderMonitoringFrame(screen, MonitoringNowMs()));
  // The element under the pointer shows its hint.
  EXPECT_EQ(canvas->ElementAt({410, 140}), screen.Elements()[4].get());
}

}  // namespace
}  // namespace mrl::chartviewtest
