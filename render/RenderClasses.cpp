// The drawings' hooks, one line per drawing, in the order they install.
#include "render/ProgramLogo.h"
#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"
#include "render/monitoring/MonitoringRenderer.h"

namespace mrl {

std::vector<TRenderHooks> RenderHooks() {
  return {
      {InstallProgramLogo, RemoveProgramLogo},
      {InstallChartRendering, RemoveChartRendering},
      {InstallMonitoringRendering, RemoveMonitoringRendering},
  };
}

}  // namespace mrl
