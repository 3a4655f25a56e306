#pragma once
// The window kinds' icons by their index in the program's image list: the
// documents answer them, the desktop's image list draws them.
namespace mrl {

inline constexpr int kDevicesTreeWindowIcon = 0;
inline constexpr int kChartWindowIcon = 6;
inline constexpr int kGridWindowIcon = 7;
inline constexpr int kJournalWindowIcon = 14;
inline constexpr int kMonitoringWindowIcon = 15;
inline constexpr int kSummaryWindowIcon = 38;

}  // namespace mrl
