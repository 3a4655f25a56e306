// The device-file loader on arbitrary INI bytes: loading never crashes, and
// what a loaded device saves loads back and saves to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/Device.h"
#include "core/IniFiles.h"
#include "tests/support/TestKinds.h"

using namespace mrl;

namespace {

std::unique_ptr<TDevice> LoadFrom(const TMemIniFile& aIni) {
  TDeviceClass deviceClass = FindDeviceClass(aIni.ReadGUID("Device", "Identifier", GUID_NULL));
  std::unique_ptr<TDevice> device =
      deviceClass != nullptr ? deviceClass->Create() : std::make_unique<test::TTestDevice>();
  device->LoadDevice(aIni);
  return device;
}

// Reads every text the tree can give, as windows and the journal would.
std::size_t Touch(const TDevice& aDevice) {
  std::size_t n = aDevice.ErrorAndWarningAndInfoString().size() + aDevice.NameAndTechNumber().size();
  for (TParameter* p : aDevice.Parameters()) {
    n += p->FullName().size() + p->Label().size() + p->OPCName().size() + p->ValueLabel().size();
    n += p->IsCorrect() ? 1 : 0;
    n += aDevice.FindObject(p->GUID()) != nullptr ? 1 : 0;
  }
  for (TThreshold* t : aDevice.Thresholds()) {
    n += t->Description().size() + t->SMSDescription().size() + t->ChartLabel().size() + t->OPCName().size();
    t->Proceed();
  }
  n += aDevice.MostSignificantViolatedThreshold() != nullptr ? 1 : 0;
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool registered = (test::RegisterTestKinds(), true);
  (void)registered;

  TMemIniFile ini;
  ini.SetBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  std::unique_ptr<TDevice> device = LoadFrom(ini);
  Touch(*device);

  TMemIniFile first;
  device->SaveDevice(first);
  std::unique_ptr<TDevice> again = LoadFrom(first);
  TMemIniFile second;
  again->SaveDevice(second);
  if (first.GetText() != second.GetText()) {
    std::fprintf(stderr, "--- first save\n%s\n--- second save\n%s\n", first.GetText().c_str(),
                 second.GetText().c_str());
    std::abort();
  }
  return 0;
}
