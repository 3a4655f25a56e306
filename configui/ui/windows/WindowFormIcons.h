#pragma once
// The small pictures of the settings forms' tool buttons, drawn once.
#include <QIcon>

namespace mrl::configui {

enum class TWindowFormIcon { Add, Remove, Edit, Help, Folder };

QIcon WindowFormIcon(TWindowFormIcon aIcon);

}  // namespace mrl::configui
