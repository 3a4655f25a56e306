#pragma once
// The data windows in the main form: the views over the station's windows of
// every kind at start-up (in the kinds' load order), the kinds of the
// new-window menu, the plain journal window of the program menu, and the
// temporary windows the device trees open for one device, channel or
// parameter.
namespace mrl {

class IGUIDAble;
class TAttachableFrame;
class TGridStatisticFrame;
class TMainForm;
class TSummaryStatisticFrame;
struct TWindowKind;

// Before the form's start-up steps run.
void InstallTableWindowViews(TMainForm& aForm);
// Each window the form connects: a device tree opens its temporary charts,
// grids and summaries through the form.
void ConnectTableWindowViews(TMainForm& aForm, TAttachableFrame* aFrame);

// The temporary window of the object: the one that shows it already comes to
// the front, else a new one captioned after the object, attached to it and
// set from the current user's file of the object.
TGridStatisticFrame* CreateOrActivateNonPersistentGridStatisticForm(TMainForm& aForm, IGUIDAble* aObject);
TSummaryStatisticFrame* CreateOrActivateNonPersistentSummaryStatisticForm(TMainForm& aForm, IGUIDAble* aObject);
TAttachableFrame* CreateOrActivateNonPersistentChartForm(TMainForm& aForm, IGUIDAble* aObject);
// A new persistent window of the kind, held and served by the station (its
// own when the station's windows do not run) and saved at once; the caller
// captions and places it.
TAttachableFrame* NewStationWindow(TMainForm& aForm, const TWindowKind& aKind);
// The program menu's journal: the non-persistent journal window, made when
// there is none.
void JournalMenuItemClick(TMainForm& aForm);

}  // namespace mrl
