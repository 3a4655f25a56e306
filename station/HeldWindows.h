#pragma once
// The windows of one kind that the station loads and serves (web pages,
// reports) and that the desktop shows as views of the same documents, so
// what the user edits is what the server and the reports see. A document a
// view borrows lives until the view gives it back, even past the station's
// stop of that kind; the others go at the stop.
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <vector>

namespace mrl {

template <class TModel>
struct THeldWindows {
  std::vector<std::unique_ptr<TModel>> Windows;
  std::set<const void*> Borrowed;
  bool Served = false;

  void FreeUnborrowed() {
    std::erase_if(Windows, [this](const auto& w) { return !Borrowed.contains(w.get()); });
  }
  std::vector<TModel*> List() const {
    std::vector<TModel*> list;
    list.reserve(Windows.size());
    for (const auto& w : Windows) list.push_back(w.get());
    return list;
  }
};

template <class TModel>
struct TBorrowedWindow {
  TModel* Model = nullptr;
  // Gives the document back: the station frees it.
  std::function<void(const void*)> Release;
};

template <class TModel>
TBorrowedWindow<TModel> BorrowHeldWindow(const std::shared_ptr<THeldWindows<TModel>>& aHeld, TModel* aModel) {
  aHeld->Borrowed.insert(aModel);
  return {aModel, [aHeld](const void* aGiven) {
            aHeld->Borrowed.erase(aGiven);
            std::erase_if(aHeld->Windows, [aGiven](const auto& w) { return w.get() == aGiven; });
          }};
}

template <class TModel>
std::vector<TBorrowedWindow<TModel>> BorrowHeldWindows(const std::shared_ptr<THeldWindows<TModel>>& aHeld) {
  std::vector<TBorrowedWindow<TModel>> borrowed;
  if (!aHeld) return borrowed;
  for (const auto& w : aHeld->Windows)
    if (!aHeld->Borrowed.contains(w.get())) borrowed.push_back(BorrowHeldWindow(aHeld, w.get()));
  return borrowed;
}

// Takes a new window into the held list, borrowed at once; null (aModel
// left as it was) when the kind's step does not run.
template <class TModel>
TBorrowedWindow<TModel> AdoptHeldWindow(const std::shared_ptr<THeldWindows<TModel>>& aHeld,
                                        std::unique_ptr<TModel>& aModel) {
  if (!aHeld || !aModel) return {};
  aHeld->Windows.push_back(std::move(aModel));
  return BorrowHeldWindow(aHeld, aHeld->Windows.back().get());
}

}  // namespace mrl
