// Does every data window kind of the list answer as the windows it makes do (names, folders, rights, formats, web frames, object windows)?
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/Device.h"
#include "core/Users.h"
#include "remote/web/WebFrames.h"
#include "windows/AttachableFrameModel.h"
#include "windows/ObjectWindowModel.h"
#include "windows/WindowKinds.h"
#include "windows/reports/ReportTarget.h"
#include "WindowsFixture.h"

namespace mrl::windowkindstest {
namespace {

// The fixture's name hides the function mrl::WindowKinds inside this namespace, which is why the
// tests below spell out mrl:: when they ask for the list.
class WindowKinds : public windowstest::WindowsFixture {};

// An insert into a set reports false for a value already there, so two kinds sharing a name, a
// folder or a web kind fail here.
TEST_F(WindowKinds, EveryKindIsFoundOnceAndAnswersAsTheWindowsItMakes) {
  ASSERT_FALSE(mrl::WindowKinds().empty());
  std::set<std::string> names, folders;
  std::set<TWebFrameKind> webKinds;
  for (const TWindowKind& kind : mrl::WindowKinds()) {
    SCOPED_TRACE(kind.Name);
    EXPECT_TRUE(names.insert(kind.Name).second);
    EXPECT_TRUE(folders.insert(kind.Folder).second);
    EXPECT_TRUE(webKinds.insert(kind.WebKind).second);
    // Compares addresses, not contents: a lookup has to give the list's own entry, so the loop
    // takes its kinds by reference.
    EXPECT_EQ(FindWindowKind(kind.Name), &kind);
    EXPECT_EQ(FindWindowKind(kind.WebKind), &kind);
    ASSERT_TRUE(kind.Create && kind.Load && kind.WebFrame && kind.Holds);
    // Both functions are there or neither is. The next test relies on it: it checks only
    // CreateForObject before it calls OwnedWebFrame.
    EXPECT_EQ(static_cast<bool>(kind.CreateForObject), static_cast<bool>(kind.OwnedWebFrame));

    for (const bool persistent : {true, false}) {
      const std::unique_ptr<TAttachableFrameModel> window = kind.Create(persistent);
      ASSERT_NE(window, nullptr);
      EXPECT_EQ(window->Persistent(), persistent);
      EXPECT_EQ(WindowKindOf(*window), &kind);
      EXPECT_EQ(window->JournalFrameKind(), kind.JournalKind);
      EXPECT_EQ(window->GetEditPermission(), kind.EditPermission);
      EXPECT_EQ(window->GetAddDeletePermission(), kind.AddDeletePermission);
      EXPECT_TRUE(window->ConfigDirectory().ends_with("/" + kind.Folder + "/")) << window->ConfigDirectory();
      auto* target = dynamic_cast<IReportTarget*>(window.get());
      ASSERT_NE(target, nullptr);
      EXPECT_EQ(target->ReportFormats(), kind.Formats);
      // The frame is made over a window that stays with the test, and being declared later it is
      // destroyed before that window.
      const std::shared_ptr<IWebFrame> frame = kind.WebFrame(*window);
      ASSERT_NE(frame, nullptr);
      EXPECT_EQ(frame->Kind(), kind.WebKind);
      EXPECT_EQ(frame->GUID(), window->GUID());
      EXPECT_EQ(frame->Persistent(), persistent);
    }
  }
}

TEST_F(WindowKinds, AKindThatOpensForAnObjectGivesAServedTemporaryWindowCaptionedAfterIt) {
  // With the defaults of NewDevice this is one channel with one parameter, its database opened;
  // hence the single attached parameter expected below.
  windowstest::TTestDevice* device = NewDevice<windowstest::TTestDoubleParameter>("Котёл");
  TUser user;
  int objectKinds = 0;
  for (const TWindowKind& kind : mrl::WindowKinds()) {
    if (!kind.CreateForObject) continue;
    SCOPED_TRACE(kind.Name);
    ++objectKinds;
    std::unique_ptr<TAttachableFrameModel> window = kind.CreateForObject(device, &user);
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(window->Persistent());
    auto* objectWindow = dynamic_cast<TObjectWindowModel*>(window.get());
    ASSERT_NE(objectWindow, nullptr);
    EXPECT_EQ(objectWindow->RootObject(), device);
    EXPECT_TRUE(window->Caption().ends_with(": Котёл")) << window->Caption();
    // The user's own file of the object, in the kind's folder.
    EXPECT_EQ(objectWindow->NonPersistentFrameConfigFile(&user),
              window->ConfigDirectory() + GUIDToString(user.GUID()) + "/" + GUIDToString(device->GUID()) + ".ini");
    EXPECT_EQ(objectWindow->AttachedParameters().size(), 1u);
    // Read before the move: afterwards the pointer is empty and the window is out of the test's
    // reach.
    const TGUID guid = window->GUID();
    // The frame now owns the window, so both are gone when this pass of the loop ends. The check
    // for leftover delegates after the loop depends on that.
    const std::shared_ptr<IWebFrame> frame = kind.OwnedWebFrame(std::move(window));
    EXPECT_EQ(frame->Kind(), kind.WebKind);
    EXPECT_EQ(frame->GUID(), guid);
    EXPECT_FALSE(frame->Persistent());
  }
  EXPECT_EQ(objectKinds, 3);  // chart, grid, summary
  // A window gone leaves no delegate behind in the parameter it followed.
  EXPECT_TRUE(device->Parameters()[0]->VisualDelegates().empty());
}

}  // namespace
}  // namespace mrl::windowkindstest
