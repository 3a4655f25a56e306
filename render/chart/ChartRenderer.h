#pragma once
// The chart's drawing.
namespace mrl {

// Installs the chart documents' picture hooks (files, reports, web images);
// run by SetUpRendering.
void InstallChartRendering();
void RemoveChartRendering();

}  // namespace mrl
