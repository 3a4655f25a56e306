#pragma once
// The main block of TalvoMirelon: the OPC registration switches, or the
// splash, the main form and the application's loop.
namespace mrl {

// Returns the process exit code.
int RunDesktopProgram(int argc, char** argv);

}  // namespace mrl
