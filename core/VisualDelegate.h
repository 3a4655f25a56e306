#pragma once
// Observers of devices, channels and parameters (windows, the device tree).
//
// A delegate adds itself to an object's VisualDelegates list when it starts
// showing the object and takes itself out in Deattach and RemoveForever. The
// lists do not own their delegates. Every call on a delegate runs on the main
// thread: the objects' Synchronized... operations hand the calls over with
// Synchronize (platform/MainThread.h) and wait for them.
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

// Not owning; changed and walked on the main thread only.
using TVisualDelegateList = std::vector<IVisualDelegate*>;

}  // namespace mrl
