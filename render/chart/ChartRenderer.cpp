#include "render/chart/ChartRenderer.h"

namespace mrl {

void InstallChartRendering() {}
void RemoveChartRendering() {}

}  // namespace mrl
