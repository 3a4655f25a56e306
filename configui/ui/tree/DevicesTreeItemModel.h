#pragma once
// The Qt model over a device-tree window's nodes: the root "all devices"
// item on top, devices, channels and parameters below. It repaints only the
// nodes the window reports as changed, and fades a node's text colour after
// a copy, a cut or a refresh of a polled parameter.
#include <QAbstractItemModel>
#include <QColor>
#include <QElapsedTimer>
#include <QIcon>
#include <QTimer>
#include <functional>
#include <queue>
#include <unordered_map>
#include <vector>

#include "windows/devicestree/DevicesTreeFrameModel.h"

namespace mrl {

// The node pictures of the window, by image index (16 × 16).
QIcon DevicesTreeImage(int aIndex);

class TDevicesTreeItemModel : public QAbstractItemModel, public IDevicesTreeObserver {
 public:
  // The badges of a node: a list of image indexes, and their hints.
  static constexpr int BadgesRole = Qt::UserRole + 1;
  static constexpr int BadgeHintsRole = Qt::UserRole + 2;

  TDevicesTreeItemModel(TDevicesTreeFrameModel& aFrame, QObject* aParent = nullptr);
  ~TDevicesTreeItemModel() override;

  QModelIndex index(int aRow, int aColumn, const QModelIndex& aParent = QModelIndex()) const override;
  QModelIndex parent(const QModelIndex& aIndex) const override;
  int rowCount(const QModelIndex& aParent = QModelIndex()) const override;
  int columnCount(const QModelIndex& aParent = QModelIndex()) const override;
  QVariant data(const QModelIndex& aIndex, int aRole = Qt::DisplayRole) const override;

  QModelIndex IndexOf(const TDevicesTreeNode* aNode) const;
  TDevicesTreeNode* NodeOf(const QModelIndex& aIndex) const;

  // The view follows the window's expanded states with these.
  std::function<void(TDevicesTreeNode*)> ExpandedChanged;
  // Repaints the view while fades run (the colour is worked out when a row
  // is drawn); unset, every fading node is reported changed at each step.
  std::function<void()> RepaintFades;

  // IDevicesTreeObserver
  void NodeInserting(TDevicesTreeNode* aParent, int aRow) override;
  void NodeInserted() override;
  void NodeRemoving(TDevicesTreeNode* aParent, int aRow) override;
  void NodeRemoved() override;
  void NodeChanged(TDevicesTreeNode* aNode) override;
  void NodeExpandedChanged(TDevicesTreeNode* aNode) override;
  void NodeAnimated(TDevicesTreeNode* aNode, TDevicesTreeAnimation aAnimation) override;
  void FrameDestroyed() override;

 private:
  struct TFade {
    QColor From;
    qint64 Start;
    int Duration;
  };
  // When each running fade ends, soonest first (at most one entry a node; a
  // restarted fade's entry still holds its earlier end).
  struct TFadeEnd {
    qint64 End;
    const TDevicesTreeNode* Node;
    bool operator>(const TFadeEnd& aOther) const { return End > aOther.End; }
  };
  void Fade(TDevicesTreeNode* aNode, QColor aFrom, int aDuration);
  void Tick();
  void Forget(const TDevicesTreeNode* aNode);

  // Null once the window is gone (the model is empty then).
  TDevicesTreeFrameModel* FFrame;
  std::unordered_map<const TDevicesTreeNode*, TFade> FFades;
  std::priority_queue<TFadeEnd, std::vector<TFadeEnd>, std::greater<TFadeEnd>> FFadeEnds;
  std::unordered_map<const TDevicesTreeNode*, uint64_t> FFlashes;
  QTimer FTimer;
  QElapsedTimer FClock;
};

}  // namespace mrl
