#include "views/WindowView.h"

#include <QAction>
#include <QCursor>
#include <QEvent>
#include <QHBoxLayout>
#include <QMenu>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>
#include <map>

#include "views/dialogs/WindowDialogs.h"
#include "widgets/FormKit.h"
#include "widgets/Messages.h"
#include "widgets/TranslateUI.h"
#include "windows/reports/Autoreport.h"

namespace mrl {

namespace {

std::function<void(QMenu*)>& PopupHook() {
  static std::function<void(QMenu*)> hook;
  return hook;
}

// A picture of 16 x 16: a tinted plate with a short mark.
QIcon Plate(QColor aColor, const QString& aMark) {
  QPixmap pixmap(32, 32);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  p.setPen(aColor.darker(140));
  p.setBrush(aColor);
  p.drawRoundedRect(QRectF(2, 2, 28, 28), 6, 6);
  p.setPen(Qt::white);
  QFont font = p.font();
  font.setBold(true);
  font.setPixelSize(aMark.size() > 2 ? 11 : aMark.size() > 1 ? 14 : 19);
  p.setFont(font);
  p.drawText(QRectF(0, 0, 32, 32), Qt::AlignCenter, aMark);
  return QIcon(pixmap);
}

}  // namespace

QIcon WindowImage(TWindowImage aImage) {
  static std::map<TWindowImage, QIcon> cache;
  auto it = cache.find(aImage);
  if (it != cache.end()) return it->second;
  const QColor blue(0x2f, 0x6f, 0xb5), green(0x2e, 0x8b, 0x57), grey(0x6b, 0x72, 0x80), red(0xc0, 0x39, 0x2b),
      amber(0xd4, 0x8a, 0x00), violet(0x7d, 0x4c, 0xa8);
  QIcon icon;
  switch (aImage) {
    case TWindowImage::Refresh: icon = Plate(green, QStringLiteral("↻")); break;
    case TWindowImage::Settings: icon = Plate(grey, QStringLiteral("⚙")); break;
    case TWindowImage::Save: icon = Plate(blue, QStringLiteral("↓")); break;
    case TWindowImage::Add: icon = Plate(green, QStringLiteral("+")); break;
    case TWindowImage::Remove: icon = Plate(red, QStringLiteral("−")); break;
    case TWindowImage::Parameter: icon = Plate(blue, QStringLiteral("P")); break;
    case TWindowImage::Database: icon = Plate(blue, QStringLiteral("DB")); break;
    case TWindowImage::RealTime: icon = Plate(green, QStringLiteral("RT")); break;
    case TWindowImage::Eye: icon = Plate(grey, QStringLiteral("◉")); break;
    case TWindowImage::Order: icon = Plate(grey, QStringLiteral("⇅")); break;
    case TWindowImage::Txt: icon = Plate(grey, QStringLiteral("TXT")); break;
    case TWindowImage::Xls: icon = Plate(green, QStringLiteral("CSV")); break;
    case TWindowImage::Pdf: icon = Plate(red, QStringLiteral("PDF")); break;
    case TWindowImage::Comment: icon = Plate(amber, QStringLiteral("✎")); break;
    case TWindowImage::Report: icon = Plate(violet, QStringLiteral("✉")); break;
    case TWindowImage::StatisticView: icon = Plate(violet, QStringLiteral("ƒ")); break;
    case TWindowImage::StatisticViewEdit: icon = Plate(violet, QStringLiteral("ƒ✎")); break;
    case TWindowImage::Manual: icon = Plate(amber, QStringLiteral("MS")); break;
    case TWindowImage::Warning: icon = Plate(amber, QStringLiteral("!")); break;
    case TWindowImage::Error: icon = Plate(red, QStringLiteral("✕")); break;
    case TWindowImage::Filter: icon = Plate(grey, QStringLiteral("⌕")); break;
    case TWindowImage::Chunk: icon = Plate(blue, QStringLiteral("▦")); break;
  }
  cache.emplace(aImage, icon);
  return icon;
}

TWindowView::TWindowView(std::unique_ptr<TAttachableFrameModel> aModel, std::string aClassName, QWidget* aParent)
    : TAttachableFrame(aParent, aModel->Persistent()), FModel(std::move(aModel)), FClassName(std::move(aClassName)) {
  FToolBar = new QWidget(this);
  FToolBar->setObjectName("ToolBar");
  FToolBarLayout = new QHBoxLayout(FToolBar);
  FToolBarLayout->setContentsMargins(2, 2, 2, 2);
  FToolBarLayout->setSpacing(1);
  MainLayout()->addWidget(FToolBar);
  // The document tells the shell, through the view, that it shows nothing
  // any more; the shell then frees this view (queued, after the event).
  FModel->NonPersistentFrameBecameMeaninglessEvent = [this](TAttachableFrameModel*) {
    if (NonPersistentFrameBecameMeaninglessEvent) NonPersistentFrameBecameMeaninglessEvent(this);
  };
  SetDesignSize(static_cast<int>(std::lround(FModel->OriginalWidth())),
                static_cast<int>(std::lround(FModel->OriginalHeight())));
  SyncFromModel();
}

TWindowView::~TWindowView() {
  FModel->NonPersistentFrameBecameMeaninglessEvent = nullptr;
}

void TWindowView::SyncFromModel() {
  FGUID = FModel->GUID();
  FCaption = FModel->Caption();
  FPersistent = FModel->Persistent();
  const int w = static_cast<int>(std::lround(FModel->Width()));
  const int h = static_cast<int>(std::lround(FModel->Height()));
  if (w > 0 && h > 0) resize(w, h);
}

void TWindowView::OnRename() {
  if (FRenaming) return;
  FRenaming = true;
  // The base stored the new text in FCaption; the document holds the truth.
  if (FModel->Caption() != FCaption) FModel->SetCaption(FCaption);
  FRenaming = false;
}

void TWindowView::SaveAttachableFrameIfPersistent() {
  FModel->SetSize(width(), height());
  FModel->SaveAttachableFrameIfPersistent();
}

void TWindowView::OnIdle(bool& aDone) {
  UpdateControls();
  aDone = true;
}

bool TWindowView::Command(const std::function<void()>& aHandler) {
  try {
    aHandler();
    return true;
  } catch (...) {
    ApplicationException(std::current_exception());
    return false;
  }
}

QToolButton* TWindowView::AddSpeedButton(const char* aName, const char* aHint, TWindowImage aImage,
                                         std::function<void()> aClick, bool aCheckable) {
  auto* button = new QToolButton(FToolBar);
  button->setObjectName(aName);
  button->setToolTip(QString::fromUtf8(aHint));
  button->setIcon(WindowImage(aImage));
  button->setIconSize(QSize(16, 16));
  button->setAutoRaise(true);
  button->setCheckable(aCheckable);
  button->setFocusPolicy(Qt::TabFocus);
  QObject::connect(button, &QToolButton::clicked, button, [click = std::move(aClick)] { Command(click); });
  FToolBarLayout->addWidget(button);
  return button;
}

QAction* TWindowView::AddMenuItem(QMenu* aMenu, const char* aName, const char* aText, std::function<void()> aClick,
                                  bool aCheckable) {
  auto* action = aMenu->addAction(QString::fromUtf8(aText));
  action->setObjectName(aName);
  action->setCheckable(aCheckable);
  QObject::connect(action, &QAction::triggered, action, [click = std::move(aClick)] { Command(click); });
  return action;
}

void TWindowView::Popup(QMenu* aMenu) {
  if (PopupHook()) {
    PopupHook()(aMenu);
    return;
  }
  aMenu->popup(QCursor::pos());
}

void TWindowView::SetPopupHook(std::function<void(QMenu*)> aHook) { PopupHook() = std::move(aHook); }

void TWindowView::AutoreportCommand(TAutoreport& aAutoreport, const std::string& aJournalComment) {
  FModel->AssertPermissionAndObjectIfPersistent(FModel->GetEditPermission());
  if (!EditAutoreport(aAutoreport, this)) return;
  FModel->SettingsCommand(aJournalComment, [] {});
}

void TWindowView::SetAutoreportButton(QToolButton* aButton) {
  FAutoreportButton = aButton;
  if (aButton != nullptr) aButton->setVisible(FModel->Persistent());
}

void TWindowView::Translate() { TranslateUI(this, FClassName); }

}  // namespace mrl
