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
#include <deque>
#include <functional>
#include <unordered_map>
#include <utility>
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
  // Repaints the view's rows of Fading nodes at each step of the fades (the
  // colour is worked out when a row is drawn); unset, every fading node is
  // reported changed at each step.
  std::function<void()> RepaintFades;
  // Whether the node's colour moves at this step: it fades, or its fade
  // ended since the last step.
  bool Fading(const TDevicesTreeNode* aNode) const;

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
  // What the model keeps of a node it heard of: the flash count it saw
  // last, and the node's fade while one runs (or ended since the last step).
  struct TNodeLook {
    uint64_t Flashes = 0;
    bool Fades = false;
    QColor From;
    qint64 Start = 0;
    int Duration = 0;
  };
  // When a fade that started ends. A restarted fade has an entry for each
  // start; only the one of its last start ends it.
  struct TFadeEnd {
    qint64 End;
    const TDevicesTreeNode* Node;
  };
  void Fade(TDevicesTreeNode* aNode, QColor aFrom, int aDuration);
  void Tick();
  void Forget(const TDevicesTreeNode* aNode);

  // Null once the window is gone (the model is empty then).
  TDevicesTreeFrameModel* FFrame;
  std::unordered_map<const TDevicesTreeNode*, TNodeLook> FLooks;
  // How many of FLooks fade.
  std::size_t FFading = 0;
  // The fade ends by the fades' length, each list soonest first: fades of
  // one length end in the order they started.
  std::vector<std::pair<int, std::deque<TFadeEnd>>> FFadeEnds;
  // When the last step ran: a fade that ended before it was drawn in its
  // final colour then.
  qint64 FLastStep = 0;
  QTimer FTimer;
  QElapsedTimer FClock;
};

}  // namespace mrl
