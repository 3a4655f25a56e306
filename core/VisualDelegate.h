#pragma once
// Observers of devices, channels and parameters (windows, the device tree).
//
// A delegate adds itself to an object's VisualDelegates list when it starts
// showing the object and takes itself out in Deattach and RemoveForever. The
// lists do not own their delegates. Every call on a delegate runs on the main
// thread: from other threads the objects' attach and update are posted
// (core/VisualUpdates.h) and run there with the device's monitor held, so a
// delegate reads a whole poll; removal is handed over with Synchronize.
#include <algorithm>
#include <atomic>
#include <cstddef>
#include <vector>

namespace mrl {

class IGUIDAble;

class IVisualDelegate {
 public:
  virtual ~IVisualDelegate() = default;
  // Starts observing the object (a TDevice, TChannel or TParameter) and shows it.
  virtual void Attach(IGUIDAble* aObject) = 0;
  // Refreshes what the delegate shows of the object.
  virtual void Update(IGUIDAble* aObject) = 0;
  // Stops observing; called when the object is destroyed. The delegate must
  // take itself out of the object's VisualDelegates.
  virtual void Deattach(IGUIDAble* aObject) = 0;
  // As Deattach, then the delegate forgets the object for good (saves its
  // settings without it). It must take itself out of VisualDelegates.
  virtual void RemoveForever(IGUIDAble* aObject) = 0;
};

// One hand-over of an object's refresh: its delegates are called, then its
// children's hand-overs run, then theirs, before anything else runs on the
// main thread. A delegate that would refresh the children along with their
// parent (the device tree) leaves them to their own calls while one runs.
// The objects' Synchronized updates open one; those opened inside it belong
// to it.
class TVisualRefreshPass {
 public:
  TVisualRefreshPass() { ++FDepth; }
  ~TVisualRefreshPass() { --FDepth; }
  TVisualRefreshPass(const TVisualRefreshPass&) = delete;
  TVisualRefreshPass& operator=(const TVisualRefreshPass&) = delete;

  // False for a direct call of a delegate, which refreshes everything it
  // shows of the object.
  static bool Running() { return FDepth > 0; }

 private:
  // Per thread: without a main thread (tools, tests) each poller runs its
  // own hand-overs.
  static inline thread_local int FDepth = 0;
};

// Not owning; changed and walked on the main thread only. Whether a
// delegate wants the object's updates can be asked from any thread
// (Observed), so a polling thread posts nothing to the main thread for an
// object nobody shows; an answer read while the main thread changes the
// list is at most one poll stale. A quiet delegate keeps its place in the
// list for the object's attach and removal but asks for no update of its own
// (it still gets the updates others ask for).
class TVisualDelegateList {
 public:
  using TItems = std::vector<IVisualDelegate*>;
  using iterator = TItems::iterator;
  using const_iterator = TItems::const_iterator;

  TVisualDelegateList() = default;
  TVisualDelegateList(const TVisualDelegateList&) = delete;
  TVisualDelegateList& operator=(const TVisualDelegateList&) = delete;

  void push_back(IVisualDelegate* aDelegate) {
    FItems.push_back(aDelegate);
    Counted();
  }
  iterator erase(const_iterator aPosition) {
    iterator it = FItems.erase(aPosition);
    Counted();
    return it;
  }
  iterator erase(const_iterator aFirst, const_iterator aLast) {
    iterator it = FItems.erase(aFirst, aLast);
    Counted();
    return it;
  }
  void clear() {
    FItems.clear();
    Counted();
  }
  iterator begin() { return FItems.begin(); }
  iterator end() { return FItems.end(); }
  const_iterator begin() const { return FItems.begin(); }
  const_iterator end() const { return FItems.end(); }
  std::size_t size() const { return FItems.size(); }
  bool empty() const { return FItems.empty(); }
  IVisualDelegate* front() const { return FItems.front(); }
  IVisualDelegate* operator[](std::size_t aIndex) const { return FItems[aIndex]; }

  // The calls on every delegate for the object that owns the list (main
  // thread). A delegate may take itself out meanwhile.
  void AttachAll(IGUIDAble* aObject) {
    for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->Attach(aObject);
  }
  void UpdateAll(IGUIDAble* aObject) {
    for (std::size_t i = 0; i < FItems.size(); ++i) FItems[i]->Update(aObject);
  }
  // From the last to the first, each taking itself out (the object's
  // destruction).
  void DeattachAll(IGUIDAble* aObject) {
    for (std::size_t i = FItems.size(); i-- > 0;)
      if (i < FItems.size()) FItems[i]->Deattach(aObject);
  }
  // Until the list is empty; a delegate that forgot to take itself out must
  // not keep the loop going.
  void RemoveAllForever(IGUIDAble* aObject) {
    while (!FItems.empty()) {
      IVisualDelegate* first = FItems.front();
      first->RemoveForever(aObject);
      if (!FItems.empty() && FItems.front() == first) erase(FItems.begin());
    }
  }

  // Main thread. Whether aDelegate, which is in the list, asks for updates;
  // one that leaves the list asks for them again when it comes back.
  void SetQuiet(IVisualDelegate* aDelegate, bool aQuiet) {
    auto it = std::find(FQuiet.begin(), FQuiet.end(), aDelegate);
    if (aQuiet && it == FQuiet.end()) FQuiet.push_back(aDelegate);
    if (!aQuiet && it != FQuiet.end()) FQuiet.erase(it);
    Counted();
  }

  // Any thread.
  bool Observed() const { return FCount.load(std::memory_order_acquire) != 0; }

 private:
  void Counted() {
    std::erase_if(FQuiet, [this](IVisualDelegate* q) { return std::find(FItems.begin(), FItems.end(), q) == FItems.end(); });
    FCount.store(FItems.size() - FQuiet.size(), std::memory_order_release);
  }
  TItems FItems;
  // Delegates of FItems, each once, that ask for no updates.
  TItems FQuiet;
  std::atomic<std::size_t> FCount{0};
};

}  // namespace mrl
