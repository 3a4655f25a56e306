// The drawings' hooks, one line per drawing, in the order they install.
#include "render/RenderSetup.h"
#include "render/chart/ChartRenderer.h"

namespace mrl {

std::vector<TRenderHooks> RenderHooks() {
  return {
      {InstallChartRendering, RemoveChartRendering},
  };
}

}  // namespace mrl
