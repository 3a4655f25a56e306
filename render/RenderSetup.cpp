/*
 * Brings up Qt drawing for the process and takes it down again. SetUpRendering makes an
 * application object if there is none, registers the font files, fills a TRenderEnvironment,
 * publishes it and then runs the hooks; TearDownRendering undoes this, hooks first and application
 * last. The mutex covers the published environment and the font folder override, while the
 * application and the hook flag are used outside it, so set-up and tear-down belong on one thread.
 */
#include "render/RenderSetup.h"

#include <QCoreApplication>
#include <QFont>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QString>
#include <QtGlobal>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/Files.h"
#include "render/ImageFiles.h"

namespace mrl {

namespace {

std::mutex gLock;
std::string gFontDirectory;
std::unique_ptr<TRenderEnvironment> gEnvironment;
std::unique_ptr<QGuiApplication> gApplication;
bool gHooksInstalled = false;

// QGuiApplication keeps references to its arguments for its whole life.
int gArgc = 1;
char gArg0[] = "MRLService";
char* gArgv[] = {gArg0, nullptr};

// The faces the programs ship, under the names they are copied as.
constexpr const char* kFaceFiles[] = {"dejavusans.ttf", "dejavusansbd.ttf", "dejavusansmono.ttf",
                                      "dejavusansmonobd.ttf"};

}  // namespace

std::string RenderFontDirectory() {
  {
    std::lock_guard lock(gLock);
    // The delimiter matters because SetUpRendering appends bare file names to this result.
    if (!gFontDirectory.empty()) return IncludeTrailingPathDelimiter(gFontDirectory);
  }
  return ExtractFilePath(ExecutablePath());
}

void SetRenderFontDirectoryOverride(std::string aDirectory) {
  std::lock_guard lock(gLock);
  gFontDirectory = std::move(aDirectory);
}

// The pointer stays valid until TearDownRendering resets the environment.
const TRenderEnvironment* RenderEnvironment() {
  std::lock_guard lock(gLock);
  return gEnvironment.get();
}

const TRenderEnvironment& SetUpRendering() {
  {
    std::lock_guard lock(gLock);
    if (gEnvironment) return *gEnvironment;
  }
  // Filled as a local, without holding gLock: RenderFontDirectory takes that same non-recursive
  // mutex, and other threads see either null or a finished environment.
  auto environment = std::make_unique<TRenderEnvironment>();
  if (!QCoreApplication::instance()) {
    // A service has no display: the offscreen platform draws into memory.
    // An explicit choice (a test under a virtual display) is kept.
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    // Must precede the QGuiApplication, which picks its platform while being constructed. An empty
    // value counts as unset.
    if (platform == nullptr || *platform == '\0') ::setenv("QT_QPA_PLATFORM", "offscreen", 1);
    gApplication = std::make_unique<QGuiApplication>(gArgc, gArgv);
    environment->OwnApplication = true;
  }
  environment->Platform = QGuiApplication::platformName().toStdString();

  const std::string folder = RenderFontDirectory();
  for (const char* name : kFaceFiles) {
    const int id = QFontDatabase::addApplicationFont(QString::fromStdString(folder + name));
    // A face that cannot be loaded gives -1 and is skipped, so set-up goes on with the others.
    if (id < 0) continue;
    for (const QString& family : QFontDatabase::applicationFontFamilies(id)) {
      const std::string f = family.toStdString();
      bool known = false;
      for (const auto& k : environment->FontFamilies) known = known || k == f;
      if (!known) environment->FontFamilies.push_back(f);
    }
  }
  // The proportional face first; the fonts of the system when none shipped.
  for (const auto& family : environment->FontFamilies)
    if (family == "DejaVu Sans") environment->DefaultFamily = family;
  // With no face registered the family stays empty and the application font is left alone.
  if (environment->DefaultFamily.empty() && !environment->FontFamilies.empty())
    environment->DefaultFamily = environment->FontFamilies.front();
  // A program with its own application keeps its widgets' font; the drawings
  // name their faces themselves.
  if (environment->OwnApplication && !environment->DefaultFamily.empty())
    QGuiApplication::setFont(QFont(QString::fromStdString(environment->DefaultFamily)));

  environment->QtWritesJpeg = QtOffersJpegWriter();

  const TRenderEnvironment* result;
  {
    std::lock_guard lock(gLock);
    gEnvironment = std::move(environment);
    result = gEnvironment.get();
  }
  // Hooks run with gLock released and the environment published, so an installer may call
  // RenderEnvironment; the logo's already paints and encodes a picture here.
  if (!gHooksInstalled) {
    for (const auto& hooks : RenderHooks())
      if (hooks.Install) hooks.Install();
    gHooksInstalled = true;
  }
  return *result;
}

void TearDownRendering() {
  if (gHooksInstalled) {
    for (const auto& hooks : RenderHooks())
      if (hooks.Remove) hooks.Remove();
    gHooksInstalled = false;
  }
  {
    std::lock_guard lock(gLock);
    gEnvironment.reset();
  }
  QFontDatabase::removeAllApplicationFonts();
  gApplication.reset();
}

namespace {
// Global because a lambda with captures cannot become a QtMessageHandler.
QtMessageHandler gQtHandler = nullptr;
}  // namespace

void DropRuntimeFolderNotice() {
  // Install once: a second call would store this lambda as its own predecessor, and forwarding
  // would recurse endlessly.
  gQtHandler = qInstallMessageHandler([](QtMsgType aType, const QMessageLogContext& aContext, const QString& aText) {
    if (aText.startsWith(QLatin1String("QStandardPaths: XDG_RUNTIME_DIR"))) return;
    if (gQtHandler != nullptr)
      gQtHandler(aType, aContext, aText);
    else
      std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(aType, aContext, aText)));
  });
}

}  // namespace mrl
