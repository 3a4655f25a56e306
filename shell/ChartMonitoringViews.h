#pragma once
// The desktop's chart and monitoring windows: their loaders at start-up (in
// the window kinds' order) and the commands that open new ones.
namespace mrl {

class IGUIDAble;
class TAttachableFrame;

// Registers the loaders of the chart and monitoring windows.
void RegisterChartMonitoringViews();
// A new persistent chart window or monitoring screen, saved at once; the
// caller places it.
TAttachableFrame* NewChartWindow();
TAttachableFrame* NewMonitoringWindow();
// The temporary chart of a device, channel or parameter for the logged-in
// user; the caller places it.
TAttachableFrame* NewObjectChartWindow(IGUIDAble* aObject);

}  // namespace mrl
