#pragma once
// A monitoring screen without its widgets: the elements over an optional
// background picture, the grid snap and the move and resize maths of the
// pointer editing, copy and paste between screens, the hit test, the INI
// file in "monitorings", the journal entries of every change, snapshots
// (JPG, PNG, one-page PDF) and the web page's image-map areas. The drawing
// itself is installed by render/monitoring; the canvas widget binds here.
//
// Threads: main thread only; the web server marshals its calls there.
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/WindowIcons.h"
#include "remote/web/WebFrames.h"
#include "windows/WindowKinds.h"
#include "windows/AttachableFrameModel.h"
#include "windows/monitoring/MonitoringElements.h"
#include "windows/reports/ReportTarget.h"

namespace mrl {

enum class TMonitoringWrapMode : uint8_t { Original = 0, Fit = 1, Stretch = 2, Tile = 3, Center = 4, Place = 5 };

struct TMonitoringRect {
  double X = 0, Y = 0, Width = 0, Height = 0;
  double Area() const { return Width * Height; }
};

class TMonitoringFrameModel : public TAttachableFrameModel, public IReportTarget {
 public:
  static constexpr double kDesignWidth = 480;
  static constexpr double kDesignHeight = 320;
  static constexpr double kToolbarHeight = 22;
  static constexpr double kMinimumElementSize = 40;

  struct TShift {
    bool Ctrl = false;
    bool Alt = false;
  };

  // Caption "Мониторинг", grid step 10, background hidden and stretched.
  explicit TMonitoringFrameModel(bool aPersistent);
  ~TMonitoringFrameModel() override;

  int GetFrameIconImageIndex() const override { return kMonitoringWindowIcon; }
  TUserPermission GetAddDeletePermission() const override { return TUserPermission::upAddDeleteMonitorings; }
  TUserPermission GetEditPermission() const override { return TUserPermission::upEditMonitorings; }
  std::string ConfigDirectory() const override { return MonitoringConfigDirectory(); }
  static std::string MonitoringConfigDirectory();
  void SaveAttachableFrameIfPersistent() override;

  // --- Elements, in list order (save order, section index, hit-test order)
  const std::vector<std::unique_ptr<TMonitoringElement>>& Elements() const { return FElements; }
  // Front to back is the end to the start; brought forward by a click, never saved.
  const std::vector<TMonitoringElement*>& ZOrder() const { return FZOrder; }
  // A confirmed new element: appended in front of the others, saved, journalled.
  // With aAt (a point of the screen's context menu) the element is moved
  // there, snapped; the rights are asserted first.
  TMonitoringElement* AddMonitoringElement(std::unique_ptr<TMonitoringElement> aElement, const double* aAtX = nullptr,
                                           const double* aAtY = nullptr);
  void DeleteMonitoringElement(TMonitoringElement* aElement);
  // After the element's settings dialog closed with OK.
  void MonitoringElementSettingsChanged(TMonitoringElement* aElement);
  TMonitoringElement* FindMonitoringElement(const TGUID& aGUID) const;
  // The first element in list order whose rectangle strictly holds the point.
  TMonitoringElement* MonitoringElementAtPoint(double aX, double aY) const;
  // HighlightBorder on it, LowlightBorder on all others (null: all).
  void Highlight(TMonitoringElement* aElement);

  // --- Grid
  int GridStep() const { return FGridStep; }
  void SetGridStep(int aStep) { FGridStep = aStep < 1 ? 1 : aStep; }
  // The grid-step command: the text must be an integer (throws otherwise,
  // the step stays); saved and journalled.
  void GridStepCommand(const std::string& aText);
  // v - (Round(v) mod step) on the unrounded v; halves round to even.
  static float Snap(float aValue, int aStep);

  // --- Pointer editing (scroll-area coordinates unless said otherwise)
  // The left button went down on aElement at (aX, aY) in the element's own
  // coordinates; null is the scroll area.
  void MouseDown(TMonitoringElement* aElement, double aX, double aY, TShift aShift);
  // The pointer is at (aX, aY); aSender is the element under it or null.
  void MouseMove(TMonitoringElement* aSender, double aX, double aY, bool aLeftButton, TShift aShift);
  void MouseUp();
  TMonitoringElement* DraggedElement() const { return FClickMonitoringElement; }

  // --- Keyboard: Ctrl+C and Ctrl+V with the pointer at (aX, aY)
  // The element under the point becomes the copied one (its flash starts).
  void CopyAt(double aX, double aY);
  // A copy of the copied element of any screen, its corner at the point.
  TMonitoringElement* PasteAt(double aX, double aY);

  // --- Background
  bool BackgroundImageVisible = false;
  TMonitoringWrapMode BackgroundImageWrapMode = TMonitoringWrapMode::Stretch;
  std::string Comment;
  const std::string& BackgroundImagePath() const { return FBackgroundImagePath; }
  // The path; the picture is read from it when the file exists (the one
  // loaded before stays otherwise).
  void SetBackgroundImagePath(const std::string& aPath);
  // The file the picture was last read from (empty: none).
  const std::string& BackgroundImageFile() const { return FBackgroundImageFile; }
  // The background dialog closed with OK: saved and journalled.
  void BackgroundSettingsChanged();

  // --- File
  void SaveMonitoring();
  // Sections "MonitoringElement0", 1, ... up to the first gap; unknown kinds
  // are skipped. Exceptions of an element's loader reach the caller.
  void LoadMonitoring(const std::string& aFile);

  // --- Snapshots and the web page
  // The size of the picture: the laid-out area below the toolbar, or for a
  // screen never laid out the INI size less the toolbar; never empty.
  void SetLayoutSize(double aWidth, double aHeight);
  double ViewportWidth() const;
  double ViewportHeight() const;
  // The picture in the format of the extension, compared exactly: ".jpg",
  // ".png" or ".pdf" (a one-page PDF of the PNG). Any other throws.
  std::string SaveMonitoringImage(std::string_view aExtension);
  // What SaveMonitoringImage refuses, thrown before any drawing.
  void CheckMonitoringImage(std::string_view aExtension) const;
  // The screen as it looks now, for a worker to draw while the screen goes
  // on: its background, size and elements' snapshots in their z-order, no
  // object followed and not among the live screens.
  std::unique_ptr<TMonitoringFrameModel> SnapshotCopy() const;
  // The same, written to aFile by its extension (replaced when it exists).
  void SaveMonitoringImageToFile(const std::string& aFile);
  // One "<area ...>" line per element, in list order, the hint escaped.
  void GetAreasHTMForWebInterface(std::vector<std::string>& aLines) const;

  // --- Repaint
  // Raised with the rectangle of an element whose look changed.
  std::function<void(const TMonitoringRect&)> OnInvalidateRect;
  // The rectangles of the elements that move at aT: what one animation
  // frame repaints.
  std::vector<TMonitoringRect> AnimatedRects(int64_t aT) const;

  // --- IReportTarget: the screen follows the live values, its formats
  // are its snapshots.
  TAttachableFrameModel& ReportFrame() override { return *this; }
  bool ReportAutoUpdateMode() const override { return true; }
  void UpdateFromAutoreport(int64_t, int64_t) override {}
  std::vector<TReportFormat> ReportFormats() const override { return WindowKindReportFormats(TWebFrameKind::Monitoring); }
  std::string ExportReport(TReportFormat aFormat) override;

 private:
  void Connect(TMonitoringElement& aElement);
  void Append(std::unique_ptr<TMonitoringElement> aElement);
  void JournalChange(std::string_view aText) const;
  void JournalAdded(const TMonitoringElement& aElement) const;

  std::vector<std::unique_ptr<TMonitoringElement>> FElements;
  std::vector<TMonitoringElement*> FZOrder;
  int FGridStep = 10;
  std::string FBackgroundImagePath;
  std::string FBackgroundImageFile;
  bool FMonitoringElementMoved = false;
  bool FMonitoringElementResized = false;
  double FClickX = 0, FClickY = 0;
  TMonitoringElement* FClickMonitoringElement = nullptr;
  double FLayoutWidth = 0, FLayoutHeight = 0;
};

// The element last copied with Ctrl+C on any screen (empty at start).
TGUID CopiedMonitoringElementGUID();
void SetCopiedMonitoringElementGUID(const TGUID& aGUID);
// The first hit of FindMonitoringElement over the live screens; null for
// the empty GUID.
TMonitoringElement* FindMonitoringElementInFrames(const TGUID& aGUID);

// Draws the screen into an encoded picture (".jpg" or ".png"); installed by
// the renderer's owner. Throws for another extension.
using TMonitoringImageRenderer = std::function<std::string(TMonitoringFrameModel& aFrame, std::string_view aExtension)>;
void SetMonitoringImageRenderer(TMonitoringImageRenderer aRenderer);

// One screen per "{GUID}.ini" of the folder; a file that fails is reported
// and the others are read.
void LoadMonitoringFrames(const std::function<TMonitoringFrameModel*()>& aCreate,
                          const std::function<void(const std::string&, const std::exception&)>& aFailed = {});


// A screen as the web server sees it: formats 0, 1, 2 are ".jpg", ".png",
// ".pdf"; the lines are the image map's areas.
class TMonitoringWebFrame final : public IWebFrame {
 public:
  explicit TMonitoringWebFrame(TMonitoringFrameModel& aFrame) : FFrame(&aFrame) {}
  TWebFrameKind Kind() const override { return TWebFrameKind::Monitoring; }
  std::optional<TUserPermission> ViewPermission() const override { return WindowKindViewPermission(Kind()); }
  std::vector<TWebFormat> Formats() const override { return WindowKindWebFormats(Kind()); }
  bool PageHTM(const TWebPageContext& aContext, const TWebPageRequest& aRequest, TWebPage& aPage) override;
  TGUID GUID() const override { return FFrame->GUID(); }
  std::string Caption() const override { return FFrame->Caption(); }
  bool Persistent() const override { return FFrame->Persistent(); }
  void UpdateFromWebInterface(int64_t, int64_t, int64_t, const TUser*) override {}
  void ExportHTMForWebInterface(std::vector<std::string>& aLines) override { FFrame->GetAreasHTMForWebInterface(aLines); }
  std::string Save(int aFormat, const TUser* aUser) override;
  TWebWriter PrepareSave(int aFormat, const TUser* aUser) override;

 private:
  TMonitoringFrameModel* FFrame;
};

MRL_RESOURCESTRING(rsMonitoringFrameCaption, "Мониторинг");
MRL_RESOURCESTRING(rsMonitoringTextAdded, "добавлен текстовый элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringBarAdded, "добавлен линейный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringArrowAdded, "добавлен стрелочный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringSchematicAdded, "добавлен схематичный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringElementAdded, "добавлен элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringTextDeleted, "удалён текстовый элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringBarDeleted, "удалён линейный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringArrowDeleted, "удалён стрелочный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringSchematicDeleted, "удалён схематичный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringElementDeleted, "удалён элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringTextChanged, "текстовый элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringBarChanged, "линейный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringArrowChanged, "стрелочный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringSchematicChanged, "схематичный элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringElementChanged, "элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringElementMoved, "перемещён элемент мониторинга");
MRL_RESOURCESTRING(rsMonitoringElementResized, "изменён размер элемента мониторинга");
MRL_RESOURCESTRING(rsMonitoringGridStep, "шаг сетки");
MRL_RESOURCESTRING(rsMonitoringBackgroundSettings, "настройки фонового изображения");
MRL_RESOURCESTRING(rsMonitoringBackgroundMissing, "Файл фонового изображения \"%s\" не доступен!");

}  // namespace mrl
