/*
 * Answers the SD-card prompts with the shared Yes/No box and grid picker.
 */
#include "configui/ui/instrument/SDCardDialogs.h"

#include "widgets/Messages.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

bool TSDCardDialogs::Confirm(const std::string& aQuestion) { return AskYesNo(aQuestion, true); }

int TSDCardDialogs::SelectRow(const std::string& aTitle, const std::vector<std::string>& aColumns,
                              const std::vector<std::vector<std::string>>& aRows) {
  int row = -1;  // none preselected
  // A declined pick returns -1, whatever the picker may have left in row.
  if (!SelectStringGridRow(aTitle, aColumns, aRows, row)) return -1;
  return row;
}

}  // namespace mrl::configui
