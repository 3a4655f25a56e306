#include "configui/ui/tree/DevicesTreeFrames.h"

#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/WidgetDialogs.h"
#include "station/Station.h"
#include "widgets/AttachableFrame.h"

namespace mrl {

IDialogs& DesktopDevicesTreeDialogs() {
  static TWidgetDialogs dialogs;
  return dialogs;
}

void RegisterDevicesTreeFrameLoader(TStation& aStation) {
  TStation* station = &aStation;
  RegisterAttachableFrameLoader(0, [station] {
    // The main form owns the windows from here on (it frees them before the
    // station goes).
    for (const auto& tree : station->DevicesTrees())
      new TDevicesTreeFrameWidget(nullptr, *tree, DesktopDevicesTreeDialogs());
  });
}

}  // namespace mrl
