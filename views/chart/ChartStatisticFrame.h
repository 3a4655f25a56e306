#pragma once
// The chart window the main form hosts: the window base over a chart
// document, showing the chart view (its tool bar, menus and chart). The
// desktop's loader, its new-chart command and the device tree's temporary
// charts make these.
#include <memory>
#include <string>

#include "views/WindowView.h"
#include "windows/chart/ChartStatistic.h"

namespace mrl {

class TChartView;
class IGUIDAble;
class TUser;

class TChartStatisticFrame : public TWindowView {
 public:
  explicit TChartStatisticFrame(bool aPersistent, QWidget* aParent = nullptr);
  // A temporary window of one device, channel or parameter; it asks the
  // shell to close it once its last line is gone.
  explicit TChartStatisticFrame(IGUIDAble* aRootObject, QWidget* aParent = nullptr);
  explicit TChartStatisticFrame(std::unique_ptr<TChartStatisticModel> aModel, QWidget* aParent = nullptr);
  // A view of a document someone else holds (the station's charts):
  // aRelease gives it back when the view goes.
  TChartStatisticFrame(TChartStatisticModel& aModel, TRelease aRelease, QWidget* aParent = nullptr);

  ~TChartStatisticFrame() override;

  TChartStatisticModel& Model() const { return static_cast<TChartStatisticModel&>(FrameModel()); }
  void ShowModel() override;
  void UpdateControls() override;
  void FrameKeyDown(int aKey, Qt::KeyboardModifiers aModifiers) override;
  void OnRename() override;

 private:
  TChartStatisticFrame(TModelHolder aModel, QWidget* aParent);

  TChartView* FView = nullptr;
};

// The persistent chart windows of the chart folder, one per file.
void LoadChartStatisticFrameViews();
// A new persistent chart window, captioned and saved at once.
TChartStatisticFrame* NewChartStatisticFrame();
// The temporary chart of a device, channel or parameter for the logged-in
// user: captioned with the object, attached, the user's file loaded.
TChartStatisticFrame* NewObjectChartStatisticFrame(IGUIDAble* aObject, const TUser* aUser);

}  // namespace mrl
