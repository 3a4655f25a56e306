#pragma once
// The SD-card command's questions as the desktop asks them: Yes/No boxes
// with No preselected, and the grid picker for the drive and the file.
#include "communication/TalvoSDCard.h"

namespace mrl::configui {

class TSDCardDialogs : public ISDCardPrompts {
 public:
  bool Confirm(const std::string& aQuestion) override;
  int SelectRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                const std::vector<std::vector<std::string>>& aRows) override;
};

}  // namespace mrl::configui
