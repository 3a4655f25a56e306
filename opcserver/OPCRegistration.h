#pragma once
// Registering the OPC server class with the system, as both programs'
// registration switches ask: on this platform clients reach the server only
// inside the station's own process, so every registration fails with one
// text, and the switches end with the codes the programs have always used.
#include <functional>
#include <string>

#include "core/LanguageManager.h"

namespace mrl::opc {

// Each throws std::runtime_error with the reason it cannot register.
void RunasRegisterMRLOPCCOMServer(bool aSilent, bool aPortable);
void RunasUnregisterMRLOPCCOMServer(bool aSilent);
void RegisterMRLOPCCOMServer(bool aPortable);
void UnregisterMRLOPCCOMServer();

enum class TOPCRegistrationSwitch { RunasRegister, RunasUnregister, Register, Unregister };

// Runs one switch and returns the program's exit code. The elevated ones
// (registerserver, unregisterserver) show their failure and end with 1,
// silent or not. regserver and unregserver show their success unless silent;
// their failure ends with 4096 when silent (nothing shown), else it is shown
// and the code is 1. aShow displays a text the way the program can.
int RunOPCRegistrationSwitch(TOPCRegistrationSwitch aSwitch, bool aSilent, bool aPortable,
                             const std::function<void(const std::string&)>& aShow);

// What a process can return of an exit code: it keeps 8 bits, so 4096 would
// read as success; every code beyond them ends as 255.
inline int ProcessExitStatus(int aCode) { return aCode >= 0 && aCode <= 255 ? aCode : 255; }

MRL_RESOURCESTRING(rsOPCRegistrationDone, "OPC-сервер программы Talvo Mirelon успешно зарегистрирован!");
MRL_RESOURCESTRING(rsOPCRegistrationRevoked, "Регистрация OPC-сервера программы Talvo Mirelon успешно отозвана!");
MRL_RESOURCESTRING(rsOPCRegistrationNotAvailable, "Регистрация OPC-сервера недоступна на этой платформе");

}  // namespace mrl::opc
