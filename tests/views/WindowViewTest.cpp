// Does the desktop window answer the shell from its document (identity, caption both ways, size, file), pass the document's became-meaningless event on, and hide the automatic report from a window without a file of its own?
#include <gtest/gtest.h>

#include <QToolButton>

#include "core/IniFiles.h"
#include "views/WindowView.h"
#include "ViewsTestSupport.h"

namespace mrl::viewstest {
namespace {

// Runs the desktop window over a small document and view of its own, so that each answer the shell
// gets can be compared with the document behind it. Changes go both ways: a caption set on the
// view must reach the document, and a file loaded into the document shows in the view after
// SyncFromModel. The persistent flag decides whether a file is written, whether the
// became-meaningless event goes up and whether the report button is offered.
class TTestModel : public TAttachableFrameModel {
 public:
  explicit TTestModel(bool aPersistent) : TAttachableFrameModel(aPersistent, 320, 240) { SetCaption("Окно"); }
  int GetFrameIconImageIndex() const override { return 7; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteGrids; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditGrids; }
  std::string ConfigDirectory() const override { return KindConfigDirectory("testviews"); }
  void SaveAttachableFrameIfPersistent() override {
    if (!FPersistent) return;
    TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
    // Clearing first keeps keys of an earlier save out of the new file.
    ini.Clear();
    SaveAttachableFrame(ini);
    ini.UpdateFile();
  }
  void OnRename() override { ++Renames; }
  void Meaningless() { BecameMeaningless(); }
  int Renames = 0;
};

class TTestView : public TWindowView {
 public:
  explicit TTestView(bool aPersistent) : TWindowView(Own(std::make_unique<TTestModel>(aPersistent)), "TTestFrame") {
    // The button's own command is empty; the tests only need the base view to know the button, so
    // that it can hide it.
    SetAutoreportButton(AddSpeedButton("AutoreportSpeedButton", "Автоматический отчёт", TWindowImage::Report, [] {}));
  }
  // The cast holds because the constructor hands the base a TTestModel and nothing else.
  TTestModel& Model() const { return static_cast<TTestModel&>(FrameModel()); }
};

class WindowView : public ViewsFixture {};

TEST_F(WindowView, AnswersTheShellFromItsDocument) {
  TTestView view(true);
  TTestModel& model = view.Model();
  EXPECT_EQ(view.GUID(), model.GUID());
  EXPECT_EQ(view.GUIDString(), model.GUIDString());
  EXPECT_EQ(view.ConfigFile(), model.ConfigFile());
  EXPECT_EQ(view.GetFrameIconImageIndex(), 7);
  EXPECT_EQ(view.OriginalWidth(), 320);
  EXPECT_EQ(view.width(), 320);

  // The shell renames the window: the document takes the caption once.
  const int renames = model.Renames;
  view.SetCaption("Новое имя");
  EXPECT_EQ(model.Caption(), "Новое имя");
  // The count is relative, so renames during construction do not matter. One more, not two, shows
  // that the caption is not sent back to the document a second time.
  EXPECT_EQ(model.Renames, renames + 1);

  // The document read another file: the view follows it.
  TMemIniFile ini;
  const TGUID other = NewGUID();
  ini.WriteGUID("AttachableFrame", "GUID", other);
  ini.WriteString("AttachableFrame", "Caption", "Из файла");
  ini.WriteFloat("AttachableFrame", "Width", 500);
  ini.WriteFloat("AttachableFrame", "Height", 300);
  model.LoadAttachableFrame(ini);
  view.SyncFromModel();
  EXPECT_EQ(view.GUIDString(), GUIDToString(other));
  EXPECT_EQ(view.Caption(), "Из файла");
  EXPECT_EQ(view.width(), 500);

  // The size the user gave the window goes into its file.
  view.resize(410, 290);
  // The file must hold 410 and not the 500 loaded above, so the width the widget has now wins over
  // the one the document read.
  view.SaveAttachableFrameIfPersistent();
  TMemIniFile saved(view.ConfigFile(), TIniEncoding::UTF8);
  EXPECT_EQ(saved.ReadFloat("AttachableFrame", "Width", 0), 410);
  EXPECT_EQ(saved.ReadString("AttachableFrame", "Caption", ""), "Из файла");
}

TEST_F(WindowView, TheDocumentsBecameMeaninglessEventReachesTheShellAsTheView) {
  for (bool persistent : {false, true}) {
    TTestView view(persistent);
    std::vector<TAttachableFrame*> raised;
    view.NonPersistentFrameBecameMeaninglessEvent = [&](TAttachableFrame* f) { raised.push_back(f); };
    view.Model().Meaningless();
    // The shell must get the view's address, once; a persistent window raises nothing.
    EXPECT_EQ(raised, persistent ? std::vector<TAttachableFrame*>{} : std::vector<TAttachableFrame*>{&view});
  }
}

TEST_F(WindowView, OnlyAPersistentWindowOffersAnAutomaticReport) {
  for (bool persistent : {false, true}) {
    TTestView view(persistent);
    // isHidden tells whether the button itself was hidden, so the view need not be shown;
    // isVisible would be false in both rounds.
    EXPECT_EQ(view.AutoreportButton()->isHidden(), !persistent);
  }
}

TEST_F(WindowView, ACommandShowsWhatWentWrongAndStops) {
  bool after = false;
  EXPECT_FALSE(TWindowView::Command([&] {
    throw std::runtime_error("сбой");
    after = true;
  }));
  EXPECT_FALSE(after);
  // The fixture's message hook takes the box, so the exception's text lands in Messages and no
  // dialog waits for an answer.
  ASSERT_EQ(Messages.size(), 1u);
  EXPECT_EQ(Messages[0].Text, "сбой");
  EXPECT_TRUE(TWindowView::Command([] {}));
}

}  // namespace
}  // namespace mrl::viewstest
