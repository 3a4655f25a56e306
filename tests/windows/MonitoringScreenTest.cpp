// Monitoring screens: their INI file, the grid snap, moving and resizing, the hit test, copy and paste, the journal.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "platform/MainThread.h"
#include "windows/MonitoringFixture.h"
#include "windows/monitoring/MonitoringFrameModel.h"

namespace mrl::windowstest {
namespace {

using TShift = TMonitoringFrameModel::TShift;

class MonitoringScreen : public MonitoringFixture {};

// The first screen writes the file and is destroyed, the raw keys are checked, and a second screen
// reads them back. Values differ from the defaults where possible, so that a key which is not
// restored shows. Objects are stored by GUID, so the device has to stay alive for the loaded
// elements to find it.
TEST_F(MonitoringScreen, KeysRoundTripThroughTheScreensFile) {
  TTestDevice* device = NewDevice<TTestDoubleParameter, TTestIntegerParameter>("Печь");
  auto* temperature = static_cast<TTestDoubleParameter*>(device->Channels()[0]->Parameters()[0].get());
  auto* counter = static_cast<TTestIntegerParameter*>(device->Channels()[0]->Parameters()[1].get());
  std::string file;
  TGUID textGUID;
  {
    TMonitoringFrameModel screen(true);
    screen.SetCaption("Цех");
    screen.SetGridStep(5);
    screen.Comment = "план";
    screen.BackgroundImageVisible = true;
    screen.BackgroundImageWrapMode = TMonitoringWrapMode::Tile;
    screen.SetBackgroundImagePath(FDir + "/plan.png");
    auto text = std::make_unique<TTextMonitoringElement>();
    text->SetPosition(12.5, 20);
    text->Mode = TTextMonitoringElement::TMode::Parameter;
    text->SetParameter(temperature);
    text->ShowName = true;
    text->UseCustomColor = true;
    text->FontSize = 14.5f;
    text->FontStyle.Italic = true;
    text->FontHorzTextAlign = TMonitoringTextAlign::Trailing;
    // Kept now, because the element is handed over to the screen on the next line and the local
    // pointer is then empty.
    textGUID = text->GUID();
    screen.AddMonitoringElement(std::move(text));
    auto bar = std::make_unique<TBarMonitoringElement>();
    bar->Minimum = -10;
    bar->Maximum = 55.5;
    bar->Orientation = TBarMonitoringElement::TOrientation::Vertical;
    bar->SetParameter(counter);
    // A fully transparent fill: zero has to survive as a real value and not be taken for a missing
    // one.
    bar->SetFillColor(0);
    screen.AddMonitoringElement(std::move(bar));
    // Left without a parameter on purpose, to see that the key is then absent.
    auto arrow = std::make_unique<TArrowMonitoringElement>();
    arrow->Maximum = 100;
    screen.AddMonitoringElement(std::move(arrow));
    auto schematic = std::make_unique<TSchematicMonitoringElement>();
    schematic->SetObject(device->Channels()[0].get());
    screen.AddMonitoringElement(std::move(schematic));
    // Taken while the screen exists; the file is read after it is gone.
    file = screen.ConfigFile();
  }
  ASSERT_TRUE(FileExists(file));
  {
    // Checks the stored text itself. A round trip alone would still pass if writing and reading
    // changed together, while files saved earlier became unreadable.
    const TMemIniFile ini(file);
    EXPECT_EQ(ini.ReadString("MonitoringFrame", "GridStep", ""), "5");
    EXPECT_EQ(ini.ReadString("MonitoringFrame", "BackgroundImageWrapMode", ""), "3");
    // The identifier names the kind of element, not the individual one, and tells the loader which
    // class to create.
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "Identifier", ""), "{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}");
    // The fill is written as an unsigned decimal: 4293980400 is 0xFFF0F0F0.
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "FillColor", ""), "4293980400");
    // The custom colour is written as a signed 32-bit number: -8388480 is 0xFF800080. The two
    // formats have to be kept apart.
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "CustomColor", ""), "-8388480");
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "Parameter", ""), GUIDToString(temperature->GUID()));
    EXPECT_EQ(ini.ReadString("MonitoringElement0", "Left", ""), "12.5");
    // This exact spelling is the file format. A changed key would lose the maximum of every screen
    // already saved.
    EXPECT_EQ(ini.ReadString("MonitoringElement1", "Maxmimum", ""), "55.5");
    EXPECT_FALSE(ini.ValueExists("MonitoringElement1", "Maximum"));
    EXPECT_EQ(ini.ReadString("MonitoringElement1", "Orientation", ""), "1");
    EXPECT_EQ(ini.ReadString("MonitoringElement1", "FillColor", ""), "0");
    EXPECT_FALSE(ini.ValueExists("MonitoringElement2", "Parameter")) << "no parameter, no key";
    // Orientation is a setting of the bar and is not written for the arrow.
    EXPECT_FALSE(ini.ValueExists("MonitoringElement2", "Orientation"));
    EXPECT_EQ(ini.ReadString("MonitoringElement3", "Object", ""), GUIDToString(device->Channels()[0]->GUID()));
  }
  TMonitoringFrameModel loaded(true);
  loaded.LoadMonitoring(file);
  EXPECT_EQ(loaded.Caption(), "Цех");
  EXPECT_EQ(loaded.GridStep(), 5);
  EXPECT_EQ(loaded.Comment, "план");
  EXPECT_EQ(loaded.BackgroundImageWrapMode, TMonitoringWrapMode::Tile);
  ASSERT_EQ(loaded.Elements().size(), 4u);
  // The dynamic_cast proves that the right class was created, and the order in the file gives the
  // order of the elements.
  auto* text = dynamic_cast<TTextMonitoringElement*>(loaded.Elements()[0].get());
  ASSERT_NE(text, nullptr);
  // Loading keeps the identity of an element, unlike pasting, which gives a new one.
  EXPECT_EQ(text->GUID(), textGUID);
  EXPECT_EQ(text->X(), 12.5);
  EXPECT_EQ(text->FillColor(), 0xFFF0F0F0u);
  EXPECT_EQ(text->BorderColor(), 0xFFCCCCCCu);
  EXPECT_EQ(text->CustomColor, 0xFF800080u);
  EXPECT_EQ(text->Parameter(), temperature);
  EXPECT_EQ(text->FontSize, 14.5f);
  EXPECT_TRUE(text->FontStyle.Italic);
  EXPECT_FALSE(text->FontStyle.Bold);
  EXPECT_EQ(text->FontHorzTextAlign, TMonitoringTextAlign::Trailing);
  auto* bar = dynamic_cast<TBarMonitoringElement*>(loaded.Elements()[1].get());
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->Maximum, 55.5);
  EXPECT_EQ(bar->Minimum, -10);
  EXPECT_EQ(bar->Orientation, TBarMonitoringElement::TOrientation::Vertical);
  EXPECT_EQ(bar->Parameter(), counter);
  EXPECT_EQ(bar->BorderColor(), 0x00000000u) << "a transparent element shows no frame";
  EXPECT_NE(dynamic_cast<TArrowMonitoringElement*>(loaded.Elements()[2].get()), nullptr);
  auto* schematic = dynamic_cast<TSchematicMonitoringElement*>(loaded.Elements()[3].get());
  ASSERT_NE(schematic, nullptr);
  EXPECT_EQ(schematic->Object(), device->Channels()[0].get());
  EXPECT_EQ(schematic->Picture(), TSchematicMonitoringElement::kChannelPicture);
  // Loaded elements observe their objects again.
  const auto& delegates = temperature->VisualDelegates();
  EXPECT_NE(std::find(delegates.begin(), delegates.end(), text), delegates.end());
}

// The file is written by hand, with keys missing, malformed or unknown, to fix what the loader
// puts in their place.
TEST_F(MonitoringScreen, LoadingSkipsUnknownKindsStopsAtAGapAndKeepsWhatIsMissing) {
  const std::string file = FDir + "/screen.ini";
  {
    TMemIniFile ini(file, TIniEncoding::UTF8);
    ini.WriteString("MonitoringFrame", "BackgroundImageWrapMode", "x");
    // No GUID, a "Maximum" spelt right (not the stored key), no FillColor.
    ini.WriteString("MonitoringElement0", "Identifier", "{BCB18E8A-197A-4361-8567-9305D164B056}");
    ini.WriteString("MonitoringElement0", "Maximum", "50");
    // A decimal comma is accepted as well as a point: this is read as 2.5.
    ini.WriteString("MonitoringElement0", "Minimum", "2,5");
    ini.WriteString("MonitoringElement1", "Identifier", "{00000000-1111-2222-3333-444444444444}");
    ini.WriteString("MonitoringElement2", "Identifier", "{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}");
    // Index 3 does not exist. Sections are read one after another until the first missing one, so
    // this one is out of reach.
    ini.WriteString("MonitoringElement4", "Identifier", "{D9AE6476-09C4-429B-AC56-28E04FF1A1B8}");
    // The screen reads from the disk, so the keys have to be written out first.
    ini.UpdateFile();
  }
  TMonitoringFrameModel screen(false);
  screen.LoadMonitoring(file);
  ASSERT_EQ(screen.Elements().size(), 2u) << "the unknown kind is skipped, index 4 after the gap is not read";
  auto* bar = dynamic_cast<TBarMonitoringElement*>(screen.Elements()[0].get());
  ASSERT_NE(bar, nullptr);
  // The correctly spelt key is not looked for, so the maximum takes the value of a missing one.
  EXPECT_EQ(bar->Maximum, 0);
  EXPECT_EQ(bar->Minimum, 2.5);
  // An element saved without a GUID is given one on loading, since copying finds elements by it.
  EXPECT_FALSE(bar->GUID().IsEmpty());
  EXPECT_EQ(bar->FillColor(), kMonitoringDefaultFillColor);
  EXPECT_NE(screen.Elements()[0]->GUID(), screen.Elements()[1]->GUID());
  EXPECT_EQ(screen.BackgroundImageWrapMode, TMonitoringWrapMode::Stretch) << "a value that is no mode stretches";
  auto* text = dynamic_cast<TTextMonitoringElement*>(screen.Elements()[1].get());
  ASSERT_NE(text, nullptr);
  // With no mode stored the element is a constant text and shows its default wording.
  EXPECT_EQ(text->Mode, TTextMonitoringElement::TMode::Text);
  EXPECT_EQ(text->Text, "текстовый элемент мониторинга");
}

// Every case fits value - (rounded value mod step). 37.4 rounds to 37, the remainder is 7, and
// 30.4 is left. Halves round to even: 35.5 goes to 36 and gives 29.5, while 34.5 goes to 34 and
// gives 30.5. The remainder keeps its sign, so -3.6 goes to -4 and becomes 0.4. The fraction
// therefore survives snapping.
TEST_F(MonitoringScreen, SnapUsesTheUnroundedValueAndDragsRoundAfterIt) {
  struct {
    float Value;
    int Step;
    float Snapped;
  } const cases[] = {
      {37.4f, 10, 30.4f}, {35.5f, 10, 29.5f}, {34.5f, 10, 30.5f}, {40.0f, 10, 40.0f},
      {-3.6f, 10, 0.4f},  {37.4f, 1, 37.4f},  {13.0f, 4, 12.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.Value << " step " << c.Step);
    EXPECT_FLOAT_EQ(TMonitoringFrameModel::Snap(c.Value, c.Step), c.Snapped);
  }
  // The drag puts the snapped coordinate through Round: 30.4 -> 30, 29.5 -> 30.
  TMonitoringFrameModel screen(false);
  // Large enough for the window's limits to play no part in the drag.
  screen.SetSize(800, 600);
  TMonitoringElement* e = screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
  for (const double x : {37.4, 35.5}) {
    // Grabbed at its corner, so the pointer's position is the element's new position before
    // snapping.
    screen.MouseDown(e, 0, 0, {.Ctrl = true});
    screen.MouseMove(e, x, x, true, {.Ctrl = true});
    screen.MouseUp();
    EXPECT_EQ(e->X(), 30) << x;
    EXPECT_EQ(e->Y(), 30) << x;
  }
}

// Ctrl drags move the element and Alt drags resize it. Moving is limited by the window, resizing
// only by a minimum.
TEST_F(MonitoringScreen, MovesAndResizesStayWithinTheirLimits) {
  TMonitoringFrameModel screen(false);
  screen.SetSize(480, 320);
  TMonitoringElement* e = screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());  // 180 x 40
  e->SetPosition(100, 100);
  // Grabbed 10, 10 inside: the element follows the pointer at that point.
  screen.MouseDown(e, 10, 10, {.Ctrl = true});
  EXPECT_EQ(screen.DraggedElement(), e);
  EXPECT_EQ(e->BorderColor(), kMonitoringHighlightBorderColor);
  // Pointer positions and the resulting corner. The grab point is subtracted first: 210 - 10 =
  // 200. The far limits are 480 - 180 = 300 and 320 - 40 - 22 = 258, where 22 is the toolbar's
  // height. As 258 is not on the grid of 10, the limit is applied after snapping.
  struct {
    double Px, Py, X, Y;
  } const moves[] = {
      {210, 160, 200, 150},  // plain, on the grid
      {5, -50, 0, 0},        // left of and above the area
      {900, 900, 300, 258},  // beyond: window width less width, height less height and toolbar
  };
  for (const auto& m : moves) {
    screen.MouseMove(e, m.Px, m.Py, true, {.Ctrl = true});
    EXPECT_EQ(e->X(), m.X) << m.Px;
    EXPECT_EQ(e->Y(), m.Y) << m.Py;
  }
  // Without the button or without the modifier nothing moves.
  screen.MouseMove(e, 210, 160, false, {.Ctrl = true});
  // Both calls aim at 200, 150, so an element that moved would no longer be at 300.
  screen.MouseMove(e, 210, 160, true, {});
  EXPECT_EQ(e->X(), 300);
  screen.MouseUp();
  EXPECT_EQ(screen.DraggedElement(), nullptr);

  e->SetPosition(100, 100);
  screen.MouseDown(e, 5, 5, {.Alt = true});
  // The size runs from the element's corner to the pointer and ignores the grab point: 117 - 100 =
  // 17, and 300 - 100 = 200. With the 5 subtracted, the height would be 195 and snap to 190.
  screen.MouseMove(e, 117, 300, true, {.Alt = true});
  EXPECT_EQ(e->Width(), 40) << "17 snapped is 10, less than the minimum";
  EXPECT_EQ(e->Height(), 200);
  screen.MouseMove(e, 2000, 2000, true, {.Alt = true});
  EXPECT_EQ(e->Width(), 1900) << "no upper limit";
  screen.MouseUp();

  // A wider element than the window goes to a negative position.
  e->SetSize(600, 40);
  screen.MouseDown(e, 0, 0, {.Ctrl = true});
  screen.MouseMove(e, 50, 50, true, {.Ctrl = true});
  // The far limit is 480 - 600 = -120 and is applied after the near limit of 0, so it wins when
  // the two conflict.
  EXPECT_EQ(e->X(), -120);
  screen.MouseUp();
}

// Painting order and list order are kept apart: a click changes only the first, and the hit test
// goes by the second. In an overlap the element painted on top is therefore not necessarily the
// one that is hit.
TEST_F(MonitoringScreen, TheEarliestElementInTheListIsHitWhateverTheZOrder) {
  TMonitoringFrameModel screen(false);
  TMonitoringElement* first = screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
  TMonitoringElement* second = screen.AddMonitoringElement(std::make_unique<TBarMonitoringElement>());
  // The two overlap from x 100 to 180 and y 0 to 40.
  first->SetPosition(0, 0);    // 180 x 40
  second->SetPosition(100, 0);  // 180 x 140
  // Clicking the second brings it to the front of the painting only.
  screen.MouseDown(second, 1, 1, {});
  screen.MouseUp();
  EXPECT_EQ(screen.ZOrder().back(), second);
  EXPECT_EQ(screen.Elements()[0].get(), first);
  // Edges do not count as inside. At x = 0 nothing is hit; at x = 180 and at y = 40 the first
  // element has ended and the second takes over; at x = 100 the second has not begun, so the first
  // is hit.
  struct {
    double X, Y;
    TMonitoringElement* Hit;
  } const points[] = {
      {150, 20, first}, {150, 60, second}, {50, 20, first},  {0, 20, nullptr},
      {180, 20, second}, {100, 20, first}, {400, 20, nullptr}, {150, 40, second},
  };
  for (const auto& p : points) EXPECT_EQ(screen.MonitoringElementAtPoint(p.X, p.Y), p.Hit) << p.X << "," << p.Y;
  // Ctrl+C over the overlap copies the one added first; over nothing, nothing.
  SetCopiedMonitoringElementGUID(GUID_NULL);
  screen.CopyAt(400, 400);
  EXPECT_TRUE(CopiedMonitoringElementGUID().IsEmpty());
  screen.CopyAt(150, 20);
  EXPECT_EQ(CopiedMonitoringElementGUID(), first->GUID());
  EXPECT_TRUE(first->CopyAnimation().Running());
  EXPECT_DOUBLE_EQ(first->CopyGlowSoftnessAt(kT + 100), 0.5) << "the flash fades from 1 to 0 in 0.2 s";
  EXPECT_EQ(first->CopyGlowSoftnessAt(kT + 200), 0.0);
}

// Copying stores only the GUID of the source. Pasting looks that element up among the open screens
// and copies its settings at that moment, so the source must still exist then, though it may sit
// on another screen.
TEST_F(MonitoringScreen, PastesACopyFromAnotherScreenUntilTheSourceIsDeleted) {
  TTestDevice* device = NewDevice<TTestDoubleParameter>("Котёл");
  auto* p = static_cast<TTestDoubleParameter*>(device->Channels()[0]->Parameters()[0].get());
  TMonitoringFrameModel a(false), b(false);
  SetCopiedMonitoringElementGUID(GUID_NULL);
  EXPECT_EQ(b.PasteAt(10, 10), nullptr) << "nothing copied";
  auto bar = std::make_unique<TBarMonitoringElement>();
  // Every setting differs from the default, so that one left out of the copy is noticed.
  bar->SetPosition(40, 40);
  bar->SetSize(200, 90);
  bar->SetFillColor(0x80112233);
  bar->Minimum = 5;
  bar->Maximum = 25;
  bar->Orientation = TBarMonitoringElement::TOrientation::Vertical;
  bar->SetParameter(p);
  TMonitoringElement* source = a.AddMonitoringElement(std::move(bar));
  // The point lies inside the bar, which reaches from 40, 40 to 240, 130.
  a.CopyAt(50, 50);
  auto* copy = dynamic_cast<TBarMonitoringElement*>(b.PasteAt(333.5, 7));
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(b.Elements().size(), 1u);
  EXPECT_NE(copy->GUID(), source->GUID());
  EXPECT_EQ(copy->X(), 333.5) << "pasted at the pointer without snapping";
  EXPECT_EQ(copy->Y(), 7);
  EXPECT_EQ(copy->Width(), 200);
  EXPECT_EQ(copy->FillColor(), 0x80112233u);
  EXPECT_EQ(copy->Minimum, 5);
  EXPECT_EQ(copy->Maximum, 25);
  EXPECT_EQ(copy->Orientation, TBarMonitoringElement::TOrientation::Vertical);
  EXPECT_EQ(copy->Parameter(), p);
  EXPECT_EQ(p->VisualDelegates().size(), 2u) << "both observe the parameter";
  // Destroys the source, which leaves the parameter. The stored GUID stays but no longer leads to
  // an element.
  a.DeleteMonitoringElement(source);
  EXPECT_EQ(p->VisualDelegates().size(), 1u);
  EXPECT_EQ(b.PasteAt(0, 0), nullptr) << "the copied element is gone";
  // A paste without a source leaves no half-made element behind.
  EXPECT_EQ(b.Elements().size(), 1u);
}

// Each command is expected to add a known number of entries in a fixed order, so the list at the
// end also catches surplus ones among them.
TEST_F(MonitoringScreen, GridStepTextsAndTheJournalOfEveryChange) {
  TJournalSettings settings;
  settings.DatabaseDirectory = FDir;
  auto journal = std::make_unique<TJournal>(settings);
  journal->InitializeJournal();
  std::vector<TJournalEntry> entries;
  // The callback writes into a local vector, so the journal has to be destroyed before that vector
  // is.
  journal->SetJournalEventCallback([&](const TJournalEntry& e) { entries.push_back(e); });
  // The screens write through this global pointer; it does not own the journal.
  Journal = journal.get();
  {
    TMonitoringFrameModel screen(true);
    screen.SetSize(800, 600);
    TMonitoringElement* text = screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
    screen.AddMonitoringElement(std::make_unique<TSchematicMonitoringElement>());
    // Steps below 1 are raised to 1, which keeps the remainder in Snap defined. The entry is
    // written even when the step stays the same: "0", "-5" and "10" account for the three entries
    // about the grid step.
    screen.GridStepCommand("0");
    EXPECT_EQ(screen.GridStep(), 1);
    screen.GridStepCommand("-5");
    EXPECT_EQ(screen.GridStep(), 1);
    EXPECT_ANY_THROW(screen.GridStepCommand("abc"));
    // The whole text has to be a number; the leading 12 is not taken. A rejected text changes
    // nothing and adds no entry.
    EXPECT_ANY_THROW(screen.GridStepCommand("12abc"));
    EXPECT_EQ(screen.GridStep(), 1);
    screen.GridStepCommand("10");
    // A press without motion journals nothing; a move and a resize one each.
    screen.MouseDown(text, 0, 0, {.Ctrl = true});
    screen.MouseUp();
    // Both modifiers together move and resize in one gesture, which gives two entries, the move
    // first.
    screen.MouseDown(text, 0, 0, {.Ctrl = true, .Alt = true});
    screen.MouseMove(text, 200, 200, true, {.Ctrl = true, .Alt = true});
    screen.MouseUp();
    // One pixel inside, because the corner itself is not hit.
    screen.CopyAt(text->X() + 1, text->Y() + 1);
    // A paste is journalled with the same words as adding a new element, while the copy before it
    // leaves no entry.
    screen.PasteAt(300, 300);
    screen.MonitoringElementSettingsChanged(text);
    screen.BackgroundSettingsChanged();
    screen.DeleteMonitoringElement(text);
    // Read while the screen is still open: changes reach the file as they are made and not only
    // when the screen closes.
    EXPECT_EQ(TMemIniFile(screen.ConfigFile()).ReadString("MonitoringFrame", "GridStep", ""), "10");
    // A non-persistent screen journals nothing.
    TMonitoringFrameModel own(false);
    own.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
  }
  const std::vector<std::string> expected = {
      "добавлен текстовый элемент мониторинга", "добавлен схематичный элемент мониторинга",
      "шаг сетки", "шаг сетки", "шаг сетки", "перемещён элемент мониторинга", "изменён размер элемента мониторинга",
      "добавлен текстовый элемент мониторинга", "текстовый элемент мониторинга", "настройки фонового изображения",
      "удалён текстовый элемент мониторинга"};
  const int64_t deadline = Clock().MonotonicMs() + 5000;
  // Entries are delivered while the main thread synchronises, so the test has to keep doing that.
  // The deadline turns a missing entry into a failed count instead of an endless wait.
  while (entries.size() < expected.size() && Clock().MonotonicMs() < deadline)
    WaitAndCheckSynchronize(std::chrono::milliseconds(50));
  // Cleared before the journal is destroyed, so the global does not point to freed memory.
  Journal = nullptr;
  journal.reset();
  // Has to stop the test on a mismatch, since the loop below indexes entries by the expected
  // count.
  ASSERT_EQ(entries.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i)
    EXPECT_EQ(entries[i].Text, "Изменены настройки окна \"Мониторинг\" (" + expected[i] + ")") << i;
}

TEST_F(MonitoringScreen, AMissingBackgroundIsJournalledAndTheScreenLoadsAllTheSame) {
  std::string file;
  {
    // This screen is built before the journal is installed, so its own changes add no entries and
    // the single one at the end can only come from loading.
    TMonitoringFrameModel screen(true);
    screen.BackgroundImageVisible = true;
    // The file is never created; the path is stored all the same.
    screen.SetBackgroundImagePath(FDir + "/gone.png");
    screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>());
    file = screen.ConfigFile();
  }
  TJournalSettings settings;
  settings.DatabaseDirectory = FDir;
  auto journal = std::make_unique<TJournal>(settings);
  journal->InitializeJournal();
  std::vector<TJournalEntry> entries;
  journal->SetJournalEventCallback([&](const TJournalEntry& e) { entries.push_back(e); });
  Journal = journal.get();
  TMonitoringFrameModel screen(true);
  screen.LoadMonitoring(file);
  EXPECT_EQ(screen.Elements().size(), 1u);
  const int64_t deadline = Clock().MonotonicMs() + 5000;
  while (entries.empty() && Clock().MonotonicMs() < deadline) WaitAndCheckSynchronize(std::chrono::milliseconds(50));
  Journal = nullptr;
  journal.reset();
  // Exactly one: elements read from a file are not journalled as added.
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].Severity, TSeverity::Error);
  EXPECT_NE(entries[0].Text.find("Файл фонового изображения \"" + FDir + "/gone.png\" не доступен!"),
            std::string::npos)
      << entries[0].Text;
}

// The toolbar takes 22 of the height: 320 - 22 = 298 for the design size and 700 - 22 = 678 for
// the one set here.
TEST_F(MonitoringScreen, AScreenNeverLaidOutTakesItsSizeFromTheFileLessTheToolbar) {
  TMonitoringFrameModel screen(false);
  EXPECT_EQ(screen.ViewportWidth(), 480);
  EXPECT_EQ(screen.ViewportHeight(), 298);
  screen.SetSize(1024, 700);
  EXPECT_EQ(screen.ViewportWidth(), 1024);
  EXPECT_EQ(screen.ViewportHeight(), 678);
  // Never an empty picture: a window saved with no size takes the design size.
  screen.SetSize(0, 10);
  EXPECT_EQ(screen.ViewportWidth(), 480);
  EXPECT_EQ(screen.ViewportHeight(), 298);
  // A laid out size is the drawing area itself, so nothing is subtracted, and it takes precedence
  // over the size set before.
  screen.SetLayoutSize(300, 200);
  EXPECT_EQ(screen.ViewportWidth(), 300);
  EXPECT_EQ(screen.ViewportHeight(), 200);
}

// A worker draws the snapshot while the screen goes on: it must show what
// the screen showed, and reach neither the devices nor the live screens.
TEST_F(MonitoringScreen, ASnapshotShowsWhatTheScreenShowedAndFollowsNothing) {
  TTestDevice* device = NewDevice<TTestDoubleParameter>("Печь");
  auto* temperature = static_cast<TTestDoubleParameter*>(device->Channels()[0]->Parameters()[0].get());
  // Polled, and with a first poll behind it, so that the schematic element starts from the poll
  // badge 1.
  SetPolled(device, true);
  device->SetLastPoll(1);
  TMonitoringFrameModel screen(false);
  screen.SetLayoutSize(800, 600);
  screen.BackgroundImageWrapMode = TMonitoringWrapMode::Tile;
  auto* text = static_cast<TTextMonitoringElement*>(screen.AddMonitoringElement(std::make_unique<TTextMonitoringElement>()));
  text->Text = "котёл";
  text->Adjust();
  text->SetPosition(10, 20);
  auto* bar = static_cast<TBarMonitoringElement*>(screen.AddMonitoringElement(std::make_unique<TBarMonitoringElement>()));
  bar->SetParameter(temperature);
  bar->Minimum = 0;
  bar->Maximum = 100;
  // Written after SetParameter, because attaching fills the value from the parameter.
  bar->Value = 42;
  auto* schematic =
      static_cast<TSchematicMonitoringElement*>(screen.AddMonitoringElement(std::make_unique<TSchematicMonitoringElement>()));
  schematic->SetObject(device);
  const TSchematicBadges shown = schematic->Badges();
  ASSERT_EQ(shown.Poll, 1);
  // The registrations of the live elements, used as the baseline for the copy's whole life.
  const std::size_t delegates = temperature->VisualDelegates().size() + device->VisualDelegates().size();

  std::unique_ptr<TMonitoringFrameModel> copy = screen.SnapshotCopy();
  // The copied elements do not register with any object, so a change there cannot call into them
  // while a worker is drawing.
  EXPECT_EQ(temperature->VisualDelegates().size() + device->VisualDelegates().size(), delegates);
  // The copies carry the same GUIDs as the originals, yet a search by GUID still has to return the
  // live element.
  EXPECT_EQ(FindMonitoringElementInFrames(text->GUID()), text);
  EXPECT_EQ(copy->ViewportWidth(), 800);
  EXPECT_EQ(copy->ViewportHeight(), 600);
  EXPECT_EQ(copy->BackgroundImageWrapMode, TMonitoringWrapMode::Tile);
  ASSERT_EQ(copy->ZOrder().size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(copy->ZOrder()[i]->GUID(), screen.ZOrder()[i]->GUID());
    EXPECT_EQ(copy->ZOrder()[i]->X(), screen.ZOrder()[i]->X());
  }
  // The screen goes on changing after the snapshot.
  bar->Value = 7;
  text->Text = "печь";
  text->Adjust();
  device->SetPollInProcess(true);
  // The live badges follow the device without an update. Unless they have changed here, the
  // comparison with the copy's badges below would prove nothing.
  ASSERT_NE(schematic->Badges(), shown);
  // No element was clicked, so the painting order is still the order of adding, which these
  // unchecked casts rely on.
  const auto* textCopy = static_cast<const TTextMonitoringElement*>(copy->ZOrder()[0]);
  const auto* barCopy = static_cast<const TBarMonitoringElement*>(copy->ZOrder()[1]);
  const auto* schematicCopy = static_cast<const TSchematicMonitoringElement*>(copy->ZOrder()[2]);
  EXPECT_EQ(textCopy->FontText(), "котёл");
  EXPECT_EQ(barCopy->Value, 42);
  EXPECT_EQ(barCopy->Maximum, 100);
  EXPECT_EQ(barCopy->Parameter(), nullptr);
  EXPECT_EQ(schematicCopy->Badges(), shown);
  EXPECT_EQ(schematicCopy->Picture(), schematic->Picture());
  // The picture and the badges were stored when the copy was made, since without an object they
  // cannot be worked out again.
  EXPECT_EQ(schematicCopy->Object(), nullptr);
  copy.reset();
  // Destroying the copy must not take the live elements' registrations with it.
  EXPECT_EQ(temperature->VisualDelegates().size() + device->VisualDelegates().size(), delegates);
  EXPECT_EQ(FindMonitoringElementInFrames(bar->GUID()), bar);
}

}  // namespace
}  // namespace mrl::windowstest
