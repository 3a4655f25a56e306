/*
 * Registers a callback that wraps each device tree in a parentless window; the tree list is read
 * when the callback runs, not at registration.
 */
#include "configui/ui/tree/DevicesTreeFrames.h"

#include "configui/ui/tree/DevicesTreeFrame.h"
#include "configui/ui/tree/WidgetDialogs.h"
#include "widgets/AttachableFrame.h"
#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

IDialogs& DesktopDevicesTreeDialogs() {
  // Built on the first call and kept until program exit, so windows can share the reference.
  static TWidgetDialogs dialogs;
  return dialogs;
}

void RegisterDevicesTreeFrameLoader() {
  RegisterAttachableFrameLoader([] {
    // The main form owns the windows from here on.
    for (TDevicesTreeFrameModel* tree : DevicesTreeFrameModels())
      new TDevicesTreeFrameWidget(nullptr, *tree, DesktopDevicesTreeDialogs());
  });
}

}  // namespace mrl
