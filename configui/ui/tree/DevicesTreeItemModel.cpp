/*
 * Shows the nodes of a device-tree window to Qt views and paints their small pictures in code. An
 * index carries the raw address of its node, so rows have to be announced to Qt before and after
 * the nodes change. Texts, pictures and badges are read from the node when a view asks. The colour
 * fades live here: Fade records a start and an end, the timer runs Tick, and data() works the
 * colour out from the clock. The fade records are keyed by node address, so Forget has to run
 * before a node goes away.
 */
#include "configui/ui/tree/DevicesTreeItemModel.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>
#include <algorithm>
#include <map>

namespace mrl {

namespace {

QString Q(const std::string& aText) { return QString::fromStdString(aText); }

// A share of 0 keeps the colour and 1 gives black. Half way through, the green (0, 128, 0) becomes
// (0, 64, 0). The alpha of aFrom is dropped.
QColor Mix(QColor aFrom, double aShare) {
  // Towards black as the fade goes on.
  const double k = 1.0 - aShare;
  return QColor(static_cast<int>(aFrom.red() * k), static_cast<int>(aFrom.green() * k),
                static_cast<int>(aFrom.blue() * k));
}

// The pixmap is filled before the painter opens on it, because a new QPixmap holds undefined
// pixels. The painter is declared after the pixmap and so closes before it goes.
QPixmap Paint(const std::function<void(QPainter&)>& aDraw) {
  QPixmap pixmap(16, 16);
  pixmap.fill(Qt::transparent);
  QPainter p(&pixmap);
  p.setRenderHint(QPainter::Antialiasing);
  aDraw(p);
  return pixmap;
}

// The inset sets the size: 2 leaves a disc 12 pixels wide, 3 leaves 10 and 5 leaves 6. That is how
// the grey channel and measured pictures differ.
void Disc(QPainter& p, QColor aColor, int aInset = 2) {
  p.setPen(QPen(aColor.darker(150), 1));
  p.setBrush(aColor);
  p.drawEllipse(QRectF(aInset, aInset, 16 - 2 * aInset, 16 - 2 * aInset));
}

void Mark(QPainter& p, const QString& aText, QColor aColor = Qt::white) {
  QFont font = p.font();
  // Sized in pixels, not points, so that the sign fits the 16-pixel picture whatever the screen's
  // resolution.
  font.setPixelSize(10);
  font.setBold(true);
  p.setFont(font);
  p.setPen(aColor);
  p.drawText(QRect(0, 0, 16, 16), Qt::AlignCenter, aText);
}

}  // namespace

// Each index is painted once, at its first request, and then served from the map. QPixmap needs
// the running GUI application, so the pictures can't be built during static initialisation.
QIcon DevicesTreeImage(int aIndex) {
  static std::map<int, QIcon> cache;
  auto it = cache.find(aIndex);
  if (it != cache.end()) return it->second;
  const QColor grey(150, 150, 150);
  QPixmap pixmap = Paint([&](QPainter& p) {
    switch (aIndex) {
      case kImageDeviceNotPolled:
        p.setPen(QPen(grey.darker(150), 1));
        p.setBrush(grey);
        // The half-pixel corner puts the one-pixel outline on whole pixels: a line centred on 1.5
        // covers 1 to 2.
        p.drawRoundedRect(QRectF(1.5, 3.5, 13, 9), 2, 2);
        break;
      case kImageChannelNotPolled: Disc(p, grey, 3); break;
      case kImageMeasuredNotPolled: Disc(p, grey, 5); break;
      case kImageCalculatedNotPolled: {
        QPainterPath diamond;
        diamond.moveTo(8, 2);
        diamond.lineTo(14, 8);
        diamond.lineTo(8, 14);
        diamond.lineTo(2, 8);
        diamond.closeSubpath();
        p.setPen(QPen(grey.darker(150), 1));
        p.setBrush(grey);
        p.drawPath(diamond);
        break;
      }
      case kImagePolledInOrder: Disc(p, QColor(60, 170, 60)); break;
      case kImagePollInProgress:
        Disc(p, QColor(50, 120, 220));
        Mark(p, "↻");
        break;
      case kImageError:
        Disc(p, QColor(210, 40, 40));
        Mark(p, "×");
        break;
      case kImageWaiting: Disc(p, QColor(235, 190, 40)); break;
      case kImageThresholdLow:
        Disc(p, QColor(240, 200, 60));
        // Black, as the white of the other marks would hardly show on this pale yellow.
        Mark(p, "!", Qt::black);
        break;
      case kImageThresholdMedium:
        Disc(p, QColor(245, 140, 30));
        Mark(p, "!");
        break;
      case kImageThresholdHigh:
        Disc(p, QColor(200, 20, 20));
        Mark(p, "!");
        break;
      case kImageActiveThresholds:
        p.setPen(QPen(QColor(200, 80, 0), 2));
        p.drawLine(2, 5, 14, 5);
        p.drawLine(2, 11, 14, 11);
        break;
      case kImageActiveNotifications: {
        p.setPen(QPen(QColor(120, 60, 170), 1));
        p.setBrush(QColor(170, 110, 220));
        QPainterPath bell;
        bell.moveTo(3, 12);
        bell.cubicTo(4, 10, 4, 3, 8, 3);
        bell.cubicTo(12, 3, 12, 10, 13, 12);
        bell.closeSubpath();
        p.drawPath(bell);
        p.drawEllipse(QRectF(6.5, 12, 3, 3));
        break;
      }
      case kImageActiveMQTTExport:
        p.setPen(QPen(QColor(0, 140, 160), 2));
        p.drawLine(3, 8, 12, 8);
        p.drawLine(9, 5, 12, 8);
        p.drawLine(9, 11, 12, 8);
        break;
      // An index without a case above still gets a picture, a blue-grey disc, and is cached like
      // the others.
      default: Disc(p, QColor(90, 110, 140)); break;
    }
  });
  return cache[aIndex] = QIcon(pixmap);
}

TDevicesTreeItemModel::TDevicesTreeItemModel(TDevicesTreeFrameModel& aFrame, QObject* aParent)
    : QAbstractItemModel(aParent), FFrame(&aFrame) {
  FFrame->AddObserver(this);
  // 40 ms is 25 steps a second. The timer isn't started here: Fade starts it and Tick stops it
  // when nothing fades.
  FTimer.setInterval(40);
  QObject::connect(&FTimer, &QTimer::timeout, this, [this] { Tick(); });
  // Started once and not restarted, so the starts and ends of the fades are milliseconds on one
  // common scale.
  FClock.start();
}

TDevicesTreeItemModel::~TDevicesTreeItemModel() {
  // After FrameDestroyed the pointer is null, and there is no window left to unregister from.
  if (FFrame != nullptr) FFrame->RemoveObserver(this);
}

// The looks and the fade ends hold addresses of the window's nodes, so they go together with it,
// and the timer stops before it could follow them. With FFrame null, rowCount answers 0 when the
// views ask again after the reset.
void TDevicesTreeItemModel::FrameDestroyed() {
  beginResetModel();
  FFrame = nullptr;
  FLooks.clear();
  FFading = 0;
  FFadeEnds.clear();
  FTimer.stop();
  endResetModel();
}

QModelIndex TDevicesTreeItemModel::IndexOf(const TDevicesTreeNode* aNode) const {
  if (aNode == nullptr) return {};
  // The cast is there because NodeOf hands the same address back as a node that may be changed.
  return createIndex(aNode->Row(), 0, const_cast<TDevicesTreeNode*>(aNode));
}

TDevicesTreeNode* TDevicesTreeItemModel::NodeOf(const QModelIndex& aIndex) const {
  return aIndex.isValid() ? static_cast<TDevicesTreeNode*>(aIndex.internalPointer()) : nullptr;
}

// The invisible top level has one row, the root node; below it a row is a position in the parent's
// Children. A negative row, one past the end or a column other than 0 gives an invalid index.
QModelIndex TDevicesTreeItemModel::index(int aRow, int aColumn, const QModelIndex& aParent) const {
  if (aColumn != 0 || aRow < 0) return {};
  if (FFrame == nullptr) return {};
  if (!aParent.isValid()) return aRow == 0 ? IndexOf(FFrame->Root()) : QModelIndex();
  TDevicesTreeNode* parent = NodeOf(aParent);
  if (aRow >= static_cast<int>(parent->Children.size())) return {};
  return createIndex(aRow, 0, parent->Children[aRow].get());
}

QModelIndex TDevicesTreeItemModel::parent(const QModelIndex& aIndex) const {
  TDevicesTreeNode* node = NodeOf(aIndex);
  // A node without a parent gives the invalid index, which Qt takes for the top level.
  return node == nullptr ? QModelIndex() : IndexOf(node->Parent);
}

int TDevicesTreeItemModel::rowCount(const QModelIndex& aParent) const {
  if (FFrame == nullptr) return 0;
  if (!aParent.isValid()) return 1;
  return static_cast<int>(NodeOf(aParent)->Children.size());
}

int TDevicesTreeItemModel::columnCount(const QModelIndex&) const { return 1; }

QVariant TDevicesTreeItemModel::data(const QModelIndex& aIndex, int aRole) const {
  const TDevicesTreeNode* node = NodeOf(aIndex);
  if (node == nullptr) return {};
  switch (aRole) {
    case Qt::DisplayRole:
      return node->Kind == TDevicesTreeNodeKind::Root ? Q(LoadResString(rsDevicesTreeAllDevices)) : Q(node->Text);
    case Qt::DecorationRole:
      return node->Kind == TDevicesTreeNodeKind::Root ? DevicesTreeImage(kImageFrame)
                                                      : DevicesTreeImage(node->ImageIndex);
    case Qt::ForegroundRole: {
      auto it = FLooks.find(node);
      // Fades decides, not the clock, so a node that was only remembered for its flash count is
      // drawn in plain black.
      if (it == FLooks.end() || !it->second.Fades) return QColor(Qt::black);
      const TNodeLook& look = it->second;
      // The clock is read at each drawing, so a late step skips colours but doesn't stretch the
      // fade. 300 ms into a fade of 750 the share is 0.4. The limit of 1 covers a fade that has
      // ended but that Tick hasn't retired yet.
      const double share = std::min(1.0, static_cast<double>(FClock.elapsed() - look.Start) / look.Duration);
      return Mix(look.From, share);
    }
    case BadgesRole: {
      QList<QVariant> images;
      // In the order of node->Badges, as are the hints below, so a position in one list matches
      // the same position in the other.
      for (TDevicesTreeBadge b : node->Badges) images.push_back(DevicesTreeBadgeInfo(b).ImageIndex);
      return images;
    }
    case BadgeHintsRole:
    case Qt::ToolTipRole: {
      QStringList hints;
      for (TDevicesTreeBadge b : node->Badges) hints.push_back(Q(LoadResString(*DevicesTreeBadgeInfo(b).Hint)));
      return aRole == Qt::ToolTipRole ? QVariant(hints.join("\n")) : QVariant(hints);
    }
    default: return {};
  }
}

void TDevicesTreeItemModel::NodeInserting(TDevicesTreeNode* aParent, int aRow) {
  // Qt wants this before the child is in the parent's list, and endInsertRows once it is there.
  beginInsertRows(IndexOf(aParent), aRow, aRow);
}
void TDevicesTreeItemModel::NodeInserted() { endInsertRows(); }

// Goes through the whole subtree, since the children leave with their parent. FFading is lowered
// for each running fade; otherwise it would never reach 0 and the timer would not stop.
void TDevicesTreeItemModel::Forget(const TDevicesTreeNode* aNode) {
  // Its entry in FFadeEnds finds no fade when it comes up.
  auto it = FLooks.find(aNode);
  if (it != FLooks.end()) {
    if (it->second.Fades) --FFading;
    FLooks.erase(it);
  }
  for (const auto& child : aNode->Children) Forget(child.get());
}

void TDevicesTreeItemModel::NodeRemoving(TDevicesTreeNode* aParent, int aRow) {
  // Has to come while the child is still in Children, as the subtree is walked from there.
  Forget(aParent->Children[aRow].get());
  beginRemoveRows(IndexOf(aParent), aRow, aRow);
}
void TDevicesTreeItemModel::NodeRemoved() { endRemoveRows(); }

void TDevicesTreeItemModel::NodeChanged(TDevicesTreeNode* aNode) {
  // A polled parameter's refresh flashes it green.
  if (aNode->Flashes != 0) {
    TNodeLook& look = FLooks[aNode];
    // A change without a new flash count only repaints. With 3 remembered, a count of 4 starts a
    // flash, and a second report of 4 does not.
    if (aNode->Flashes != look.Flashes) {
      look.Flashes = aNode->Flashes;
      Fade(aNode, QColor(0xFF008000), 750);
    }
  }
  const QModelIndex index = IndexOf(aNode);
  emit dataChanged(index, index);
}

void TDevicesTreeItemModel::NodeExpandedChanged(TDevicesTreeNode* aNode) {
  if (ExpandedChanged) ExpandedChanged(aNode);
}

void TDevicesTreeItemModel::NodeAnimated(TDevicesTreeNode* aNode, TDevicesTreeAnimation aAnimation) {
  // Any animation other than Copy gets the pale yellow.
  Fade(aNode, aAnimation == TDevicesTreeAnimation::Copy ? QColor(0xFF90EE90) : QColor(0xFFFFFFE0), 1000);
  const QModelIndex index = IndexOf(aNode);
  // Reported at once, so the first colour doesn't wait for the next step. Naming the role tells
  // the views that nothing but the colour changed.
  emit dataChanged(index, index, {Qt::ForegroundRole});
}

bool TDevicesTreeItemModel::Fading(const TDevicesTreeNode* aNode) const {
  auto it = FLooks.find(aNode);
  return it != FLooks.end() && it->second.Fades;
}

void TDevicesTreeItemModel::Fade(TDevicesTreeNode* aNode, QColor aFrom, int aDuration) {
  const qint64 now = FClock.elapsed();
  TNodeLook& look = FLooks[aNode];
  // A restart of a running fade isn't counted again, as FFading counts nodes and not starts.
  if (!look.Fades) ++FFading;
  look.Fades = true;
  look.From = aFrom;
  look.Start = now;
  look.Duration = aDuration;
  auto ends = std::find_if(FFadeEnds.begin(), FFadeEnds.end(), [&](const auto& e) { return e.first == aDuration; });
  if (ends == FFadeEnds.end()) ends = FFadeEnds.insert(FFadeEnds.end(), {aDuration, {}});
  // The entry of an earlier start stays in the list. Looking for it here would cost a search, and
  // Tick tells it by its end time.
  ends->second.push_back({now + aDuration, aNode});
  if (!FTimer.isActive()) {
    FLastStep = now;
    FTimer.start();
  }
}

// Retires a fade one step after its end. One that ends at 1750 is still kept at the step of 1760,
// where the step before was at 1720, and is drawn black; the step of 1800 compares with 1760 and
// retires it.
void TDevicesTreeItemModel::Tick() {
  const qint64 now = FClock.elapsed();
  // Without a view to repaint every fading node reports its new colour.
  if (!RepaintFades)
    for (const auto& [node, look] : FLooks)
      if (look.Fades) {
        const QModelIndex index = IndexOf(node);
        emit dataChanged(index, index, {Qt::ForegroundRole});
      }
  // Only the fades that ended are looked at, not every one that runs (a
  // thousand polled devices keep ten thousand going). A fade that ended
  // since the last step stays one step more, so its row is drawn in the
  // final colour.
  for (auto& [duration, ends] : FFadeEnds)
    while (!ends.empty() && ends.front().End <= FLastStep) {
      const TFadeEnd end = ends.front();
      ends.pop_front();
      auto it = FLooks.find(end.Node);
      // Forgotten, or restarted after this start.
      if (it == FLooks.end() || !it->second.Fades || it->second.Start + it->second.Duration != end.End) continue;
      it->second.Fades = false;
      --FFading;
    }
  FLastStep = now;
  if (RepaintFades) RepaintFades();
  if (FFading == 0) {
    FTimer.stop();
    // What is left belongs to forgotten or restarted fades, so it can go with the last running
    // one.
    FFadeEnds.clear();
  }
}

}  // namespace mrl
