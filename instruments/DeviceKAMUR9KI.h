#pragma once
// The stationary KAMUR-9 K-I oxygen and carbon-dioxide analyser: its
// configuration I:176 names the fitted sensors (oxygen, two carbon dioxide)
// and whether nitrogen is shown; a status word, a status byte per sensor and
// a pressure flag; an archive of 16-byte records whose pointer and period
// live in configuration memory. Tables in instruments/DeviceKAMUR9KI.cpp.
#include "instruments/ModelDevice.h"

namespace mrl {

extern const TModelSpec kKAMUR9KISpec;

class TDeviceKAMUR9KI : public TModelDevice {
  MRL_MODEL_CLASS(TDeviceKAMUR9KI, kKAMUR9KISpec)
 public:
  // I:176, then the decimals I:256..257; the gases, then nitrogen.
  bool InitializeDevice() override;
  // R:0 (96 bytes), then I:176; errors end the poll; warnings; each
  // sensor's status byte faults it or its value is set.
  bool ReadDevice() override;
  // The carbon dioxide of a record goes to the parameter at R:36, or at R:40
  // when there is none at R:36. Records dated 0 or 0xFFFFFFFF give no row.
  bool ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) override;
  // I:176 bit 24 cleared, I:220 := 0, I:176 bit 26 cleared.
  bool ClearStatistic() override;
};

MRL_RESOURCESTRING(rsKAMUR9KIName, "КАМУР-9 К-И");
MRL_RESOURCESTRING(rsKAMUR9KISentence,
                   "представляющий собой стационарный прибор, выполненный в светлом пластиковом корпусе с "
                   "TFT-индикатором.");
MRL_RESOURCESTRING(rsKAMUR9KIPressureFailed, "Сенсор давления неисправен!");

// Nitrogen from the gases; carbon dioxide is in ppm, so ÷ 10000 makes it %.
inline constexpr const char* kKAMUR9KINitrogenBoth = "100-X0-X1/10000";
inline constexpr const char* kKAMUR9KINitrogenOxygen = "100-X0";
inline constexpr const char* kKAMUR9KINitrogenCarbonDioxide = "100-X1/10000";
inline constexpr const char* kKAMUR9KINitrogenNone = "100";

}  // namespace mrl
