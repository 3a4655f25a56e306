#pragma once
// The desktop's view of each data window kind of windows/WindowKinds.h, by
// the kind's name: the shell walks the kinds and asks this list for their
// views, so a new kind is one more entry here.
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "views/WindowView.h"

namespace mrl {

class TAttachableFrameModel;

struct TWindowViewKind {
  // The kind's name in windows/WindowKinds.h.
  std::string Name;
  // A view over a window of the kind that someone else holds; aRelease
  // gives it back when the view goes.
  std::function<TWindowView*(TAttachableFrameModel& aWindow, TWindowView::TRelease aRelease)> View;
  // A view with a new persistent window of its own (when no one holds the
  // kind's windows).
  std::function<TWindowView*()> OwnView;
};

const std::vector<TWindowViewKind>& WindowViewKinds();
const TWindowViewKind* FindWindowViewKind(std::string_view aName);

}  // namespace mrl
