#include "shell/DesktopMain.h"

#include <pthread.h>

#include <QApplication>
#include <QMessageBox>
#include <QPointer>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/Config.h"
#include "widgets/TranslateUI.h"
#include "platform/Files.h"
#include "platform/Heap.h"
#include "platform/MainThread.h"
#include "platform/StopSignals.h"
#include "shell/DesktopCommandLine.h"
#include "widgets/ImagesDataModule.h"
#include "shell/LoaderSplashForm.h"
#include "shell/MainForm.h"
#include "render/RenderSetup.h"
#include "widgets/MainThreadPump.h"
#include "widgets/Messages.h"
#include "widgets/ShellTexts.h"
#include "configui/ui/instrument/InstrumentDialogs.h"
#include "configui/ui/tree/DevicesTreeFrames.h"
#include "configui/ui/windows/WindowServicesInstall.h"
#include "station/Station.h"

namespace mrl {

namespace {

// The registration switches: a message needs the application object, made
// only then (a silent failure shows nothing and needs no display).
int RunRegistration(TMainBlockAction aAction, const TDesktopCommandLine& aCommandLine, int& argc, char** argv) {
  std::unique_ptr<QApplication> app;
  return RunRegistrationAction(aAction, aCommandLine, [&](const std::string& aText) {
    std::fprintf(stderr, "TalvoMirelon: %s\n", aText.c_str());
    if (!app) app = std::make_unique<QApplication>(argc, argv);
    QMessageBox::information(nullptr, "Talvo Mirelon", QString::fromStdString(aText));
  });
}

}  // namespace

void RegisterDesktopUnits() {
  RegisterShellTexts();
  RegisterStationClasses();
  RegisterDevicesTreeFrameLoader();
  InstallWindowServices();
  configui::RegisterInstrumentDialogs();
}

int RunDesktopProgram(int argc, char** argv) {
  BoundHeapRetention();
  if (argc > 0) SetExecutableFallback(argv[0]);
  const std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
  const TDesktopCommandLine commandLine = ParseDesktopCommandLine(args);
  RegisterDesktopUnits();
  const TMainBlockAction action = MainBlockAction(commandLine);
  if (action != TMainBlockAction::Run) return RunRegistration(action, commandLine, argc, argv);

  SetMainThread();
  // The process is known by its thread's name (ps, pgrep): the program's.
  pthread_setname_np(pthread_self(), "TalvoMirelon");
  SetPortable(commandLine.Portable);
  // No OPC server runs on this platform, so the program is never started by COM.
  const bool startedByCOM = false;
  const bool showSplash = !startedByCOM && !commandLine.NoSplash;

  std::unique_ptr<TImagesDataModule> images;
  std::unique_ptr<TMainForm> mainForm;
  bool stopRequested = false;
  // SIGTERM and SIGINT: the stop itself runs on the main thread through the
  // queue. The signals are blocked here, before the application object
  // starts the toolkit's threads (the display connection's event reader),
  // so that only the waiting thread ever takes them.
  const std::function<void()> stop = [&] {
    stopRequested = true;
    if (mainForm)
      mainForm->TerminateWithoutQuestion();
    else
      QCoreApplication::quit();
  };
  TStopSignals stopSignals([&stop] { Queue(stop); });

  QApplication app(argc, argv);
  TRenderingScope rendering;
  // The splash closes before the main form exists: the loop ends with the
  // main form only.
  app.setQuitOnLastWindowClosed(false);
  app.setWindowIcon(ImageListIcon(-1));
  TMainThreadPump pump([](std::exception_ptr aError) { ApplicationException(aError); });

  TMainFormOptions options;
  options.CommandLine = commandLine;
  options.StartedByCOM = startedByCOM;
  const auto createMainForm = [&] {
    images = std::make_unique<TImagesDataModule>();
    mainForm = std::make_unique<TMainForm>(options);
    mainForm->show();
  };
  QPointer<TLoaderSplashForm> splash;
  if (showSplash) {
    splash = new TLoaderSplashForm([&] {
      if (splash) splash->close();
      if (!stopRequested) createMainForm();
    });
    splash->show();
  } else {
    createMainForm();
  }
  const int code = stopRequested ? 0 : app.exec();
  mainForm.reset();
  images.reset();
  // Work queued during the stop still runs while the objects exist.
  CheckSynchronize();
  WithdrawToolkitTranslations();
  return code;
}

}  // namespace mrl
