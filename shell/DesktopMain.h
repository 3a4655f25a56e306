#pragma once
// The main block of TalvoMirelon: the OPC registration switches, or the
// splash, the main form and the application's loop.
namespace mrl {

// The units' initialisation: the texts and every class registry, once, as
// the program does it before anything else (the desktop's tests start so).
void RegisterDesktopUnits();

// Returns the process exit code.
int RunDesktopProgram(int argc, char** argv);

}  // namespace mrl
