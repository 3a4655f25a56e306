#pragma once
// A control of a window found by its object name, as the user sees it: the
// tests never reach into a view's members, so a view can be reshaped without
// rewriting them.
#include <gtest/gtest.h>

#include <QObject>
#include <QString>

namespace mrl::test {

// The child of aRoot named aName (searched through all descendants); a
// failed expectation and null when there is none.
template <class T>
T* Find(const QObject& aRoot, const char* aName) {
  T* child = aRoot.findChild<T*>(QString::fromUtf8(aName));
  EXPECT_NE(child, nullptr) << "no control named " << aName;
  return child;
}

}  // namespace mrl::test
