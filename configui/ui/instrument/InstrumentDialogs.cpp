/*
 * Fills a table of functions that open the desktop windows, hands it to SetInstrumentDialogs and
 * installs the SD-card prompts. The Wi-Fi and devices-on-air windows look up their parent at each
 * call, so they open over whichever window is active then.
 */
#include "configui/ui/instrument/InstrumentDialogs.h"

#include <QApplication>

#include "communication/TalvoSDCard.h"
#include "configui/ui/instrument/DevicesOnAirDialog.h"
#include "configui/ui/instrument/SDCardDialogs.h"
#include "configui/ui/instrument/WiFiConfigurationDialog.h"
#include "instruments/InstrumentDialogs.h"
#include "widgets/SmallDialogs.h"

namespace mrl::configui {

void RegisterInstrumentDialogs() {
  TInstrumentDialogs dialogs;
  dialogs.EditWiFiConfiguration = [](TWiFiConfiguration& aConfiguration) {
    return EditWiFiConfiguration(aConfiguration, QApplication::activeWindow());
  };
  dialogs.ShowDataSourceClients = [](TDevice& aDevice, IDataSource&) {
    ShowDataSourceClients(aDevice, QApplication::activeWindow());
  };
  dialogs.ShowMemo = [](const std::string& aCaption, const std::string& aText) {
    mrl::ShowMemo(aCaption, aText, false);
  };
  SetInstrumentDialogs(std::move(dialogs));
  // Only the address is handed over, so the object is static to outlive this function.
  static TSDCardDialogs sdCard;
  SetSDCardPrompts(&sdCard);
}

}  // namespace mrl::configui
