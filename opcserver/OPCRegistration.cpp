/*
 * Turns a registration switch into a shown message and a process exit code. The four registration
 * functions all end in NotAvailable, which throws, so RunOPCRegistrationSwitch answers each switch
 * from its catch blocks, and its success paths run only if those functions come to return
 * normally.
 */
#include "opcserver/OPCRegistration.h"

#include <stdexcept>

namespace mrl::opc {

namespace {

const TEnglishTwins kTwins{
    {&rsOPCRegistrationDone, "Talvo Mirelon OPC server was successfully registered!"},
    {&rsOPCRegistrationRevoked, "Talvo Mirelon OPC server registration was successfully revoked!"},
    {&rsOPCRegistrationNotAvailable, "OPC server registration is not available on this platform"},
};

[[noreturn]] void NotAvailable() { throw std::runtime_error(LoadResString(rsOPCRegistrationNotAvailable)); }

}  // namespace

void RunasRegisterMRLOPCCOMServer(bool, bool) { NotAvailable(); }
void RunasUnregisterMRLOPCCOMServer(bool) { NotAvailable(); }
void RegisterMRLOPCCOMServer(bool) { NotAvailable(); }
void UnregisterMRLOPCCOMServer() { NotAvailable(); }

int RunOPCRegistrationSwitch(TOPCRegistrationSwitch aSwitch, bool aSilent, bool aPortable,
                             const std::function<void(const std::string&)>& aShow) {
  const auto show = [&](const std::string& aText) {
    // An empty aShow is allowed: the text is dropped and the exit code stays the same.
    if (aShow) aShow(aText);
  };
  switch (aSwitch) {
    case TOPCRegistrationSwitch::RunasRegister:
    case TOPCRegistrationSwitch::RunasUnregister:
      // A failure of the elevated start reaches the last-chance handler:
      // message and exit code 1, also when silent.
      try {
        if (aSwitch == TOPCRegistrationSwitch::RunasRegister)
          RunasRegisterMRLOPCCOMServer(aSilent, aPortable);
        else
          RunasUnregisterMRLOPCCOMServer(aSilent);
        return 0;
      } catch (const std::exception& e) {
        show(e.what());
        return 1;
      }
    case TOPCRegistrationSwitch::Register:
    case TOPCRegistrationSwitch::Unregister: {
      const bool reg = aSwitch == TOPCRegistrationSwitch::Register;
      try {
        if (reg)
          RegisterMRLOPCCOMServer(aPortable);
        else
          UnregisterMRLOPCCOMServer();
      } catch (const std::exception& e) {
        // 4096 is 16 * 256, so its low 8 bits are zero; pass the result through ProcessExitStatus,
        // which makes it 255.
        if (aSilent) return 4096;
        show(e.what());
        return 1;
      }
      // Outside the try, so an exception from aShow is not taken for a failed registration.
      if (!aSilent) show(LoadResString(reg ? rsOPCRegistrationDone : rsOPCRegistrationRevoked));
      return 0;
    }
  }
  // Reached only by a value outside the four enumerators, as each case returns.
  return 0;
}

}  // namespace mrl::opc
