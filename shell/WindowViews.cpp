/*
 * Ties the main form's start-up, menus and device trees to the data windows. Persistent windows
 * are views built over models that the station lends, each view taking over the callback that
 * gives its model back; temporary ones are built on an object and reused while the form still
 * shows them. Start-up and new-window callbacks are registered globally and reach the form through
 * one shared record, while menu and tree callbacks hold a guarded pointer to it. New temporary
 * frames are connected to the form before they are attached.
 */
#include "shell/WindowViews.h"

#include <QAction>
#include <QPointer>
#include <QTabWidget>

#include <exception>
#include <memory>
#include <string>

#include "configui/ui/tree/DevicesTreeFrame.h"
#include "core/Channel.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "station/Station.h"
#include "views/chart/ChartStatisticFrame.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "views/table/SummaryStatisticFrame.h"
#include "widgets/AttachableFrame.h"
#include "views/WindowViewKinds.h"
#include "widgets/Messages.h"
#include "windows/WindowKinds.h"

namespace mrl {

namespace {

// Each kind's place in the new-window menu follows the device tree's.
constexpr int kFirstWindowKindMenuIndex = 1;

// The form whose start-up runs the loaders. Loaders are registered again by
// each form (tests clear them between forms); one of an earlier form does
// nothing.
struct TInstalled {
  // Becomes null by itself when the form is destroyed, so a callback that outlives its form finds
  // null and not a dangling pointer.
  QPointer<TMainForm> Form;
  // Raised at every install. A callback keeps the number it was made with: one made at 1 does
  // nothing once a second form has raised this to 2.
  int Generation = 0;
};
TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

// The station's windows of every kind as views (the web server and the
// reports read the same documents).
void ShowStationWindows(TMainForm& aForm) {
  for (const TWindowKind& kind : WindowKinds()) {
    const TWindowViewKind* viewKind = FindWindowViewKind(kind.Name);
    // Tested before anything is borrowed, so a kind without a view leaves its windows with the
    // station.
    if (viewKind == nullptr) continue;
    for (TBorrowedWindow<TAttachableFrameModel>& b : aForm.Station().BorrowWindows(kind)) {
      // The release callback moves into the view here; b can no longer be used to give the window
      // back.
      TWindowView* view = viewKind->View(*b.Model, std::move(b.Release));
      view->SyncFromModel();
      view->ShowModel();
    }
  }
}

template <class TView>
void BringToFront(TMainForm& aForm, TView* aView) {
  // A frame sits either in a container form of its own or in a tab; when the form knows it in
  // neither place, nothing happens.
  if (TContainerForm* container = aForm.FindContainerForm(aView)) {
    container->show();
    container->raise();
    container->activateWindow();
  } else if (TTabItem* tab = aForm.FindTabItem(aView)) {
    aForm.TabControl->setCurrentWidget(tab);
  }
}

template <class TView>
TView* CreateOrActivate(TMainForm& aForm, IGUIDAble* aObject) {
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    auto* view = dynamic_cast<TView*>(f);
    // Matches on view type and on the object's address, so one object can have a grid and a chart
    // open side by side. Frames are listed beyond this form, hence the test that the form really
    // holds the view.
    if (view != nullptr && !view->Persistent() && view->Model().RootObject() == aObject &&
        (aForm.FindTabItem(view) != nullptr || aForm.FindContainerForm(view) != nullptr)) {
      BringToFront(aForm, view);
      return view;
    }
  }
  auto* view = new TView(aObject);
  // Held in a local so that the user outlives the call below, which takes a plain pointer.
  const std::shared_ptr<TUser> user = TUser::GetCurrent();
  view->Model().OpenForRootObject(user.get());
  aForm.ConnectAttachableFrame(view);
  aForm.AttachFrame(view, true);
  view->ShowModel();
  return view;
}

}  // namespace

void InstallTableWindowViews(TMainForm& aForm) {
  TInstalled& installed = Installed();
  installed.Form = &aForm;
  const int generation = ++installed.Generation;
  // Captures the number and not the form; the form is looked up at each call.
  const auto current = [generation]() -> TMainForm* {
    TInstalled& i = Installed();
    return i.Generation == generation ? i.Form.data() : nullptr;
  };
  RegisterAttachableFrameLoader([current] {
    if (TMainForm* form = current()) ShowStationWindows(*form);
  });
  for (std::size_t i = 0; i < WindowKinds().size(); ++i) {
    const TWindowKind& kind = WindowKinds()[i];
    // The lambda keeps a reference to the element of WindowKinds(), which must therefore stay in
    // place as long as the registration. The first kind gets menu index 1, the third gets 3.
    RegisterNewWindowKind(kFirstWindowKindMenuIndex + static_cast<int>(i), [current, &kind]() -> TAttachableFrame* {
      TMainForm* form = current();
      return form != nullptr ? NewStationWindow(*form, kind) : nullptr;
    });
  }
  if (QAction* item = aForm.Commands().JournalMenuItem) {
    item->setEnabled(true);
    // With the form as context object, Qt drops the connection when the form is destroyed.
    QObject::connect(item, &QAction::triggered, &aForm, [form = QPointer<TMainForm>(&aForm)] {
      if (form) Guarded([&] { JournalMenuItemClick(*form); });
    });
  }
}

void ConnectTableWindowViews(TMainForm& aForm, TAttachableFrame* aFrame) {
  auto* tree = dynamic_cast<TDevicesTreeFrameWidget*>(aFrame);
  if (tree == nullptr) return;
  QPointer<TMainForm> form(&aForm);
  // The three commands pass on the object alone; the tree's parameter list is not used.
  tree->Commands().OpenGrid = [form](IGUIDAble* aObject, const std::vector<TParameter*>&) {
    if (form) CreateOrActivateNonPersistentGridStatisticForm(*form, aObject);
  };
  tree->Commands().OpenSummary = [form](IGUIDAble* aObject, const std::vector<TParameter*>&) {
    if (form) CreateOrActivateNonPersistentSummaryStatisticForm(*form, aObject);
  };
  tree->Commands().OpenChart = [form](IGUIDAble* aObject, const std::vector<TParameter*>&) {
    if (form) CreateOrActivateNonPersistentChartForm(*form, aObject);
  };
}

TAttachableFrame* CreateOrActivateNonPersistentChartForm(TMainForm& aForm, IGUIDAble* aObject) {
  return CreateOrActivate<TChartStatisticFrame>(aForm, aObject);
}

TGridStatisticFrame* CreateOrActivateNonPersistentGridStatisticForm(TMainForm& aForm, IGUIDAble* aObject) {
  return CreateOrActivate<TGridStatisticFrame>(aForm, aObject);
}

TSummaryStatisticFrame* CreateOrActivateNonPersistentSummaryStatisticForm(TMainForm& aForm, IGUIDAble* aObject) {
  return CreateOrActivate<TSummaryStatisticFrame>(aForm, aObject);
}

TAttachableFrame* NewStationWindow(TMainForm& aForm, const TWindowKind& aKind) {
  const TWindowViewKind* viewKind = FindWindowViewKind(aKind.Name);
  // Returning before Create means that an unknown kind leaves no model behind in the station.
  if (viewKind == nullptr) return nullptr;
  std::unique_ptr<TAttachableFrameModel> model = aKind.Create(true);
  TBorrowedWindow<TAttachableFrameModel> b = aForm.Station().AdoptWindow(model);
  TWindowView* view = b.Model != nullptr ? viewKind->View(*b.Model, std::move(b.Release)) : viewKind->OwnView();
  view->FrameModel().SaveAttachableFrameIfPersistent();
  view->ShowModel();
  return view;
}

void JournalMenuItemClick(TMainForm& aForm) {
  // Comes before the search, so bringing an open journal forward needs the permission just as
  // making one does.
  AssertCurrentUserPermission(TUserPermission::upViewJournal);
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    auto* journal = dynamic_cast<TJournalFrame*>(f);
    // No root object is compared here: the first non-persistent journal held by this form will do.
    if (journal == nullptr || journal->Persistent()) continue;
    if (aForm.FindTabItem(journal) == nullptr && aForm.FindContainerForm(journal) == nullptr) continue;
    BringToFront(aForm, journal);
    return;
  }
  auto* journal = new TJournalFrame(false);
  aForm.ConnectAttachableFrame(journal);
  aForm.AttachFrame(journal, true);
}

}  // namespace mrl
