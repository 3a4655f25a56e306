#pragma once
// What the terminal settings frames share: the in-use and validity colours,
// the technological-number box rules, lists with one occurrence taken out,
// and the background search every frame with a search runs: its work on a
// worker thread, its windows and the frame's controls only on the main
// thread.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "configui/device/CommunicationSettings.h"
#include "configui/device/FormState.h"
#include "core/LanguageManager.h"

namespace mrl {
class IDeviceCommandUserInterface;
}

namespace mrl::configui {

// An entry that another device already uses.
inline constexpr uint32_t kTextInUse = 0xFFB8860Bu;

MRL_RESOURCESTRING(rsTechNumberHint, "Восьмизначный номер с наклейки со штрихкодом");
MRL_RESOURCESTRING(rsTechNumberLabel, "Технологический номер");
MRL_RESOURCESTRING(rsTechNumberExists, "Прибор с таким технологическим номером уже существует");
MRL_RESOURCESTRING(rsSearchCaption, "Поиск приборов");
MRL_RESOURCESTRING(rsFoundDevices, "Обнаруженные приборы");
MRL_RESOURCESTRING(rsColumnDevice, "Название");
MRL_RESOURCESTRING(rsColumnTechNumber, "Тех. номер");
MRL_RESOURCESTRING(rsPortLabel, "Порт");
MRL_RESOURCESTRING(rsHostLabel, "IP-адрес/имя хоста");
MRL_RESOURCESTRING(rsHostExists, "Прибор с таким IP-адресом/хостом уже существует");
MRL_RESOURCESTRING(rsColumnIPAddress, "IP-адрес");

inline constexpr char kDefaultTechNumber[] = "10000000";

// What a technological-number box keeps of typed text: digits, at most 8.
std::string TechNumberText(const std::string& aTyped);
inline bool TechNumberComplete(const std::string& aText) { return aText.size() == 8; }
// Red unless 8 characters; the in-use colour over that when aInUse.
uint32_t TechNumberColor(const std::string& aText, bool aInUse);
inline uint32_t InUseColor(bool aInUse) { return aInUse ? kTextInUse : kTextBlack; }

// Takes one occurrence out, so a second device with the same value stays
// marked.
template <class T>
void RemoveOne(std::vector<T>& aList, const T& aValue) {
  const auto it = std::find(aList.begin(), aList.end(), aValue);
  if (it != aList.end()) aList.erase(it);
}
template <class T>
bool Holds(const std::vector<T>& aList, const T& aValue) {
  return std::find(aList.begin(), aList.end(), aValue) != aList.end();
}
// A decimal integer and nothing else.
bool ParseInteger(const std::string& aText, long long& aValue);

// The headless side of a frame: the contract plus what its widget binds to.
class TTerminalSettingsFrameModel : public ICommunicationTerminalSettingsFrame {
 public:
  ~TTerminalSettingsFrameModel() override;
  // By the Parts' control names.
  virtual TViewState ViewState() const = 0;
  // Called on the main thread when the frame changed its controls by itself
  // (a search filled them), so the widget refreshes.
  void SetOnChanged(std::function<void()> aHandler) { FOnChanged = std::move(aHandler); }
  // The windows of the searches; the process-wide device-command interface
  // when none is set.
  void SetUserInterface(IDeviceCommandUserInterface* aUserInterface) { FUserInterface = aUserInterface; }
  // True from a search's start until its result table closed.
  bool Searching() const { return FSearch != nullptr && !FSearch->Done.load(); }
  // Main thread: waits (serving the main-thread queue) until no search runs.
  bool WaitForSearch(int aTimeoutMs);

  void OnIdle(bool& aDone) override { aDone = true; }

 protected:
  struct TSearchState {
    std::atomic<bool> Done{false};
    // Set when the frame goes: the work stops at its next step.
    std::atomic<bool> Stop{false};
    // Main thread only: false once the frame is gone, so work handed to the
    // main thread never reaches it.
    bool Alive = true;
  };
  IDeviceCommandUserInterface* UserInterface() const;
  void Changed() {
    if (FOnChanged) FOnChanged();
  }
  // Runs aWork on a worker thread (one search at a time; a second start while
  // one runs does nothing). aWork gets the state; whatever it hands to the
  // main thread checks Alive first. An exception that ends the work is shown
  // through the user interface's thread-end report.
  void StartSearch(std::function<void(TSearchState&)> aWork);

 private:
  std::function<void()> FOnChanged;
  IDeviceCommandUserInterface* FUserInterface = nullptr;
  std::shared_ptr<TSearchState> FSearch;
  std::thread FThread;
};

// Every frame and widget of the terminals this library and its ui target
// know, registered for their terminal classes (once; later calls do
// nothing).
void RegisterTerminalSettingsFrames();

}  // namespace mrl::configui

namespace mrl::configui {
// The format with each "%s" or "%d" replaced by the next argument, in order.
std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aArgs);
}  // namespace mrl::configui
