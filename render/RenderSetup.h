#pragma once
// Drawing with no display. A program calls SetUpRendering once on its main
// thread before its station starts: when it has no application object yet,
// a QGuiApplication is made (on the "offscreen" platform unless
// QT_QPA_PLATFORM names another), the DejaVu faces shipped next to the
// executable are registered so that text never depends on fontconfig, the
// jpeg writer is checked (libjpeg-turbo writes JPEG files without it), and
// every drawing installs its hooks into the headless documents.
//
// This header holds no Qt type: the headless service includes it.
#include <functional>
#include <string>
#include <vector>

namespace mrl {

struct TRenderEnvironment {
  // The platform plug-in in use ("offscreen" in the service).
  std::string Platform;
  // True when the application object was made here.
  bool OwnApplication = false;
  // True when Qt itself writes JPEG; false means libjpeg-turbo does.
  bool QtWritesJpeg = false;
  // The families of the faces registered from the executable's folder.
  std::vector<std::string> FontFamilies;
  // The family every drawing uses for its texts.
  std::string DefaultFamily;
};

// A system service has no runtime folder of its own: Qt's complaint that
// XDG_RUNTIME_DIR is not set would only mislead whoever reads its output.
// Drops that one notice; every other message of Qt goes on as before. Call
// it before SetUpRendering.
void DropRuntimeFolderNotice();

// Idempotent: later calls answer the first call's environment.
const TRenderEnvironment& SetUpRendering();
// Removes the hooks and the application object SetUpRendering made; the
// program calls it after its station has stopped.
void TearDownRendering();
// Set up for the length of a program's run (declared after its application
// object, when it has one).
struct TRenderingScope {
  TRenderingScope() { SetUpRendering(); }
  ~TRenderingScope() { TearDownRendering(); }
  TRenderingScope(const TRenderingScope&) = delete;
  TRenderingScope& operator=(const TRenderingScope&) = delete;
};

// Null before SetUpRendering.
const TRenderEnvironment* RenderEnvironment();

// The faces come from this folder: the executable's, unless a test points
// elsewhere (empty restores it).
std::string RenderFontDirectory();
void SetRenderFontDirectoryOverride(std::string aDirectory);

// A drawing's hook installer, run by SetUpRendering; its remover runs at
// TearDownRendering. Each drawing adds its pair in render/RenderClasses.cpp.
struct TRenderHooks {
  std::function<void()> Install;
  std::function<void()> Remove;
};
std::vector<TRenderHooks> RenderHooks();

}  // namespace mrl
