/*
 * Keeps a monitoring screen's state and turns pointer, keyboard, dialog and web requests into
 * changes of its elements, its INI file and the journal. Edits assert the rights, change the
 * elements, then save and journal; those last two steps do nothing for a non-persistent screen.
 * One list owns the elements and a second, of raw pointers, holds the stacking order, so both must
 * change together. Screens register in a process-wide list, through which a paste finds its source
 * on another screen. Pictures come from an installed renderer; the web draws from a detached copy.
 */
#include "windows/monitoring/MonitoringFrame.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <stdexcept>

#include "core/IniFiles.h"
#include "core/Journal.h"
#include "core/Users.h"
#include "platform/Files.h"
#include "remote/web/WebPages.h"
#include "windows/PictureSize.h"
#include "windows/pdf/PDFDocument.h"
#include "platform/Text.h"

namespace mrl {

namespace {

// Each string the header declares has its English row here. The "%s" has to stay in both
// languages, because LoadMonitoring passes the missing file's path for it.
const TEnglishTwins kTwins{
    {&rsMonitoringFrameCaption, "Monitoring"},
    {&rsMonitoringTextAdded, "text monitoring element added"},
    {&rsMonitoringBarAdded, "bar monitoring element added"},
    {&rsMonitoringArrowAdded, "arrow monitoring element added"},
    {&rsMonitoringSchematicAdded, "schematic monitoring element added"},
    {&rsMonitoringElementAdded, "monitoring element added"},
    {&rsMonitoringTextDeleted, "text monitoring element deleted"},
    {&rsMonitoringBarDeleted, "bar monitoring element deleted"},
    {&rsMonitoringArrowDeleted, "arrow monitoring element deleted"},
    {&rsMonitoringSchematicDeleted, "schematic monitoring element deleted"},
    {&rsMonitoringElementDeleted, "monitoring element deleted"},
    {&rsMonitoringTextChanged, "text monitoring element"},
    {&rsMonitoringBarChanged, "bar monitoring element"},
    {&rsMonitoringArrowChanged, "arrow monitoring element"},
    {&rsMonitoringSchematicChanged, "schematic monitoring element"},
    {&rsMonitoringElementChanged, "monitoring element"},
    {&rsMonitoringElementMoved, "monitoring element moved"},
    {&rsMonitoringElementResized, "monitoring element resized"},
    {&rsMonitoringGridStep, "grid step"},
    {&rsMonitoringBackgroundSettings, "background image settings"},
    {&rsMonitoringBackgroundMissing, "Background image file \"%s\" is not available!"},
};

// Section of the screen's own keys; each element gets a separate numbered section. Files already
// saved are read by this name, so changing it would lose their settings.
constexpr const char* kSection = "MonitoringFrame";

// Screens in order of construction, as raw pointers that own nothing: the constructor adds a
// screen and the destructor takes it out. The static sits inside the function so that it exists on
// first use, whatever the order in which globals are initialized.
std::vector<TMonitoringFrameModel*>& LiveFrames() {
  static std::vector<TMonitoringFrameModel*> frames;
  return frames;
}

// Holds the GUID and not a pointer, so deleting the copied element leaves nothing dangling; a
// later paste just finds no source.
TGUID& CopiedGUID() {
  static TGUID guid;
  return guid;
}

TMonitoringImageRenderer& ImageRenderer() {
  static TMonitoringImageRenderer renderer;
  return renderer;
}

// The kind's number is the index, so the three tables below must follow the order of the enum. The
// parameter type makes the compiler refuse a table that does not have exactly five entries.
const TResourceString& KindText(TMonitoringElementKind aKind, const TResourceString* const (&aTexts)[5]) {
  return *aTexts[static_cast<int>(aKind)];
}

constexpr const TResourceString* kAddedTexts[5] = {&rsMonitoringTextAdded, &rsMonitoringBarAdded,
                                                   &rsMonitoringArrowAdded, &rsMonitoringSchematicAdded,
                                                   &rsMonitoringElementAdded};
constexpr const TResourceString* kDeletedTexts[5] = {&rsMonitoringTextDeleted, &rsMonitoringBarDeleted,
                                                     &rsMonitoringArrowDeleted, &rsMonitoringSchematicDeleted,
                                                     &rsMonitoringElementDeleted};
constexpr const TResourceString* kChangedTexts[5] = {&rsMonitoringTextChanged, &rsMonitoringBarChanged,
                                                     &rsMonitoringArrowChanged, &rsMonitoringSchematicChanged,
                                                     &rsMonitoringElementChanged};

// Round to the nearest integer, halves to the even one.
double RoundHalfEven(double aValue) { return std::nearbyint(aValue); }

}  // namespace

TGUID CopiedMonitoringElementGUID() { return CopiedGUID(); }
void SetCopiedMonitoringElementGUID(const TGUID& aGUID) { CopiedGUID() = aGUID; }

// Searches the live screens in order of construction. Snapshot copies are not in the list, so an
// element drawn by a worker cannot be found here.
TMonitoringElement* FindMonitoringElementInFrames(const TGUID& aGUID) {
  if (aGUID.IsEmpty()) return nullptr;
  for (TMonitoringFrameModel* frame : LiveFrames())
    if (TMonitoringElement* e = frame->FindMonitoringElement(aGUID)) return e;
  return nullptr;
}

void SetMonitoringImageRenderer(TMonitoringImageRenderer aRenderer) { ImageRenderer() = std::move(aRenderer); }

// The element classes are registered here because LoadMonitoring looks them up by identifier and
// skips the ones it does not find.
TMonitoringFrameModel::TMonitoringFrameModel(bool aPersistent)
    : TAttachableFrameModel(aPersistent, kDesignWidth, kDesignHeight) {
  RegisterMonitoringElementClasses();
  FCaption = LoadResString(rsMonitoringFrameCaption);
  LiveFrames().push_back(this);
}

TMonitoringFrameModel::~TMonitoringFrameModel() {
  BeginDestroy();
  // A snapshot left the list on the main thread, where the list is kept.
  if (FFollowsObjects) {
    auto& frames = LiveFrames();
    frames.erase(std::remove(frames.begin(), frames.end(), this), frames.end());
  }
  // These are raw pointers into FElements, so they go before the elements they point to.
  FZOrder.clear();
  // Each element leaves its object's delegates as it goes.
  FElements.clear();
}

std::string TMonitoringFrameModel::MonitoringConfigDirectory() { return KindConfigDirectory("monitorings"); }

void TMonitoringFrameModel::SaveAttachableFrameIfPersistent() {
  if (FPersistent) SaveMonitoring();
}

// The shared pointer is held in a local so that the user outlives the call, which is given the
// bare pointer.
void TMonitoringFrameModel::JournalChange(std::string_view aText) const {
  if (!FPersistent || mrl::Journal == nullptr) return;
  const std::shared_ptr<TUser> user = TUser::GetCurrent();
  mrl::Journal->JournalAttachableFrameSettingsChanged(*this, aText, user.get());
}

// The handler captures this screen, so an element must not be handed to another owner while it is
// still connected. OnInvalidateRect is tested at each call, so the widget may bind or unbind at
// any time.
void TMonitoringFrameModel::Connect(TMonitoringElement& aElement) {
  aElement.OnInvalidate = [this](TMonitoringElement& aChanged) {
    if (OnInvalidateRect) OnInvalidateRect({aChanged.X(), aChanged.Y(), aChanged.Width(), aChanged.Height()});
  };
}

// The single way into both lists for a live screen, shared by adding, pasting and loading. It
// neither checks rights nor saves nor journals, which lets loading use it without rewriting the
// file being read.
void TMonitoringFrameModel::Append(std::unique_ptr<TMonitoringElement> aElement) {
  Connect(*aElement);
  FZOrder.push_back(aElement.get());
  FElements.push_back(std::move(aElement));
}

// Both coordinates must be given for the element to be moved; with one missing it keeps its own
// position. With grid step 10, a click at 37.6 snaps to 29.6 and is then rounded to 30.
TMonitoringElement* TMonitoringFrameModel::AddMonitoringElement(std::unique_ptr<TMonitoringElement> aElement,
                                                                const double* aAtX, const double* aAtY) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  if (aAtX != nullptr && aAtY != nullptr)
    aElement->SetPosition(RoundHalfEven(Snap(static_cast<float>(*aAtX), FGridStep)),
                          RoundHalfEven(Snap(static_cast<float>(*aAtY), FGridStep)));
  // The bare pointer is taken first, because the move into Append leaves aElement empty.
  TMonitoringElement* element = aElement.get();
  Append(std::move(aElement));
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(KindText(element->Kind(), kAddedTexts)));
  return element;
}

// A pointer that is not in this screen's list, null included, is ignored without saving or
// journalling. It is compared only by address until it has been found.
void TMonitoringFrameModel::DeleteMonitoringElement(TMonitoringElement* aElement) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  auto it = std::find_if(FElements.begin(), FElements.end(), [&](const auto& e) { return e.get() == aElement; });
  if (it == FElements.end()) return;
  // The kind is read now because erasing the element below destroys it, and the journal text is
  // chosen after that.
  const TMonitoringElementKind kind = aElement->Kind();
  // A drag in progress and the stacking order must forget the element before it is destroyed, or
  // the next mouse event would use a dead pointer.
  if (FClickMonitoringElement == aElement) FClickMonitoringElement = nullptr;
  FZOrder.erase(std::remove(FZOrder.begin(), FZOrder.end(), aElement), FZOrder.end());
  FElements.erase(it);
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(KindText(kind, kDeletedTexts)));
}

// Adjust runs before the save, so that the file receives the element as adjusted.
void TMonitoringFrameModel::MonitoringElementSettingsChanged(TMonitoringElement* aElement) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  aElement->Adjust();
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(KindText(aElement->Kind(), kChangedTexts)));
}

TMonitoringElement* TMonitoringFrameModel::FindMonitoringElement(const TGUID& aGUID) const {
  if (aGUID.IsEmpty()) return nullptr;
  for (const auto& e : FElements)
    if (e->GUID() == aGUID) return e.get();
  return nullptr;
}

// Goes by list order and not by stacking order, so of two overlapping elements the one added
// earlier is hit, even when the other is drawn in front.
TMonitoringElement* TMonitoringFrameModel::MonitoringElementAtPoint(double aX, double aY) const {
  for (const auto& e : FElements)
    if (e->Contains(aX, aY)) return e.get();
  return nullptr;
}

void TMonitoringFrameModel::Highlight(TMonitoringElement* aElement) {
  for (const auto& e : FElements) {
    if (e.get() == aElement)
      e->HighlightBorder();
    else
      e->LowlightBorder();
  }
}

void TMonitoringFrameModel::GridStepCommand(const std::string& aText) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  std::size_t used = 0;
  // std::stoi stops at the first character that is not a digit: "12px" gives 12 with used = 2
  // while the size is 4, so the next line rejects it. The step is set only after both checks, and
  // "0" is raised to 1 by SetGridStep.
  const int step = std::stoi(aText, &used);  // throws on a text that is no integer
  if (used != aText.size()) throw std::invalid_argument("'" + aText + "' is not a valid integer value");
  SetGridStep(step);
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(rsMonitoringGridStep));
}

// Moves a value toward zero onto the grid and keeps its fraction, which callers round off. With
// step 10, 45.4 rounds to 45, the remainder is 5 and the result 40.4; -37 has the remainder -7 and
// gives -30.
float TMonitoringFrameModel::Snap(float aValue, int aStep) {
  if (aStep <= 1 || !std::isfinite(aValue)) return aValue;
  const double rounded = RoundHalfEven(aValue);
  // Beyond this size, or when not finite, a value is returned as it is, so that the cast to
  // int64_t below stays defined.
  if (std::fabs(rounded) > 9.0e15) return aValue;
  const auto r = static_cast<int64_t>(rounded);
  return aValue - static_cast<float>(r % aStep);
}

void TMonitoringFrameModel::MouseDown(TMonitoringElement* aElement, double aX, double aY, TShift aShift) {
  if (aElement == nullptr) return;
  auto it = std::find(FZOrder.begin(), FZOrder.end(), aElement);
  // Any click brings the element to the front, with or without a key held. Only FZOrder changes,
  // so the save order and the hit test stay as they were.
  if (it != FZOrder.end()) {
    FZOrder.erase(it);
    FZOrder.push_back(aElement);
  }
  // Only a click with Ctrl or Alt starts an edit. The rights are asserted before the grab is
  // recorded, so if the assertion throws, MouseMove gets no new element to drag.
  if (aShift.Ctrl || aShift.Alt) {
    AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
    FClickX = aX;
    FClickY = aY;
    FClickMonitoringElement = aElement;
    Highlight(aElement);
  }
}

void TMonitoringFrameModel::MouseMove(TMonitoringElement* aSender, double aX, double aY, bool aLeftButton,
                                      TShift aShift) {
  // While an element is grabbed it stays highlighted even when the pointer runs over others. With
  // nothing grabbed the one under the pointer is lit, and over the bare area all are dimmed.
  Highlight(aSender != nullptr && FClickMonitoringElement == nullptr ? aSender : FClickMonitoringElement);
  TMonitoringElement* e = FClickMonitoringElement;
  if (!aLeftButton || e == nullptr) return;
  // Ctrl moves and Alt resizes. With both held the move comes first, and the resize then measures
  // from the new corner.
  if (aShift.Ctrl) {
    // The grab point in scroll-area coordinates is the element's corner
    // plus the grab point, so the new corner is the pointer less the grab.
    double x = Snap(static_cast<float>(aX - FClickX), FGridStep);
    double y = Snap(static_cast<float>(aY - FClickY), FGridStep);
    // The lower bound is applied first, then the far edge. The toolbar's height is taken off as
    // well: on a screen 320 high, an element 40 high stops at y = 258, which need not be a
    // multiple of the grid step.
    if (x <= 0) x = 0;
    if (y <= 0) y = 0;
    x = std::min(x, FWidth - e->Width());
    y = std::min(y, FHeight - e->Height() - kToolbarHeight);
    e->SetPosition(RoundHalfEven(x), RoundHalfEven(y));
    FMonitoringElementMoved = true;
  }
  if (aShift.Alt) {
    // The pointer is snapped, not the size, so it is the far edge that lands on the grid. With
    // step 10 and the left edge at 50, a pointer at 123 gives 120 - 50 = 70; a pointer at 60 gives
    // 10, which is raised to 40.
    const double w = std::max<double>(Snap(static_cast<float>(aX), FGridStep) - e->X(), kMinimumElementSize);
    const double h = std::max<double>(Snap(static_cast<float>(aY), FGridStep) - e->Y(), kMinimumElementSize);
    e->SetSize(RoundHalfEven(w), RoundHalfEven(h));
    FMonitoringElementResized = true;
  }
}

// Saves and journals once for a whole drag, where MouseMove only sets the flags. A click without
// movement writes nothing, and a drag that both moved and resized leaves two journal entries. Each
// flag is cleared before its save, so a save that throws is not repeated by the next release.
void TMonitoringFrameModel::MouseUp() {
  FClickX = FClickY = 0;
  FClickMonitoringElement = nullptr;
  if (FMonitoringElementMoved) {
    FMonitoringElementMoved = false;
    SaveAttachableFrameIfPersistent();
    JournalChange(LoadResString(rsMonitoringElementMoved));
  }
  if (FMonitoringElementResized) {
    FMonitoringElementResized = false;
    SaveAttachableFrameIfPersistent();
    JournalChange(LoadResString(rsMonitoringElementResized));
  }
}

// Copying asks for access to the screen but not for the right to edit it. Only the GUID is
// remembered, so a paste takes the element as it is at the time of pasting.
void TMonitoringFrameModel::CopyAt(double aX, double aY) {
  if (FPersistent) AssertCurrentUserObjectAccessible(FGUID, FCaption);
  TMonitoringElement* e = MonitoringElementAtPoint(aX, aY);
  if (e == nullptr) return;
  SetCopiedMonitoringElementGUID(e->GUID());
  e->StartCopyFlash();
}

TMonitoringElement* TMonitoringFrameModel::PasteAt(double aX, double aY) {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  TMonitoringElement* source = FindMonitoringElementInFrames(CopiedMonitoringElementGUID());
  if (source == nullptr) return nullptr;
  // Created through the source's class, so the copy has the same concrete type before Assign fills
  // it. The position is set after Assign, which could otherwise overwrite it; unlike an added
  // element, a pasted one is not snapped.
  std::unique_ptr<TMonitoringElement> copy = source->ClassType()->Create();
  copy->Assign(source);
  copy->SetPosition(aX, aY);
  TMonitoringElement* element = copy.get();
  Append(std::move(copy));
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(KindText(element->Kind(), kAddedTexts)));
  return element;
}

void TMonitoringFrameModel::SetBackgroundImagePath(const std::string& aPath) {
  // The path is kept even when the file is missing, so the next save does not lose the setting.
  FBackgroundImagePath = aPath;
  if (!aPath.empty() && FileExists(aPath)) FBackgroundImageFile = aPath;
}

void TMonitoringFrameModel::BackgroundSettingsChanged() {
  AssertPermissionAndObjectIfPersistent(TUserPermission::upEditMonitorings);
  SaveAttachableFrameIfPersistent();
  JournalChange(LoadResString(rsMonitoringBackgroundSettings));
}

void TMonitoringFrameModel::SaveMonitoring() {
  TMemIniFile ini(ConfigFile(), TIniEncoding::UTF8);
  // Emptied first because sections are numbered by position. After a deletion from three elements,
  // an old "MonitoringElement2" would otherwise remain, and the loader would bring it back.
  ini.Clear();
  SaveAttachableFrame(ini);
  ini.WriteInteger(kSection, "GridStep", FGridStep);
  ini.WriteBool(kSection, "BackgroundImageVisible", BackgroundImageVisible);
  ini.WriteString(kSection, "BackgroundImagePath", FBackgroundImagePath);
  ini.WriteInteger(kSection, "BackgroundImageWrapMode", static_cast<int32_t>(BackgroundImageWrapMode));
  ini.WriteString(kSection, "Comment", Comment);
  for (std::size_t i = 0; i < FElements.size(); ++i)
    FElements[i]->SaveMonitoringElement(ini, "MonitoringElement" + std::to_string(i));
  ini.UpdateFile();
}

// Missing keys keep the current values, which are passed as defaults. Elements are added to those
// already held, so the call expects a new screen; a second call would double them.
void TMonitoringFrameModel::LoadMonitoring(const std::string& aFile) {
  TMemIniFile ini(aFile, TIniEncoding::UTF8);
  LoadAttachableFrame(ini);
  SetGridStep(ini.ReadInteger(kSection, "GridStep", FGridStep));
  BackgroundImageVisible = ini.ReadBool(kSection, "BackgroundImageVisible", BackgroundImageVisible);
  SetBackgroundImagePath(ini.ReadString(kSection, "BackgroundImagePath", FBackgroundImagePath));
  if (ini.ValueExists(kSection, "BackgroundImageWrapMode")) {
    // Only the low byte counts: 258 becomes 2, while the default -1 becomes 255 and falls to the
    // stretched mode below.
    const auto mode = static_cast<uint8_t>(ini.ReadInteger(kSection, "BackgroundImageWrapMode", -1) & 0xFF);
    // The stored value is not checked; one the screen does not know stretches.
    BackgroundImageWrapMode = mode <= 5 ? static_cast<TMonitoringWrapMode>(mode) : TMonitoringWrapMode::Stretch;
  }
  Comment = ini.ReadString(kSection, "Comment", Comment);
  for (int i = 0;; ++i) {
    const std::string section = "MonitoringElement" + std::to_string(i);
    if (!ini.SectionExists(section)) break;
    TMonitoringElementClass c = FindMonitoringElementClass(ini.ReadGUID(section, "Identifier", GUID_NULL));
    // An unknown kind is passed over but its number is used up, so the sections after it are still
    // read.
    if (c == nullptr) continue;
    std::unique_ptr<TMonitoringElement> element = c->Create();
    element->LoadMonitoringElement(ini, section);
    Append(std::move(element));
  }
  // A missing background is only journalled; the screen is loaded all the same.
  if (FPersistent && BackgroundImageVisible && !FileExists(FBackgroundImagePath) && mrl::Journal != nullptr)
    mrl::Journal->JournalAttachableFrameError(
        *this, LoadResString(rsMonitoringBackgroundMissing, {FBackgroundImagePath}));
}

void TMonitoringFrameModel::SetLayoutSize(double aWidth, double aHeight) {
  FLayoutWidth = aWidth;
  FLayoutHeight = aHeight;
}

// Takes the laid-out width, then the stored one, then the design width, each if it is at least 1.
// The negated comparison also catches NaN, so the result is 1 or more.
double TMonitoringFrameModel::ViewportWidth() const {
  double w = FLayoutWidth >= 1 ? FLayoutWidth : FWidth;
  if (!(w >= 1)) w = kDesignWidth;
  return std::floor(w);
}

// The layout height already excludes the toolbar, the stored height does not. A stored 320 gives
// 298; a stored 20 would give -2 and so falls back to the design height, again 298.
double TMonitoringFrameModel::ViewportHeight() const {
  double h = FLayoutHeight >= 1 ? FLayoutHeight : FHeight - kToolbarHeight;
  if (!(h >= 1)) h = kDesignHeight - kToolbarHeight;
  return std::floor(h);
}

void TMonitoringFrameModel::CheckMonitoringImage(std::string_view aExtension) const {
  if (!ImageRenderer()) throw std::runtime_error("No monitoring screen renderer is installed");
  // A size read from the file may be anything: refused before any drawing.
  const auto side = [](double aSide) { return static_cast<int64_t>(std::min(aSide, 1e15)); };
  CheckPictureSize(side(ViewportWidth()), side(ViewportHeight()),
                   aExtension == ".pdf" ? TPictureUse::PDFPage : TPictureUse::Image);
}

// Called on the main thread, because it edits the list of live screens and reads the elements. The
// file path and the copied GUID are the original's, so the copy is for drawing and not for saving.
std::unique_ptr<TMonitoringFrameModel> TMonitoringFrameModel::SnapshotCopy() const {
  auto copy = std::make_unique<TMonitoringFrameModel>(FPersistent);
  auto& frames = LiveFrames();
  // The constructor has just listed the copy as a live screen. It is taken out here, and the flag
  // cleared below keeps the destructor, which may run on a worker, away from that list.
  frames.erase(std::remove(frames.begin(), frames.end(), copy.get()), frames.end());
  copy->FFollowsObjects = false;
  copy->FGUID = FGUID;
  copy->FCaption = FCaption;
  copy->FWidth = FWidth;
  copy->FHeight = FHeight;
  copy->FLayoutWidth = FLayoutWidth;
  copy->FLayoutHeight = FLayoutHeight;
  copy->FGridStep = FGridStep;
  copy->BackgroundImageVisible = BackgroundImageVisible;
  copy->BackgroundImageWrapMode = BackgroundImageWrapMode;
  copy->Comment = Comment;
  copy->FBackgroundImagePath = FBackgroundImagePath;
  copy->FBackgroundImageFile = FBackgroundImageFile;
  // Walks the stacking order, so in the copy the owning list has that order too. Append is
  // bypassed to leave the snapshots without a repaint handler, and an element that yields no
  // snapshot is left out.
  for (TMonitoringElement* e : FZOrder)
    if (std::unique_ptr<TMonitoringElement> snapshot = e->Snapshot()) {
      copy->FZOrder.push_back(snapshot.get());
      copy->FElements.push_back(std::move(snapshot));
    }
  return copy;
}

// Checks again even after PrepareSave has done so, since other callers come here directly. The
// renderer is asked for a PNG when a PDF is wanted, and PDFStream wraps the result.
std::string TMonitoringFrameModel::SaveMonitoringImage(std::string_view aExtension) {
  CheckMonitoringImage(aExtension);
  if (aExtension == ".pdf") return PDFStream(ImageRenderer()(*this, ".png"));
  return ImageRenderer()(*this, aExtension);
}

void TMonitoringFrameModel::SaveMonitoringImageToFile(const std::string& aFile) {
  const std::size_t slash = aFile.find_last_of("/\\");
  const std::size_t dot = aFile.find_last_of('.');
  // A dot counts only after the last slash: "out.d/screen" has the slash at 5 and the dot at 3, so
  // its extension is empty, while "out.d/screen.png" gives ".png".
  const std::string extension =
      dot == std::string::npos || (slash != std::string::npos && dot < slash) ? std::string() : aFile.substr(dot);
  // The picture is complete before the file is touched, so a failed drawing leaves an existing
  // file as it was.
  const std::string bytes = SaveMonitoringImage(extension);
  AtomicWriteFile(aFile, bytes);
}

void TMonitoringFrameModel::GetAreasHTMForWebInterface(std::vector<std::string>& aLines) const {
  for (const auto& e : FElements) {
    char coords[160];
    // The corners are left, top, right and bottom: an element at 10,20 of size 100 by 50 gives
    // "10,20,110,70". With no decimals the text holds no locale-dependent separator, and snprintf
    // cuts whatever exceeds the buffer.
    std::snprintf(coords, sizeof coords, "%.0f,%.0f,%.0f,%.0f", e->X(), e->Y(), e->X() + e->Width(),
                  e->Y() + e->Height());
    aLines.push_back(std::string("<area shape=\"rect\" coords=\"") + coords +
                     "\" href=\"javascript:void(0)\" title=\"" + EscapeHTML(e->GetHintString()) + "\">");
  }
}

std::vector<TMonitoringRect> TMonitoringFrameModel::AnimatedRects(int64_t aT) const {
  std::vector<TMonitoringRect> rects;
  for (const auto& e : FElements)
    if (e->AnimatingAt(aT)) rects.push_back({e->X(), e->Y(), e->Width(), e->Height()});
  return rects;
}

std::string TMonitoringFrameModel::ExportReport(TReportFormat aFormat) {
  return SaveMonitoringImage(ReportFormatExtension(aFormat));
}

// The frames belong to whoever supplies aCreate; a null result skips the file. A frame whose
// loading throws is not removed here and keeps what it had read so far.
void LoadMonitoringFrames(const std::function<TMonitoringFrameModel*()>& aCreate,
                          const std::function<void(const std::string&, const std::exception&)>& aFailed) {
  for (const std::string& file : GUIDIniFiles(TMonitoringFrameModel::MonitoringConfigDirectory())) {
    TMonitoringFrameModel* frame = aCreate();
    if (frame == nullptr) continue;
    try {
      frame->LoadMonitoring(file);
    } catch (const std::exception& e) {
      if (aFailed) aFailed(file, e);
    }
  }
}

TWebWriter TMonitoringWebFrame::PrepareSave(int aFormat, const TUser*) {
  // The writer returned below captures a string_view of one of these literals, which have static
  // lifetime and so are still valid when the worker runs.
  static constexpr std::string_view kExtensions[] = {".jpg", ".png", ".pdf"};
  // The check has to come before the table is indexed with aFormat.
  if (aFormat < 0 || aFormat > 2) WebFormatNotProvided();
  const std::string_view extension = kExtensions[aFormat];
  // Refused here, before a worker is given a picture it cannot make.
  FFrame->CheckMonitoringImage(extension);
  // The elements read the devices' state without their monitors: what they
  // show is taken now, on the main thread, and drawn on the worker.
  std::shared_ptr<TMonitoringFrameModel> copy = FFrame->SnapshotCopy();
  // The writer holds the copy by shared_ptr and nothing of FFrame, so the live screen may change
  // or close before the picture is drawn.
  return [copy, extension](const TWebSink& aSink) { aSink(copy->SaveMonitoringImage(extension)); };
}

// Goes through PrepareSave, so both ways of saving refuse the same formats and draw from the same
// kind of copy.
std::string TMonitoringWebFrame::Save(int aFormat, const TUser* aUser) {
  return WriteWhole(PrepareSave(aFormat, aUser));
}

bool TMonitoringWebFrame::PageHTM(const TWebPageContext& aContext, const TWebPageRequest&, TWebPage& aPage) {
  aPage = MonitoringPage(aContext, *this);
  return true;
}

}  // namespace mrl
