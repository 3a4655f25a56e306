#include "instruments/DeviceRudor2014.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

#include "communication/BitFields.h"
#include "communication/TalvoDeviceErrorStrings.h"
#include "communication/TalvoTerminal.h"
#include "core/Channel.h"
#include "core/DeviceTypes.h"
#include "core/IniFiles.h"
#include "core/Journal.h"
#include "instruments/DisplayNames.h"
#include "instruments/InstrumentTime.h"
#include "platform/Clock.h"

namespace mrl {

// ---- Texts -------------------------------------------------------------------

MRL_RESOURCESTRING(rsBlock804Sentence,
                   "представляющий собой стационарный настольный блок индикации с подключаемыми к нему (или "
                   "встроенными в него) измерительными преобразователями.");
MRL_RESOURCESTRING(rsBlock804CaseK1, "Блок индикации выполнен в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsBlock804CaseK2,
                   "Блок индикации выполнен в светлом металлическом корпусе или в чёрном пластиковом корпусе.");
MRL_RESOURCESTRING(rsBlock804IndicatorL, "Блок индикации имеет светодиодные сегментные индикаторы.");
MRL_RESOURCESTRING(rsBlock804IndicatorT, "Блок индикации имеет TFT-панель.");
MRL_RESOURCESTRING(rsBlock804OutputsA, "Блок индикации имеет 4 реле и 2 токовых выхода, либо только 2 токовых выхода.");
MRL_RESOURCESTRING(rsBlock804OutputsB, "Блок индикации имеет 4 реле и 2 токовых выхода.");
MRL_RESOURCESTRING(rsBlock804OutputsC,
                   "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов.");
MRL_RESOURCESTRING(rsBlock804OutputsD,
                   "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов, либо 4 "
                   "реле и 2 токовых выхода.");
MRL_RESOURCESTRING(rsBlockOLEDSentence,
                   "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
                   "преобразователями и предназначенный для крепления на DIN-рейку.");
MRL_RESOURCESTRING(rsBlockOLEDCase, "Блок индикации выполнен в сером пластиковом корпусе.");
MRL_RESOURCESTRING(rsBlockOLEDIndicator, "Блок индикации имеет OLED-индикатор.");
MRL_RESOURCESTRING(rsBlockOLEDOutputs, "Блок индикации имеет 2 реле и 2 токовых выхода.");
MRL_RESOURCESTRING(rsBlockDIN18Sentence,
                   "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
                   "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/8).");
MRL_RESOURCESTRING(rsBlockDIN18Outputs,
                   "Блок индикации имеет 2 реле, либо 2 токовых выхода, либо 1 реле и 1 токовый выход, либо не имеет "
                   "выходных устройств.");
MRL_RESOURCESTRING(rsBlockDIN18Name1, "ДАРБЕН-3/3-Ж");
MRL_RESOURCESTRING(rsBlockDIN18Name2, "ДАРБЕН-3/6-Ж");
MRL_RESOURCESTRING(rsBlockDIN18Name3, "ЗУНАР-6/3-Ж");
MRL_RESOURCESTRING(rsBlockDIN18Name4, "КАМУР-9-3-Ж (220 В)");
MRL_RESOURCESTRING(rsBlockDIN18Name5, "КАМУР-9-6-Ж (220 В)");
MRL_RESOURCESTRING(rsBlockDIN18Name6, "СУВАЛ-8/3-Ж-Л (220 В)");
MRL_RESOURCESTRING(rsBlockDIN18Name7, "СУВАЛ-8/6-Ж-Л (220 В)");
MRL_RESOURCESTRING(rsBlockDIN18Name8, "ФАВИР-7/3-Ж (220 В)");
MRL_RESOURCESTRING(rsDuvuvSentence,
                   "представляющий собой стационарный блок индикации с подключаемыми к нему измерительными "
                   "преобразователями, корпус которого соответствует стандарту DIN 43700 (1/4).");
MRL_RESOURCESTRING(rsDuvuvOutputs,
                   "Блок индикации имеет 8 реле, либо 8 токовых выходов, либо 4 реле, либо 4 токовых выхода.");
MRL_RESOURCESTRING(rsDuvuvName1, "ДАРБЕН-3/9-Ж6");
MRL_RESOURCESTRING(rsDuvuvName2, "ЗУНАР-6/6-Ж6");
MRL_RESOURCESTRING(rsDuvuvName3, "СУВАЛ-8/9-Ж6");
MRL_RESOURCESTRING(rsVEDUS931GName, "ВЕДУС-9/31-Г");
MRL_RESOURCESTRING(rsVEDUS931GSentence,
                   "представляющий собой стационарный настольный блок индикации в светлом металлическом корпусе с "
                   "цветным TFT-индикатором.");
MRL_RESOURCESTRING(rsVEDUS931GOutputs,
                   "Блок индикации имеет 16 реле, либо 16 токовых выходов, либо 8 реле и 8 токовых выходов.");
MRL_RESOURCESTRING(rsSensorConnectionOrSettings, "Ошибка подключения датчика или неверные настройки!");
MRL_RESOURCESTRING(rsBlockOLEDName1, "ДАРБЕН-3/3-Ж-З");
MRL_RESOURCESTRING(rsBlockOLEDName2, "ДАРБЕН-3/6-Ж-З");
MRL_RESOURCESTRING(rsBlockOLEDName3, "ЗУНАР-6/3-Ж-З");
MRL_RESOURCESTRING(rsBlock804Name01, "ДАРБЕН-3/3-Р");
MRL_RESOURCESTRING(rsBlock804Name02, "ДАРБЕН-3/6-Р");
MRL_RESOURCESTRING(rsBlock804Name03, "ДАРБЕН-3/9-Р");
MRL_RESOURCESTRING(rsBlock804Name04, "ДАРБЕН-3/2-Р");
MRL_RESOURCESTRING(rsBlock804Name05, "ДАРБЕН-3/31-Р");
MRL_RESOURCESTRING(rsBlock804Name06, "ДАРБЕН-3/3-Г");
MRL_RESOURCESTRING(rsBlock804Name07, "ДАРБЕН-3/6-Г");
MRL_RESOURCESTRING(rsBlock804Name08, "ДАРБЕН-3/9-Г");
MRL_RESOURCESTRING(rsBlock804Name09, "ДАРБЕН-3/2-Г");
MRL_RESOURCESTRING(rsBlock804Name10, "ДАРБЕН-3/31-Г");
MRL_RESOURCESTRING(rsBlock804Name11, "ЗУНАР-6/3-Р");
MRL_RESOURCESTRING(rsBlock804Name12, "ЗУНАР-6/6-Р");
MRL_RESOURCESTRING(rsBlock804Name13, "ЗУНАР-6/9-Р");
MRL_RESOURCESTRING(rsBlock804Name14, "ЗУНАР-6/3-Г");
MRL_RESOURCESTRING(rsBlock804Name15, "ЗУНАР-6/6-Г");
MRL_RESOURCESTRING(rsBlock804Name16, "КАМУР-9 Р-3");
MRL_RESOURCESTRING(rsBlock804Name17, "КАМУР-9 Р-6");
MRL_RESOURCESTRING(rsBlock804Name18, "КАМУР-9 Р-9");
MRL_RESOURCESTRING(rsBlock804Name19, "КАМУР-9 Г-3");
MRL_RESOURCESTRING(rsBlock804Name20, "КАМУР-9 Г-6");
MRL_RESOURCESTRING(rsBlock804Name21, "КАМУР-9 Г-9");
MRL_RESOURCESTRING(rsBlock804Name22, "КАМУР-9 Г-2");
MRL_RESOURCESTRING(rsBlock804Name23, "СУВАЛ-8/3-Р");
MRL_RESOURCESTRING(rsBlock804Name24, "СУВАЛ-8/6-Р");
MRL_RESOURCESTRING(rsBlock804Name25, "СУВАЛ-8/9-Р");
MRL_RESOURCESTRING(rsBlock804Name26, "СУВАЛ-8/3-Г");
MRL_RESOURCESTRING(rsBlock804Name27, "СУВАЛ-8/6-Г");
MRL_RESOURCESTRING(rsBlock804Name28, "СУВАЛ-8/9-Г");
MRL_RESOURCESTRING(rsBlock804Name29, "СУВАЛ-8/2-Г");
MRL_RESOURCESTRING(rsBlock804Name30, "ФАВИР-7/3-Р");
MRL_RESOURCESTRING(rsBlock804Name31, "ФАВИР-7/6-Р");
MRL_RESOURCESTRING(rsBlock804Name32, "ФАВИР-7/9-Р");
MRL_RESOURCESTRING(rsBlock804Name33, "ГУЛМА-5/3-51");
MRL_RESOURCESTRING(rsBlock804Name34, "ГУЛМА-5/6-51");
MRL_RESOURCESTRING(rsBlock804Name35, "ГУЛМА-5/9-51");
MRL_RESOURCESTRING(rsBlock804Name36, "ГУЛМА-5/2-51");
MRL_RESOURCESTRING(rsBlock804Name37, "ГУЛМА-5/31-51");

namespace {

const TEnglishTwins kTwins{
    {&rsBlock804Sentence, "which is a stationary display unit device with connectable (or embedded) measuring transducers."},
    {&rsBlock804CaseK1, "The device is made in a black plastic case."},
    {&rsBlock804CaseK2, "The device is made in a light metal case or in a black plastic case."},
    {&rsBlock804IndicatorL, "The device has LED segment indicator."},
    {&rsBlock804IndicatorT, "The device has color TFT indicator."},
    {&rsBlock804OutputsA, "The device has 4 relays and 2 current outputs, 2 current outputs."},
    {&rsBlock804OutputsB, "The device has 4 relays and 2 current outputs."},
    {&rsBlock804OutputsC, "The device has 16 relays, or 16 current outputs, or 8 relay and 8 current output."},
    {&rsBlock804OutputsD,
     "The device has 16 relays, or 16 current outputs, or 8 relay and 8 current output, or 4 relays and 2 current "
     "outputs."},
    {&rsBlockOLEDSentence,
     "which is a stationary display unit device with connectable measuring transducers, the casing designed for "
     "mounting on a DIN rail."},
    {&rsBlockOLEDCase, "The device is made in a gray plastic case."},
    {&rsBlockOLEDIndicator, "The device has OLED indicator."},
    {&rsBlockOLEDOutputs, "The device has 2 relays and 2 current outputs."},
    {&rsBlockDIN18Sentence,
     "which is a stationary display unit device with connectable measuring transducers, the casing compatible with "
     "the DIN 43700 (1/8) standard."},
    {&rsBlockDIN18Outputs,
     "The device has 2 relays, or 2 current outputs, or 1 relay and 1 current output, or has no output devices at "
     "all."},
    {&rsBlockDIN18Name1, "DARBEN-3/3-Zh"},
    {&rsBlockDIN18Name2, "DARBEN-3/6-Zh"},
    {&rsBlockDIN18Name3, "ZUNAR-6/3-Zh"},
    {&rsBlockDIN18Name4, "KAMUR-9/3-Zh (220 V)"},
    {&rsBlockDIN18Name5, "KAMUR-9/6-Zh (220 V)"},
    {&rsBlockDIN18Name6, "SUVAL-8/3-Zh-L (220 V)"},
    {&rsBlockDIN18Name7, "SUVAL-8/6-Zh-L (220 V)"},
    {&rsBlockDIN18Name8, "FAVIR-7/3-Zh (220 V)"},
    {&rsMeasureIndexOutOfTable, "Measure index outside the table, value skipped: "},
    {&rsDuvuvSentence,
     "which is a stationary display unit device with connectable measuring transducers, the casing compatible with "
     "the DIN 43700 (1/4) standard."},
    {&rsDuvuvOutputs, "The device has 8 relays, or 8 current outputs, or 4 relay and 4 current output."},
    {&rsDuvuvName1, "DARBEN-3/9-Zh6"},
    {&rsDuvuvName2, "ZUNAR-6/6-Zh6"},
    {&rsDuvuvName3, "SUVAL-8/9-Zh6"},
    {&rsVEDUS931GName, "VEDUS-9/31-G"},
    {&rsVEDUS931GSentence, "which is a stationary desktop display unit in a light metal case with a color TFT indicator."},
    {&rsVEDUS931GOutputs, "The device has 16 relays, or 16 current outputs, or 8 relays/opto-isolators and 8 current output."},
    {&rsSensorConnectionOrSettings, "Sensor connection error or incorrect settings!"},
    {&rsBlockOLEDName1, "DARBEN-3/3-Zh-Z"},
    {&rsBlockOLEDName2, "DARBEN-3/6-Zh-Z"},
    {&rsBlockOLEDName3, "ZUNAR-6/3-Zh-Z"},
    {&rsArchiveNeedsUSBOrUDP, "The archive is larger than 64 KB: download the statistic over USB or UDP."},
    {&rsBlock804Name01, "DARBEN-3/3-R"},
    {&rsBlock804Name02, "DARBEN-3/6-R"},
    {&rsBlock804Name03, "DARBEN-3/9-R"},
    {&rsBlock804Name04, "DARBEN-3/2-R"},
    {&rsBlock804Name05, "DARBEN-3/31-R"},
    {&rsBlock804Name06, "DARBEN-3/3-G"},
    {&rsBlock804Name07, "DARBEN-3/6-G"},
    {&rsBlock804Name08, "DARBEN-3/9-G"},
    {&rsBlock804Name09, "DARBEN-3/2-G"},
    {&rsBlock804Name10, "DARBEN-3/31-G"},
    {&rsBlock804Name11, "ZUNAR-6/3-R"},
    {&rsBlock804Name12, "ZUNAR-6/6-R"},
    {&rsBlock804Name13, "ZUNAR-6/9-R"},
    {&rsBlock804Name14, "ZUNAR-6/3-G"},
    {&rsBlock804Name15, "ZUNAR-6/6-G"},
    {&rsBlock804Name16, "KAMUR-9 R-3"},
    {&rsBlock804Name17, "KAMUR-9 R-6"},
    {&rsBlock804Name18, "KAMUR-9 R-9"},
    {&rsBlock804Name19, "KAMUR-9 G-3"},
    {&rsBlock804Name20, "KAMUR-9 G-6"},
    {&rsBlock804Name21, "KAMUR-9 G-9"},
    {&rsBlock804Name22, "KAMUR-9 G-2"},
    {&rsBlock804Name23, "SUVAL-8/3-R"},
    {&rsBlock804Name24, "SUVAL-8/6-R"},
    {&rsBlock804Name25, "SUVAL-8/9-R"},
    {&rsBlock804Name26, "SUVAL-8/3-G"},
    {&rsBlock804Name27, "SUVAL-8/6-G"},
    {&rsBlock804Name28, "SUVAL-8/9-G"},
    {&rsBlock804Name29, "SUVAL-8/2-G"},
    {&rsBlock804Name30, "FAVIR-7/3-R"},
    {&rsBlock804Name31, "FAVIR-7/6-R"},
    {&rsBlock804Name32, "FAVIR-7/9-R"},
    {&rsBlock804Name33, "GULMA-5/3-51"},
    {&rsBlock804Name34, "GULMA-5/6-51"},
    {&rsBlock804Name35, "GULMA-5/9-51"},
    {&rsBlock804Name36, "GULMA-5/2-51"},
    {&rsBlock804Name37, "GULMA-5/31-51"},
};

// ---- Type records and aliases ------------------------------------------------

constexpr TTerminalClassGetter kTerminals804[] = {&TCommunicationTerminalTalvoCOM::StaticClass,
                                                  &TCommunicationTerminalTalvoUSB::StaticClass,
                                                  &TCommunicationTerminalTalvoUDP::StaticClass};
constexpr TTerminalClassGetter kTerminalsOLED[] = {&TCommunicationTerminalTalvoCOM::StaticClass,
                                                   &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDs804[] = {4118, 4119};
constexpr int32_t kPIDsOLED[] = {4112};
constexpr int32_t kMajors804[] = {2, 3};
constexpr int32_t kMajorsOLED[] = {2};

constexpr const TResourceString* kNotesK1LA[] = {&rsBlock804CaseK1, &rsBlock804IndicatorL, &rsBlock804OutputsA};
constexpr const TResourceString* kNotesK1LB[] = {&rsBlock804CaseK1, &rsBlock804IndicatorL, &rsBlock804OutputsB};
constexpr const TResourceString* kNotesK1LC[] = {&rsBlock804CaseK1, &rsBlock804IndicatorL, &rsBlock804OutputsC};
constexpr const TResourceString* kNotesK1TB[] = {&rsBlock804CaseK1, &rsBlock804IndicatorT, &rsBlock804OutputsB};
constexpr const TResourceString* kNotesK1TC[] = {&rsBlock804CaseK1, &rsBlock804IndicatorT, &rsBlock804OutputsC};
constexpr const TResourceString* kNotesK2TD[] = {&rsBlock804CaseK2, &rsBlock804IndicatorT, &rsBlock804OutputsD};
constexpr const TResourceString* kNotesOLED[] = {&rsBlockOLEDCase, &rsBlockOLEDIndicator, &rsBlockOLEDOutputs};

constexpr TModelAliasSpec kAliases804[] = {
    {2, &rsBlock804Name01, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1LA, {}},
    {2, &rsBlock804Name02, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1LB, {}},
    {2, &rsBlock804Name03, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1LB, {}},
    {2, &rsBlock804Name04, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1LC, {}},
    {2, &rsBlock804Name05, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1LC, {}},
    {2, &rsBlock804Name06, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1TB, {}},
    {2, &rsBlock804Name07, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK1TB, {}},
    {2, &rsBlock804Name08, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK2TD, {}},
    {2, &rsBlock804Name09, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK2TD, {}},
    {2, &rsBlock804Name10, &rsDeviceKindThermohygrometerDARBEN3, &rsBlock804Sentence, kNotesK2TD, {}},
    {1, &rsBlock804Name11, &rsDeviceKindHygrometerZUNAR6, &rsBlock804Sentence, kNotesK1LA, {}},
    {1, &rsBlock804Name12, &rsDeviceKindHygrometerZUNAR6, &rsBlock804Sentence, kNotesK1LB, {}},
    {1, &rsBlock804Name13, &rsDeviceKindHygrometerZUNAR6, &rsBlock804Sentence, kNotesK1LC, {}},
    {1, &rsBlock804Name14, &rsDeviceKindHygrometerZUNAR6, &rsBlock804Sentence, kNotesK1TB, {}},
    {1, &rsBlock804Name15, &rsDeviceKindHygrometerZUNAR6, &rsBlock804Sentence, kNotesK1TB, {}},
    {8, &rsBlock804Name16, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1LB, {}},
    {8, &rsBlock804Name17, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1LB, {}},
    {8, &rsBlock804Name18, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1LB, {}},
    {8, &rsBlock804Name19, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1TB, {}},
    {8, &rsBlock804Name20, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1TB, {}},
    {8, &rsBlock804Name21, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1TB, {}},
    {8, &rsBlock804Name22, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlock804Sentence, kNotesK1TC, {}},
    {10, &rsBlock804Name23, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1LA, {}},
    {10, &rsBlock804Name24, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1LB, {}},
    {10, &rsBlock804Name25, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1LB, {}},
    {10, &rsBlock804Name26, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1TB, {}},
    {10, &rsBlock804Name27, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1TB, {}},
    {10, &rsBlock804Name28, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1TB, {}},
    {10, &rsBlock804Name29, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlock804Sentence, kNotesK1TC, {}},
    {11, &rsBlock804Name30, &rsDeviceKindGasAnalyzerFAVIR7, &rsBlock804Sentence, kNotesK1LB, {}},
    {11, &rsBlock804Name31, &rsDeviceKindGasAnalyzerFAVIR7, &rsBlock804Sentence, kNotesK1LB, {}},
    {11, &rsBlock804Name32, &rsDeviceKindGasAnalyzerFAVIR7, &rsBlock804Sentence, kNotesK1LB, {}},
    {13, &rsBlock804Name33, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1LA, {}},
    {13, &rsBlock804Name34, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1LB, {}},
    {13, &rsBlock804Name35, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1LB, {}},
    {13, &rsBlock804Name36, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1LC, {}},
    {13, &rsBlock804Name37, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1LC, {}},
    {13, &rsBlock804Name33, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1TB, {}},
    {13, &rsBlock804Name34, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1TB, {}},
    {13, &rsBlock804Name35, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1TB, {}},
    {13, &rsBlock804Name36, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1TC, {}},
    {13, &rsBlock804Name37, &rsDeviceKindThermoanemometerGULMA5, &rsBlock804Sentence, kNotesK1TC, {}},
};
constexpr TModelAliasSpec kAliasesOLED[] = {
    {2, &rsBlockOLEDName1, &rsDeviceKindThermohygrometerDARBEN3, &rsBlockOLEDSentence, kNotesOLED, {}},
    {2, &rsBlockOLEDName2, &rsDeviceKindThermohygrometerDARBEN3, &rsBlockOLEDSentence, kNotesOLED, {}},
    {1, &rsBlockOLEDName3, &rsDeviceKindHygrometerZUNAR6, &rsBlockOLEDSentence, kNotesOLED, {}},
};

constexpr TTerminalClassGetter kTerminalsDIN18[] = {&TCommunicationTerminalTalvoCOM::StaticClass,
                                                    &TCommunicationTerminalTalvoUSB::StaticClass};
constexpr int32_t kPIDsDIN18[] = {4132};
constexpr int32_t kMajorsDIN18[] = {1, 2};
constexpr const TResourceString* kNotesDIN18[] = {&rsBlock804CaseK1, &rsBlock804IndicatorL, &rsBlockDIN18Outputs};
constexpr TModelAliasSpec kAliasesDIN18[] = {
    {2, &rsBlockDIN18Name1, &rsDeviceKindThermohygrometerDARBEN3, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {2, &rsBlockDIN18Name2, &rsDeviceKindThermohygrometerDARBEN3, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {1, &rsBlockDIN18Name3, &rsDeviceKindHygrometerZUNAR6, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {8, &rsBlockDIN18Name4, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {8, &rsBlockDIN18Name5, &rsDeviceKindGasAnalyzerKAMUR9, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {10, &rsBlockDIN18Name6, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {10, &rsBlockDIN18Name7, &rsDeviceKindGasAnalyzerSUVAL8, &rsBlockDIN18Sentence, kNotesDIN18, {}},
    {11, &rsBlockDIN18Name8, &rsDeviceKindGasAnalyzerFAVIR7, &rsBlockDIN18Sentence, kNotesDIN18, {}},
};

constexpr int32_t kPIDsDuvuv[] = {1};
constexpr int32_t kMajorsDuvuv[] = {1};
constexpr const TResourceString* kNotesDuvuv[] = {&rsBlock804CaseK1, &rsBlock804IndicatorL, &rsDuvuvOutputs};
constexpr TModelAliasSpec kAliasesDuvuv[] = {
    {2, &rsDuvuvName1, &rsDeviceKindThermohygrometerDARBEN3, &rsDuvuvSentence, kNotesDuvuv, {}},
    {1, &rsDuvuvName2, &rsDeviceKindHygrometerZUNAR6, &rsDuvuvSentence, kNotesDuvuv, {}},
    {10, &rsDuvuvName3, &rsDeviceKindGasAnalyzerSUVAL8, &rsDuvuvSentence, kNotesDuvuv, {}},
};

constexpr int32_t kPIDsVEDUS931G[] = {4129};
constexpr int32_t kMajorsVEDUS931G[] = {1};
constexpr const TResourceString* kNotesVEDUS931G[] = {&rsVEDUS931GOutputs};
constexpr TModelAliasSpec kAliasesVEDUS931G[] = {
    {6, &rsVEDUS931GName, &rsDeviceKindThermometerControllerVEDUS9, &rsVEDUS931GSentence, kNotesVEDUS931G, {}},
};

// ---- The line's memory map, status words and download --------------------------

constexpr TRudor2014Line kLine804{16156, 16132, 0, 1124, 1380, 0, 2304, 256, 6400, 16, 6, "DeviceRudor2014", true};
// The 2009 block: 96 attributes of 2 bytes at I:3040, 32 displays of 15 bytes
// at I:2560; value status bits 3 to 5 are no faults.
constexpr TRudor2014Line kLineDuvuv{8180, 8156, 0, 612, 708, 0, 3040, 96, 2560, 32, 2, "DeviceDuvuv2009", true, 0xC7};
// The VEDUS-9/31-G keeps the Block804's map; every value status bit is a fault.
constexpr TRudor2014Line kLineVEDUS931G{16156, 16132, 0, 1124, 1380, 0, 2304, 256, 6400, 16, 1,
                                       "DeviceBlockVEDUS931G", true, 0xFF, &rsSensorConnectionOrSettings};
constexpr TRudor2014Line kLineDIN18{2116, 2100, 0, 144, 176, 0, 2848, 32, 3360, 2, 4, "DeviceRudor2014", false};

constexpr TStatusRule kStatus804[] = {
    DeviceErrorBit(0, rsLSEGeneratorFailure), DeviceErrorBit(2, rsConfigurationMissing),
    DeviceErrorBit(3, rsFlashMemoryFailure),  DeviceErrorBit(5, rsSDCardFailure),
    DeviceErrorBit(6, rsSDCardMissing),       WarningBit(1, rsClockOutOfSync),
    WarningBit(7, rsTFTIndicatorFailure),
};
constexpr TStatusRule kStatusOLED[] = {
    DeviceErrorBit(0, rsLSEGeneratorFailure),
    DeviceErrorBit(2, rsConfigurationMissing),
    DeviceErrorBit(3, rsFlashMemoryFailure),
    WarningBit(1, rsClockOutOfSync),
};

// The size cell holds the bytes written; an overflowed archive is read whole.
// Serial requests carry 16-bit addresses and the line has no page cell, so
// more than 64 KiB is refused there.
constexpr TDownloadSpec LineDownload(uint32_t aFullSize) {
  TDownloadSpec d;
  d.Status = {'I', 16156, 4};
  d.OverflowBit = 24;
  d.Pointer = {'I', 16128, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Constant;
  d.FullSizeConstant = aFullSize;
  d.ArchiveArea = 'F';
  d.BlockCOM = d.BlockUSB = d.BlockBLE = d.BlockOther = 128;
  d.PageKind = TDownloadSpec::TPage::None;
  d.RefuseSerialAbove64K = true;
  d.HardCap = aFullSize;
  return d;
}

constexpr TStatusRule kStatusDIN18[] = {
    DeviceErrorBit(1, rsConfigurationMissing),
    DeviceErrorBit(2, rsFlashMemoryFailure),
    DeviceErrorBit(10, rsLSEGeneratorFailure),
    WarningBit(0, rsClockOutOfSync),
};

// The size cell R:180 is checked against the whole memory R:188; an
// overflowed archive is read whole.
constexpr TDownloadSpec DIN18Download() {
  TDownloadSpec d = LineDownload(0);
  d.Status = {'I', 2116, 4};
  d.Pointer = {'R', 180, 4};
  d.FullSizeKind = TDownloadSpec::TFullSize::Cell;
  d.FullSizeCell = {'R', 188, 4};
  d.HardCap = 16u << 20;
  return d;
}

constexpr TStatusRule kStatusDuvuv[] = {
    DeviceErrorBit(1, rsConfigurationMissing), DeviceErrorBit(2, rsFlashMemoryFailure),
    DeviceErrorBit(5, rsLSEGeneratorFailure),  WarningBit(0, rsClockOutOfSync),
    WarningBit(3, rsStatisticsMemoryFailure),
};

// 256 KiB behind the 64 KiB page number register I:8164; the size cell is
// checked against the whole memory.
constexpr TDownloadSpec DuvuvDownload() {
  TDownloadSpec d = LineDownload(0x40000u);
  d.Status = {'I', 8180, 4};
  d.Pointer = {'I', 8136, 4};
  d.PageKind = TDownloadSpec::TPage::PageNumber;
  d.PageCell = {'I', 8164, 2};
  d.RefuseSerialAbove64K = false;
  return d;
}

constexpr TStatusRule kStatusVEDUS931G[] = {
    DeviceErrorBit(7, rsADCFailure),    DeviceErrorBit(1, rsConfigurationMissing),
    DeviceErrorBit(2, rsFlashMemoryFailure), DeviceErrorBit(4, rsSDCardFailure),
    DeviceErrorBit(5, rsSDCardMissing), WarningBit(0, rsClockOutOfSync),
    WarningBit(6, rsTFTIndicatorFailure),
};

// Status byte bits of a value (bit 3 is not a fault).
constexpr const TResourceString* kValueStatusTexts[8] = {
    &rsTransducerConnectionError, &rsBelowLowLimit,   &rsAboveHighLimit,   nullptr,
    &rsInternalError,             &rsInvalidTransducerType, &rsCalculationError, &rsCalculationError,
};
constexpr uint8_t kValueStatusMask = 0xF7;

constexpr TArchiveDSpec kArchive804{1536, 1380, true, 1124, kValueStatusMask, kValueStatusTexts};

const TResourceString* ValueStatusText(uint8_t aStatus, const TRudor2014Line& aLine) {
  const uint8_t s = aStatus & aLine.ValueStatusMask;
  for (int bit = 0; bit < 8; ++bit)
    if ((s >> bit) & 1u) return bit == 3 ? aLine.Bit3Text : kValueStatusTexts[bit];
  return nullptr;
}

const TResourceString* const kOwnTexts[] = {&rsArchiveNeedsUSBOrUDP, &rsMeasureIndexOutOfTable,
                                           &rsSensorConnectionOrSettings};

}  // namespace

const TModelSpec kBlock804Spec{
    .ClassName = "TDeviceBlock804",
    .Type = {"{2F3CB346-E40F-4324-8302-2098649F7AF5}", kTerminals804, kPIDs804, kMajors804},
    .Aliases = kAliases804,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Poll = {{'R', 1384, 4}, {}, kStatus804},
    .Download = LineDownload(0x40000000u),
    .Archive = {.Engine = TArchiveSpec::TEngine::D, .D = &kArchive804},
};

const TModelSpec kBlockOLEDSpec{
    .ClassName = "TDeviceBlockOLED",
    .Type = {"{62CA51BF-11A8-45AD-B494-C05DF2ACC69D}", kTerminalsOLED, kPIDsOLED, kMajorsOLED},
    .Aliases = kAliasesOLED,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Poll = {{'R', 1384, 4}, {}, kStatusOLED},
    .Download = LineDownload(0x10000u),
    .Archive = {TArchiveSpec::TEngine::None},
};

const TModelSpec kBlockDIN18Spec{
    .ClassName = "TDeviceBlockDIN18",
    .Type = {"{0057C715-5814-4DC0-BE76-84B922DBF2C2}", kTerminalsDIN18, kPIDsDIN18, kMajorsDIN18},
    .Aliases = kAliasesDIN18,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Poll = {{'R', 192, 4}, {}, kStatusDIN18},
    .Download = DIN18Download(),
    .Archive = {TArchiveSpec::TEngine::None},
};

const TModelSpec kDuvuv2009Spec{
    .ClassName = "TDeviceDuvuv2009",
    .Type = {"{5395CB40-A09E-456A-B3F7-D72F316BDB6D}", kTerminalsDIN18, kPIDsDuvuv, kMajorsDuvuv},
    .Aliases = kAliasesDuvuv,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Poll = {{'R', 716, 4}, {}, kStatusDuvuv},
    .Download = DuvuvDownload(),
    .Archive = {TArchiveSpec::TEngine::None},
};

const TModelSpec kBlockVEDUS931GSpec{
    .ClassName = "TDeviceBlockVEDUS931G",
    .Type = {"{83CE4B30-1DBA-40F3-B4B2-952B9C7E2A0E}", kTerminals804, kPIDsVEDUS931G, kMajorsVEDUS931G},
    .Aliases = kAliasesVEDUS931G,
    .OwnTexts = kOwnTexts,
    .BuildOnInitialize = true,
    .Poll = {{'R', 1384, 4}, {}, kStatusVEDUS931G},
    .Download = LineDownload(0x40000000u),
    .Archive = {TArchiveSpec::TEngine::None},
};

const TRudor2014Line& TDeviceBlock804OLED::Line() const { return kLine804; }
const TRudor2014Line& TDeviceBlockVEDUS931G::Line() const { return kLineVEDUS931G; }
const TRudor2014Line& TDeviceDuvuv2009::Line() const { return kLineDuvuv; }
const TRudor2014Line& TDeviceBlockDIN18::Line() const { return kLineDIN18; }

// ---- The base ------------------------------------------------------------------

void TDeviceRudor2014::SaveDevice(TMemIniFile& aMemIniFile) const {
  TModelDevice::SaveDevice(aMemIniFile);
  aMemIniFile.WriteInteger(Line().IniSection, "MaxAddress", FMaxAddress);
}

void TDeviceRudor2014::LoadDevice(const TMemIniFile& aMemIniFile) {
  TModelDevice::LoadDevice(aMemIniFile);
  FMaxAddress = aMemIniFile.ReadInteger(Line().IniSection, "MaxAddress", FMaxAddress);
}

void TDeviceRudor2014::Assign(const TDevice& aDevice) {
  TModelDevice::Assign(aDevice);
  if (const auto* source = dynamic_cast<const TDeviceRudor2014*>(&aDevice)) FMaxAddress = source->FMaxAddress;
}

void TDeviceRudor2014::BuildChannels(std::span<const uint8_t> aAttributes, std::span<const uint8_t> aDisplays) {
  const TRudor2014Line& line = Line();
  const uint32_t limit = std::min<uint32_t>(line.DisplayParameterLimit, kDisplayParameterCount);
  for (uint32_t d = 0; d < line.DisplayConfigCount; ++d) {
    const std::optional<TDisplayConfig> display = DisplayConfigAt(aDisplays, d);
    if (!display) break;
    if (display->DisplayParameters[0] == kNoMeasure) continue;
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(rsChannel) + " " + std::to_string(d + 1));
    struct TAppend {
      TDevice* Device;
      std::unique_ptr<TChannel>& Channel;
      ~TAppend() { Device->Channels().push_back(std::move(Channel)); }
    } append{this, channel};
    for (uint32_t k = 0; k < limit; ++k) {
      const uint8_t index = display->DisplayParameters[k];
      if (index == kNoMeasure) continue;
      // An index beyond the attribute table names no value the block has.
      if (index >= line.MeasureAttributeCount) {
        MeasureIndexOutOfTable(index);
        continue;
      }
      const std::optional<TMeasureAttribute> attribute = MeasureAttributeAt(aAttributes, index);
      if (!attribute) continue;
      AddValue(*channel, index, attribute->ParameterType, attribute->UnitType, attribute->Decimal(),
               display->Recorded(k));
    }
  }
}

void TDeviceRudor2014::AddValue(TChannel& aChannel, unsigned aIndex, unsigned aQuantity, unsigned aUnit, int aDecimal,
                                bool aRecorded) {
  auto p = std::make_unique<TTalvoDoubleParameter>(&aChannel);
  p->SetName(ParameterTypeName(aQuantity));
  p->SetSymbol(ParameterTypeSymbol(aQuantity));
  p->SetUnits(UnitTypeName(aUnit));
  p->SetDecimal(aDecimal);
  const int32_t address = 4 * static_cast<int32_t>(aIndex);
  p->InitializeParameter('R', address, 4, aRecorded);
  aChannel.Parameters().push_back(std::move(p));
  FMaxAddress = std::max(FMaxAddress, address);
}

void TDeviceRudor2014::MeasureIndexOutOfTable(unsigned aIndex) const {
  if (TJournal* journal = Journal)
    journal->JournalDeviceStartPollWarning(*this, LoadResString(rsMeasureIndexOutOfTable) + std::to_string(aIndex));
}

bool TDeviceRudor2014::InitializeDevice() {
  const TRudor2014Line& line = Line();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> attributes(static_cast<std::size_t>(line.MeasureAttributeCount) * kMeasureAttributeSize);
  if (!terminal.Read('I', line.MeasureAttributesAddress, attributes.data(), static_cast<uint32_t>(attributes.size())))
    return false;
  std::vector<uint8_t> displays(static_cast<std::size_t>(line.DisplayConfigCount) * kDisplayConfigSize);
  if (!terminal.Read('I', line.DisplayConfigsAddress, displays.data(), static_cast<uint32_t>(displays.size())))
    return false;
  // A retry after a failed save starts from no channels again.
  Channels().clear();
  BuildChannels(attributes, displays);
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceRudor2014::ReadDevice() {
  const TRudor2014Line& line = Line();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4] = {};
  if (line.OverflowWarning && !terminal.Read('I', line.StatisticControlAddress, control, 4)) return false;
  std::vector<uint8_t> status;
  if (!ReadStatus(status)) return false;
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  if (line.OverflowWarning && GetBit(control, 24)) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));

  if (!TTalvoDevice::ReadDevice()) return false;
  return ReadValueBlocks();
}

bool TDeviceRudor2014::ReadValueBlocks() {
  const TRudor2014Line& line = Line();
  return ReadValuesWithStatus(*this, CommunicationTerminalTalvo(), FMaxAddress, line.ValuesAddress,
                              line.ValueStatusAddress,
                              [&line](uint8_t aStatus) { return ValueStatusText(aStatus, line); });
}

bool TDeviceRudor2014::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                         const TTalvoProgressCallback& aProgress) {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  aData.clear();
  {
    std::lock_guard<std::mutex> guard(FArchiveMutex);
    FArchive.reset();
  }
  const TTerminalKind kind = TerminalKindOf(terminal);
  // The status and size reads both end at 0; the block's progress says it once.
  TTalvoProgressCallback progress;
  if (aProgress) {
    progress = [&aProgress, last = -1](int aPercent) mutable {
      if (aPercent == last) return;
      last = aPercent;
      aProgress(aPercent);
    };
  }
  if (!StreamsArchive()) {
    TByteArraySink sink(aData);
    FLastDownloadResult = DownloadArchive(terminal, Spec().Download, kind, aTreatAsOverflowed, sink, progress);
  } else {
    // The archive goes to a temporary file; the bytes handed on are its first
    // record, so an empty archive still reads as no data.
    auto file = std::make_unique<TArchiveTempFile>();
    FLastDownloadResult = DownloadArchive(terminal, Spec().Download, kind, aTreatAsOverflowed, *file, progress);
    if (FLastDownloadResult == TDownloadResult::Ok) {
      const uint64_t head = std::min<uint64_t>(file->Size(), 1536);
      aData.resize(static_cast<std::size_t>(head));
      if (!file->ReadAt(0, aData)) {
        aData.clear();
        FLastDownloadResult = TDownloadResult::SinkFailed;
      } else {
        std::lock_guard<std::mutex> guard(FArchiveMutex);
        FArchive = std::move(file);
      }
    }
  }
  if (FLastDownloadResult == TDownloadResult::SerialTooLarge)
    throw std::runtime_error(LoadResString(rsStatisticDownloadError) + " " + LoadResString(rsArchiveNeedsUSBOrUDP));
  return FLastDownloadResult == TDownloadResult::Ok;
}

bool TDeviceRudor2014::ParseStatistic(const TTalvoBytes& aData, const TTalvoProgressCallback& aProgress) {
  std::unique_ptr<TArchiveTempFile> file;
  {
    std::lock_guard<std::mutex> guard(FArchiveMutex);
    file = std::move(FArchive);
  }
  if (file != nullptr && std::min<uint64_t>(file->Size(), 1536) == aData.size())
    return ParseArchiveSource(*file, aProgress);
  return ParseArchiveSource(TByteArraySource(aData), aProgress);
}

bool TDeviceRudor2014::ReadStatisticPeriod(int32_t& aPeriod) {
  aPeriod = 0;
  uint32_t seconds = 0;
  if (!ReadCell(CommunicationTerminalTalvo(), {'I', static_cast<int32_t>(Line().StatisticPeriodAddress), 4}, seconds))
    return false;
  aPeriod = static_cast<int32_t>(
      std::min<int64_t>(static_cast<int64_t>(seconds) * 1000, std::numeric_limits<int32_t>::max()));
  return true;
}

bool TDeviceRudor2014::WriteStatisticPeriod(int32_t aPeriod) {
  const int64_t seconds = std::max<int64_t>(0, RoundHalfEven(aPeriod / 1000.0));
  return WriteCell(CommunicationTerminalTalvo(), {'I', static_cast<int32_t>(Line().StatisticPeriodAddress), 4},
                   static_cast<uint32_t>(seconds));
}

bool TDeviceRudor2014::SynchronizeClock() {
  const TClockSpec clock{TClockSpec::TForm::Unix2000, {'R', static_cast<int32_t>(Line().ClockAddress), 4}};
  return WriteClock(CommunicationTerminalTalvo(), clock, NowUnixMs());
}

bool TDeviceRudor2014::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4];
  if (!terminal.Read('I', Line().StatisticControlAddress, control, 4)) return false;
  SetBit(control, 26, true);
  return terminal.Write('I', Line().StatisticControlAddress, control, 4);
}

// ---- The two models' archives ----------------------------------------------------

bool TDeviceBlock804::ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) {
  return ParseArchiveD(*this, kArchive804, aSource, aProgress);
}

bool TDeviceBlockOLED::ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) {
  const std::vector<TMeasuredParameter*> measured = MeasuredParameters();
  const uint64_t size = 4 + 4 * static_cast<uint64_t>(measured.size());
  const uint64_t length = aSource.Size();
  TRowWriter row(*this);
  TArchiveClock clock;
  TArchiveRecordReader reader(aSource, size);
  for (uint64_t position = 0; position + size <= length; position += size) {
    const uint8_t* record = reader.At(position);
    if (record == nullptr) return false;
    row.Clear();
    for (std::size_t j = 0; j < measured.size(); ++j)
      if (auto* p = dynamic_cast<TTalvoDoubleParameter*>(measured[j]))
        row.Value(p, static_cast<double>(LoadF32(record + 4 + 4 * j)));
    row.Write(clock.RowTime(static_cast<int64_t>(LoadU32(record)) + kEpoch2000Seconds));
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position) * 100.0 / length)));
  }
  return true;
}

bool TDeviceBlockDIN18::ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) {
  return ParseRecordedValues(*this, aSource, TRecordTime::Seconds2000, 4, aProgress);
}

// ---- The 2009 block ---------------------------------------------------------------

bool TDeviceDuvuv2009::InitializeDevice() {
  const TRudor2014Line& line = Line();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> attributes(line.MeasureAttributeCount * kMeasureAttribute2009Size);
  if (!terminal.Read('I', line.MeasureAttributesAddress, attributes.data(), static_cast<uint32_t>(attributes.size())))
    return false;
  std::vector<uint8_t> displays(line.DisplayConfigCount * kDisplayConfig2009Size);
  if (!terminal.Read('I', line.DisplayConfigsAddress, displays.data(), static_cast<uint32_t>(displays.size())))
    return false;
  uint8_t bitmap[16];
  if (!terminal.Read('I', 8140, bitmap, sizeof bitmap)) return false;
  Channels().clear();
  for (uint32_t d = 0; d < line.DisplayConfigCount; ++d) {
    const std::optional<TDisplayConfig2009> display = DisplayConfig2009At(displays, d);
    if (!display) break;
    if (!display->InUse()) continue;
    auto channel = std::make_unique<TChannel>(this);
    channel->SetName(LoadResString(rsChannel) + " " + std::to_string(d + 1));
    struct TAppend {
      TDevice* Device;
      std::unique_ptr<TChannel>& Channel;
      ~TAppend() { Device->Channels().push_back(std::move(Channel)); }
    } append{this, channel};
    for (uint8_t index : display->ParameterNumbers) {
      if (index == kNoMeasure) continue;
      if (index >= line.MeasureAttributeCount) {
        MeasureIndexOutOfTable(index);
        continue;
      }
      const std::optional<TMeasureAttribute2009> a = MeasureAttribute2009At(attributes, index);
      if (!a) continue;
      AddValue(*channel, index, a->Quantity(), a->Unit(), a->Decimal(), GetBit(bitmap, index));
    }
  }
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceDuvuv2009::ReadDevice() {
  if (!TTalvoDevice::ReadDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4];
  if (!terminal.Read('I', Line().StatisticControlAddress, control, 4)) return false;
  std::vector<uint8_t> status;
  if (!ReadStatus(status)) return false;
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  if (GetBit(control, 24)) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));
  return ReadValueBlocks();
}

bool TDeviceDuvuv2009::SynchronizeClock() {
  const TClockSpec clock{TClockSpec::TForm::SixBytes, {'R', static_cast<int32_t>(Line().ClockAddress), 6}};
  return WriteClock(CommunicationTerminalTalvo(), clock, NowUnixMs());
}

bool TDeviceDuvuv2009::ClearStatistic() {
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4];
  if (!terminal.Read('I', 8180, control, 4)) return false;
  SetBit(control, 16, true);
  SetBit(control, 26, true);
  if (!terminal.Write('I', 8180, control, 4)) return false;
  uint8_t complement[4];
  for (int i = 0; i < 4; ++i) complement[i] = static_cast<uint8_t>(~control[i]);
  return terminal.Write('I', 8184, complement, 4);
}

bool TDeviceDuvuv2009::ParseArchiveSource(const IArchiveSource& aSource, const TTalvoProgressCallback& aProgress) {
  return ParseRecordedValues(*this, aSource, TRecordTime::SixBytes, 8, aProgress);
}

// ---- The VEDUS-9/31-G ---------------------------------------------------------------

void TDeviceBlockVEDUS931G::SaveDevice(TMemIniFile& aMemIniFile) const {
  TDeviceRudor2014::SaveDevice(aMemIniFile);
  std::string displays;
  for (int d : FChannelDisplays) displays += (displays.empty() ? "" : ",") + std::to_string(d);
  aMemIniFile.WriteString(Line().IniSection, "ChannelDisplays", displays);
}

void TDeviceBlockVEDUS931G::LoadDevice(const TMemIniFile& aMemIniFile) {
  TDeviceRudor2014::LoadDevice(aMemIniFile);
  FChannelDisplays.clear();
  const std::string text = aMemIniFile.ReadString(Line().IniSection, "ChannelDisplays", "");
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(',', start);
    if (end == std::string::npos) end = text.size();
    int d = -1;
    try {
      d = std::stoi(text.substr(start, end - start));
    } catch (...) {
    }
    FChannelDisplays.push_back(d);
    start = end + 1;
  }
}

void TDeviceBlockVEDUS931G::Assign(const TDevice& aDevice) {
  TDeviceRudor2014::Assign(aDevice);
  if (const auto* source = dynamic_cast<const TDeviceBlockVEDUS931G*>(&aDevice))
    FChannelDisplays = source->FChannelDisplays;
}

TChannel* TDeviceBlockVEDUS931G::ChannelOfDisplay(int aDisplay) {
  // A file without the list (or with a damaged one): each channel stands for
  // the display at its position.
  if (FChannelDisplays.size() != Channels().size()) {
    FChannelDisplays.clear();
    for (std::size_t k = 0; k < Channels().size(); ++k) FChannelDisplays.push_back(static_cast<int>(k));
  }
  for (std::size_t k = 0; k < FChannelDisplays.size(); ++k)
    if (FChannelDisplays[k] == aDisplay) return Channels()[k].get();
  return nullptr;
}

bool TDeviceBlockVEDUS931G::InitializeDevice() {
  const TRudor2014Line& line = Line();
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  std::vector<uint8_t> attributes(static_cast<std::size_t>(line.MeasureAttributeCount) * kMeasureAttributeSize);
  if (!terminal.Read('I', line.MeasureAttributesAddress, attributes.data(), static_cast<uint32_t>(attributes.size())))
    return false;
  std::vector<uint8_t> displays(static_cast<std::size_t>(line.DisplayConfigCount) * kDisplayConfigSize);
  if (!terminal.Read('I', line.DisplayConfigsAddress, displays.data(), static_cast<uint32_t>(displays.size())))
    return false;
  ChannelOfDisplay(-1);  // the list matches the channels from here on
  std::vector<const TParameter*> claimed;
  auto unclaimed = [&](const std::unique_ptr<TParameter>& q, int32_t aAddress) {
    auto* t = dynamic_cast<TTalvoDoubleParameter*>(q.get());
    return t != nullptr && t->Address() == aAddress &&
           std::find(claimed.begin(), claimed.end(), t) == claimed.end();
  };
  for (uint32_t d = 0; d < line.DisplayConfigCount; ++d) {
    const std::optional<TDisplayConfig> display = DisplayConfigAt(displays, d);
    if (!display) break;
    const uint8_t index = display->DisplayParameters[0];
    if (index == kNoMeasure) continue;
    const std::optional<TMeasureAttribute> attribute = MeasureAttributeAt(attributes, index);
    if (!attribute) continue;
    const int32_t address = 4 * static_cast<int32_t>(index);

    TChannel* channel = ChannelOfDisplay(static_cast<int>(d));
    if (channel == nullptr) {
      auto created = std::make_unique<TChannel>(this);
      created->SetName(LoadResString(rsChannel) + " " + std::to_string(d + 1));
      channel = created.get();
      Channels().push_back(std::move(created));
      FChannelDisplays.push_back(static_cast<int>(d));
    }
    // This display's parameter: the one its channel holds, else one bound to
    // the value elsewhere and not yet taken by another display (moved here),
    // else a new one.
    TTalvoDoubleParameter* p = nullptr;
    for (auto& q : channel->Parameters())
      if (unclaimed(q, address)) {
        p = static_cast<TTalvoDoubleParameter*>(q.get());
        break;
      }
    for (std::size_t k = 0; p == nullptr && k < Channels().size(); ++k) {
      TChannel& other = *Channels()[k];
      if (&other == channel) continue;
      auto& list = other.Parameters();
      for (auto it = list.begin(); it != list.end(); ++it)
        if (unclaimed(*it, address)) {
          std::unique_ptr<TParameter> moved = std::move(*it);
          list.erase(it);
          moved->SetOwner(channel);
          p = static_cast<TTalvoDoubleParameter*>(moved.get());
          channel->Parameters().push_back(std::move(moved));
          break;
        }
    }
    if (p == nullptr) {
      auto created = std::make_unique<TTalvoDoubleParameter>(channel);
      p = created.get();
      channel->Parameters().push_back(std::move(created));
    }
    claimed.push_back(p);
    p->SetActive(display->TypeConfig.Active());
    p->SetName(ParameterTypeName(attribute->ParameterType));
    p->SetSymbol(ParameterTypeSymbol(attribute->ParameterType));
    p->SetUnits(UnitTypeName(attribute->UnitType));
    p->SetDecimal(attribute->Decimal());
    p->InitializeParameter('R', address, 4, display->Recorded(0));
    FMaxAddress = std::max(FMaxAddress, address);
  }
  return TTalvoDevice::InitializeDevice();
}

bool TDeviceBlockVEDUS931G::ReadDevice() {
  const bool initialized = Initialized();
  if (!TTalvoDevice::ReadDevice()) return false;
  if (initialized && PollCounter() == 1 && !InitializeDevice()) return false;
  ICommunicationTerminalTalvo& terminal = CommunicationTerminalTalvo();
  uint8_t control[4];
  if (!terminal.Read('I', Line().StatisticControlAddress, control, 4)) return false;
  std::vector<uint8_t> status;
  if (!ReadStatus(status)) return false;
  if (!ApplyStatusRules(*this, Spec().Poll.Rules, status)) return false;
  if (GetBit(control, 24)) AppendWarningString(LoadResString(rsStatisticsMemoryOverflowed));
  return ReadValueBlocks();
}

void TDeviceBlockVEDUS931G::SnapshotBindings() {
  std::vector<TBinding> bindings;
  {
    std::lock_guard<TMonitor> device(Monitor());
    for (TMeasuredParameter* m : MeasuredParameters())
      if (auto* p = dynamic_cast<TTalvoDoubleParameter*>(m)) bindings.push_back({p, p->Address()});
  }
  std::lock_guard<std::mutex> guard(FBindingsMutex);
  FBindings = std::move(bindings);
}

bool TDeviceBlockVEDUS931G::DownloadStatistic(TTalvoBytes& aData, bool aTreatAsOverflowed,
                                              const TTalvoProgressCallback& aProgress) {
  SnapshotBindings();
  return TDeviceRudor2014::DownloadStatistic(aData, aTreatAsOverflowed, aProgress);
}

bool TDeviceBlockVEDUS931G::ParseArchiveSource(const IArchiveSource& aSource,
                                               const TTalvoProgressCallback& aProgress) {
  std::vector<TBinding> bindings;
  {
    std::lock_guard<std::mutex> guard(FBindingsMutex);
    bindings = FBindings;
  }
  constexpr uint64_t kRecord = 1536;
  const TRudor2014Line& line = Line();
  const uint64_t length = aSource.Size();
  TRowWriter row(*this);
  TArchiveClock clock;
  TArchiveRecordReader reader(aSource, kRecord);
  uint64_t valuesFrom = 1024, valuesTo = 0;  // the value bytes the bindings read
  for (const TBinding& b : bindings)
    if (b.Address >= 0 && b.Address % 4 == 0 && b.Address + 4 <= 1024) {
      valuesFrom = std::min<uint64_t>(valuesFrom, static_cast<uint64_t>(b.Address));
      valuesTo = std::max<uint64_t>(valuesTo, static_cast<uint64_t>(b.Address) + 4);
    }
  for (uint64_t r = 0; (r + 1) * kRecord <= length; ++r) {
    const uint8_t* record = reader.At(r * kRecord);
    if (record == nullptr) return false;
    reader.Prefetch((r + 1) * kRecord, valuesFrom, valuesTo);
    reader.Prefetch((r + 1) * kRecord, line.ValueStatusAddress + valuesFrom / 4, line.ValueStatusAddress + valuesTo / 4);
    reader.Prefetch((r + 1) * kRecord, line.ClockAddress, line.ClockAddress + 4);
    row.Clear();
    for (const TBinding& b : bindings) {
      if (b.Address < 0 || b.Address % 4 != 0 || b.Address + 4 > 1024) continue;
      const uint8_t status = record[line.ValueStatusAddress + static_cast<std::size_t>(b.Address / 4)];
      if (const TResourceString* text = ValueStatusText(status, line))
        row.Fault(b.Parameter, *text);
      else
        row.Value(b.Parameter, static_cast<double>(LoadF32(record + b.Address)));
    }
    row.Write(clock.RowTime(static_cast<int64_t>(LoadU32(record + line.ClockAddress)) + kEpoch2000Seconds));
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(r * kRecord) * 100.0 / length)));
  }
  return true;
}

bool ParseRecordedValues(TDevice& aDevice, const IArchiveSource& aSource, TRecordTime aTime, uint32_t aHeaderSize,
                         const TTalvoProgressCallback& aProgress) {
  std::vector<TTalvoDoubleParameter*> parameters;
  uint64_t recorded = 0;
  for (TMeasuredParameter* m : aDevice.MeasuredParameters())
    if (auto* p = dynamic_cast<TTalvoDoubleParameter*>(m)) {
      parameters.push_back(p);
      if (p->StatisticAvailable()) ++recorded;
    }
  const uint64_t size = aHeaderSize + 4 * recorded;
  const uint64_t length = aSource.Size();
  TRowWriter row(aDevice);
  TArchiveClock clock;
  TArchiveRecordReader reader(aSource, size);
  for (uint64_t position = 0; size > 0 && position + size <= length; position += size) {
    const uint8_t* record = reader.At(position);
    if (record == nullptr) return false;
    std::optional<int64_t> wall;
    if (aTime == TRecordTime::Seconds2000)
      wall = static_cast<int64_t>(LoadU32(record)) + kEpoch2000Seconds;
    else
      wall = SixBytesToWallSeconds(std::span<const uint8_t>(record, 6));
    if (wall) {
      row.Clear();
      std::size_t j = 0;
      for (TTalvoDoubleParameter* p : parameters) {
        if (!p->StatisticAvailable()) {
          row.Fault(p, rsParameterNotInStatistics);
          continue;
        }
        const float value = LoadF32(record + aHeaderSize + 4 * j++);
        if (std::isnan(value))
          row.Fault(p, rsUnknownError);
        else
          row.Value(p, static_cast<double>(value));
      }
      row.Write(clock.RowTime(*wall));
    }
    if (aProgress) aProgress(static_cast<int>(RoundHalfEven(static_cast<double>(position) * 100.0 / length)));
  }
  return true;
}

}  // namespace mrl
