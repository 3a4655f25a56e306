#pragma once
// The program's logo, drawn here so that both programs (the service links
// no widgets) put the same picture into their PDF documents.
class QImage;

namespace mrl {

// 64 x 64: a dial on the program's dark blue.
QImage ProgramLogo();
// Gives the PDF documents the logo as PNG bytes, and takes it back.
void InstallProgramLogo();
void RemoveProgramLogo();

}  // namespace mrl
