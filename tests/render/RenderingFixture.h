#pragma once
// A fixture whose tests draw: the drawing set-up lives as long as each test.
#include <memory>

#include "render/RenderSetup.h"

namespace mrl::windowstest {

template <class TBase>
class TRenderingFixture : public TBase {
 protected:
  void SetUp() override {
    TBase::SetUp();
    FRendering = std::make_unique<TRenderingScope>();
  }
  void TearDown() override {
    FRendering.reset();
    TBase::TearDown();
  }
  std::unique_ptr<TRenderingScope> FRendering;
};

}  // namespace mrl::windowstest
