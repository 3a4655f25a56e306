/*
 * Keeps one process-wide set of picker functions and forwards the selection calls to it, answering
 * false while the matching picker is empty. Installing replaces the whole set, so a member left
 * empty in the new one drops its earlier picker.
 */
#include "windows/WindowServices.h"

namespace mrl {
namespace {

// Built on first use, so a call before any installation finds empty pickers.
TWindowServices& Services() {
  static TWindowServices services;
  return services;
}

}  // namespace

void SetWindowServices(TWindowServices aServices) { Services() = std::move(aServices); }

bool SelectParameters(std::vector<TParameter*>& aParameters, const std::vector<TDevicesTreeFrameModel*>& aTrees,
                      const TTreeObjectAccept& aFilter) {
  return Services().SelectParameters && Services().SelectParameters(aParameters, aTrees, aFilter);
}

bool SelectParameter(TParameter*& aParameter, TDevicesTreeFrameModel* aTree, const TTreeObjectAccept& aAccept) {
  return Services().SelectParameter && Services().SelectParameter(aParameter, aTree, aAccept);
}

bool SelectObject(IGUIDAble*& aObject, TDevicesTreeFrameModel* aTree, const TTreeObjectAccept& aAccept) {
  return Services().SelectObject && Services().SelectObject(aObject, aTree, aAccept);
}

}  // namespace mrl
