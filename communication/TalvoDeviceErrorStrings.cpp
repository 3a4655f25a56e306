/*
 * Supplies the English texts for the errors a device or its data can report, from sensor and
 * memory faults to missing measurements. The table is local to the file and no function here reads
 * it: its effect comes from being constructed at program start, so it has to stay although it
 * looks unreferenced. With a static library, an outside reference to the empty function is what
 * makes the linker take this object in at all.
 */
#include "communication/TalvoDeviceErrorStrings.h"

namespace mrl {

namespace {

// The key is the address of the string object, not its name or text, so a wording can change
// without touching the code that uses it. None of these texts has a placeholder.
const TEnglishTwins kTwins{
    {&rsUnknownError, "Unknown error!"},
    {&rsInternalError, "Internal error!"},
    {&rsValueOutOfRange, "Measured value is out of range!"},
    {&rsUnknownParameter, "Unknown parameter!"},
    {&rsSensorFailure, "Sensor failure!"},
    {&rsTransducerConnectionError, "Transducer connection error!"},
    {&rsInvalidTransducerType, "Invalid transducer type!"},
    {&rsCalculationError, "Calculation error!"},
    {&rsBelowLowLimit, "Measured value is below low limit!"},
    {&rsAboveHighLimit, "Measured value is above high limit!"},
    {&rsStatisticsMemoryOverflowed, "Device statistics memory overflowed!"},
    {&rsClockOutOfSync, "The internal clock is out of sync!"},
    {&rsROMFailure, "ROM failure!"},
    {&rsFlashMemoryFailure, "Flash memory failure!"},
    {&rsStatisticsMemoryFailure, "Statistics memory failure!"},
    {&rsConfigurationMissing, "Configuration is missing!"},
    {&rsCalibrationMissing, "Calibration is missing!"},
    {&rsConfigurationMemoryFailure, "Configuration memory failure!"},
    {&rsLSEGeneratorFailure, "LSE-generator failure!"},
    {&rsADCFailure, "ADC failure!"},
    {&rsBatteryLow, "Battery low!"},
    {&rsBatteryCritical, "Battery critical!"},
    {&rsRadioModuleFailure, "Radio module failure!"},
    {&rsSDCardFailure, "SD card failure!"},
    {&rsSDCardMissing, "SD card is missing!"},
    {&rsTFTIndicatorFailure, "TFT indicator failure!"},
    {&rsFirmwareVersionUndetermined, "Could not determine firmware version!"},
    {&rsUnknownFirmwareVersion, "Unknown firmware version!"},
    {&rsNoDataReceived, "No measure data was not received!"},
    {&rsDataOfOtherDeviceType, "The data belongs to a device of different type!"},
    {&rsDataMissing, "The measure data is missing!"},
    {&rsParameterNotInStatistics, "The parameter is not included in statistics!"},
};

}  // namespace

// The twins are registered when this unit is linked in; the call keeps it.
void RegisterTalvoDeviceErrorStrings() {}

}  // namespace mrl
