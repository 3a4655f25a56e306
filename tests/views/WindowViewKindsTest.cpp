// Does every data window kind have its desktop view, one over the kind's own document that gives the document back when it goes?
#include <gtest/gtest.h>

#include <memory>

#include "views/WindowViewKinds.h"
#include "windows/WindowKinds.h"
#include "ViewsTestSupport.h"

namespace mrl::windowviewkindstest {
namespace {

// Holds the table of desktop views against the table of window kinds, by equal size and by looking
// each kind up by name. For each kind it builds a view over a borrowed document, deletes the view
// and expects the document back, then builds a view that makes its own document.
class WindowViewKinds : public viewstest::ViewsFixture {};

TEST_F(WindowViewKinds, EveryWindowKindHasAViewOverItsDocument) {
  EXPECT_EQ(mrl::WindowViewKinds().size(), mrl::WindowKinds().size());
  for (const TWindowKind& kind : mrl::WindowKinds()) {
    SCOPED_TRACE(kind.Name);
    const TWindowViewKind* viewKind = FindWindowViewKind(kind.Name);
    ASSERT_NE(viewKind, nullptr);
    ASSERT_TRUE(viewKind->View && viewKind->OwnView);
    std::unique_ptr<TAttachableFrameModel> model = kind.Create(true);
    TAttachableFrameModel* given = nullptr;
    TWindowView* view = viewKind->View(*model, [&given](TAttachableFrameModel* aModel) { given = aModel; });
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(&view->FrameModel(), model.get());
    EXPECT_EQ(view->GUID(), model->GUID());
    EXPECT_EQ(view->GetFrameIconImageIndex(), model->GetFrameIconImageIndex());
    // The model pointer still owns the document, so the view may only hand it back; freeing it
    // here would delete it twice.
    delete view;
    EXPECT_EQ(given, model.get());

    std::unique_ptr<TWindowView> own(viewKind->OwnView());
    ASSERT_NE(own, nullptr);
    EXPECT_TRUE(own->Persistent());
    // Compared by address: the kind found must be the table's own entry, not an equal copy.
    EXPECT_EQ(WindowKindOf(own->FrameModel()), &kind);
  }
}

}  // namespace
}  // namespace mrl::windowviewkindstest
