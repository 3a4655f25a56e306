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
#include "shell/ChartMonitoringViews.h"
#include "shell/MainForm.h"
#include "shell/ShellCommands.h"
#include "station/Station.h"
#include "views/chart/ChartWindow.h"
#include "views/table/GridStatisticFrame.h"
#include "views/table/JournalFrame.h"
#include "views/table/SummaryStatisticFrame.h"
#include "widgets/AttachableFrame.h"
#include "widgets/Messages.h"

namespace mrl {

namespace {

// The kinds' places in the loading order and in the new-window menu.
constexpr int kGridOrder = 2, kSummaryOrder = 3, kJournalOrder = 5;

// The form whose start-up runs the loaders. Loaders are registered again by
// each form (tests clear them between forms); one of an earlier form does
// nothing.
struct TInstalled {
  QPointer<TMainForm> Form;
  int Generation = 0;
};
TInstalled& Installed() {
  static TInstalled installed;
  return installed;
}

// The station's window goes with its view.
TWindowView::TRelease StationRelease(TMainForm& aForm) {
  QPointer<TMainForm> form(&aForm);
  return [form](TAttachableFrameModel* aModel) {
    if (form) form->Station().ReleaseWindow(aModel);
  };
}

template <class TView, class TModel>
void ShowLoaded(TMainForm& aForm, const std::vector<std::unique_ptr<TModel>>& aModels) {
  for (const auto& model : aModels) {
    auto* view = new TView(*model, StationRelease(aForm));
    view->SyncFromModel();
    view->ShowModel();
  }
}

template <class TView>
void BringToFront(TMainForm& aForm, TView* aView) {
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
    if (view != nullptr && !view->Persistent() && view->Model().RootObject() == aObject &&
        (aForm.FindTabItem(view) != nullptr || aForm.FindContainerForm(view) != nullptr)) {
      BringToFront(aForm, view);
      return view;
    }
  }
  auto* view = new TView(aObject);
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
  const auto current = [generation]() -> TMainForm* {
    TInstalled& i = Installed();
    return i.Generation == generation ? i.Form.data() : nullptr;
  };
  RegisterAttachableFrameLoader(kGridOrder, [current] {
    if (TMainForm* form = current()) ShowLoaded<TGridStatisticFrame>(*form, form->Station().Grids());
  });
  RegisterAttachableFrameLoader(kSummaryOrder, [current] {
    if (TMainForm* form = current()) ShowLoaded<TSummaryStatisticFrame>(*form, form->Station().Summaries());
  });
  RegisterAttachableFrameLoader(kJournalOrder, [current] {
    if (TMainForm* form = current()) ShowLoaded<TJournalFrame>(*form, form->Station().Journals());
  });
  RegisterNewWindowKind(kGridOrder, [current]() -> TAttachableFrame* {
    TMainForm* form = current();
    if (form == nullptr) return nullptr;
    TGridStatisticModel* model = form->Station().AddGrid(std::make_unique<TGridStatisticModel>(true));
    return new TGridStatisticFrame(*model, StationRelease(*form));
  });
  RegisterNewWindowKind(kSummaryOrder, [current]() -> TAttachableFrame* {
    TMainForm* form = current();
    if (form == nullptr) return nullptr;
    TSummaryStatisticModel* model = form->Station().AddSummary(std::make_unique<TSummaryStatisticModel>(true));
    return new TSummaryStatisticFrame(*model, StationRelease(*form));
  });
  RegisterNewWindowKind(kJournalOrder, [current]() -> TAttachableFrame* {
    TMainForm* form = current();
    if (form == nullptr) return nullptr;
    TJournalFrameModel* model = form->Station().AddJournal(std::make_unique<TJournalFrameModel>(true));
    return new TJournalFrame(*model, StationRelease(*form));
  });
  if (QAction* item = aForm.Commands().JournalMenuItem) {
    item->setEnabled(true);
    QObject::connect(item, &QAction::triggered, &aForm, [form = QPointer<TMainForm>(&aForm)] {
      if (form) Guarded([&] { JournalMenuItemClick(*form); });
    });
  }
}

void ConnectTableWindowViews(TMainForm& aForm, TAttachableFrame* aFrame) {
  auto* tree = dynamic_cast<TDevicesTreeFrameWidget*>(aFrame);
  if (tree == nullptr) return;
  QPointer<TMainForm> form(&aForm);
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
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    auto* view = dynamic_cast<TChartStatisticFrame*>(f);
    if (view != nullptr && !view->Persistent() && view->Model().RootObject() == aObject &&
        (aForm.FindTabItem(view) != nullptr || aForm.FindContainerForm(view) != nullptr)) {
      BringToFront(aForm, view);
      return view;
    }
  }
  // Captioned, attached and given the user's file by the chart itself.
  TAttachableFrame* view = NewObjectChartWindow(aObject);
  aForm.ConnectAttachableFrame(view);
  aForm.AttachFrame(view, true);
  return view;
}

TGridStatisticFrame* CreateOrActivateNonPersistentGridStatisticForm(TMainForm& aForm, IGUIDAble* aObject) {
  return CreateOrActivate<TGridStatisticFrame>(aForm, aObject);
}

TSummaryStatisticFrame* CreateOrActivateNonPersistentSummaryStatisticForm(TMainForm& aForm, IGUIDAble* aObject) {
  return CreateOrActivate<TSummaryStatisticFrame>(aForm, aObject);
}

void JournalMenuItemClick(TMainForm& aForm) {
  AssertCurrentUserPermission(TUserPermission::upViewJournal);
  for (TAttachableFrame* f : TAttachableFrame::AttachableFrames()) {
    auto* journal = dynamic_cast<TJournalFrame*>(f);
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
