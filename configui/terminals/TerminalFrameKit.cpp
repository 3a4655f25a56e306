/*
 * Checks what is typed into terminal settings and runs a frame's search on a worker thread.
 * StartSearch shares one TSearchState between frame and worker: the worker sets Done as it ends
 * and then wakes the main thread, while the destructor sets Stop to end the work and clears Alive
 * so that queued callbacks can see the frame is gone. StartSearch, WaitForSearch and the
 * destructor belong on the main thread, since no lock guards FSearch and FThread.
 */
#include "configui/terminals/TerminalFrameKit.h"

#include <chrono>
#include <exception>
#include <stdexcept>

#include "communication/TalvoDeviceUserInterface.h"
#include "platform/MainThread.h"

namespace mrl::configui {

namespace {

const TEnglishTwins kTwins{
    {&rsTechNumberHint, "Eight-digit number from the barcode sticker"},
    {&rsTechNumberLabel, "Technological number"},
    {&rsTechNumberExists, "A device with this technology number already exists"},
    {&rsSearchCaption, "Device search"},
    {&rsFoundDevices, "Found devices"},
    {&rsColumnDevice, "Device"},
    {&rsColumnTechNumber, "Tech. number"},
    {&rsPortLabel, "Port"},
    {&rsHostLabel, "IP-address/hostname"},
    {&rsHostExists, "A device with this IP-address/hostname already exists"},
    {&rsColumnIPAddress, "IP-address"},
};

}  // namespace

// Other characters are skipped and do not end the text: "12-34a5" gives "12345", and digits past
// the eighth are dropped.
std::string TechNumberText(const std::string& aTyped) {
  std::string text;
  for (const char c : aTyped)
    if (c >= '0' && c <= '9' && text.size() < 8) text += c;
  return text;
}

uint32_t TechNumberColor(const std::string& aText, bool aInUse) {
  if (aInUse) return kTextInUse;
  return TechNumberComplete(aText) ? kTextBlack : kTextRed;
}

bool ParseInteger(const std::string& aText, long long& aValue) {
  // At most 18 characters means at most 18 digits, which fit in long long, so the loop needs no
  // overflow check.
  if (aText.empty() || aText.size() > 18) return false;
  std::size_t i = aText[0] == '-' || aText[0] == '+' ? 1 : 0;
  if (i == aText.size()) return false;
  long long value = 0;
  for (; i < aText.size(); ++i) {
    if (aText[i] < '0' || aText[i] > '9') return false;
    value = value * 10 + (aText[i] - '0');
  }
  aValue = aText[0] == '-' ? -value : value;
  return true;
}

std::string FormatTexts(const std::string& aFormat, std::initializer_list<std::string> aArgs) {
  std::string text;
  auto arg = aArgs.begin();
  for (std::size_t i = 0; i < aFormat.size(); ++i) {
    // Once the arguments run out, further markers stay in the text as written.
    if (aFormat[i] == '%' && i + 1 < aFormat.size() && (aFormat[i + 1] == 's' || aFormat[i + 1] == 'd') &&
        arg != aArgs.end()) {
      text += *arg++;
      ++i;
    } else {
      text += aFormat[i];
    }
  }
  return text;
}

TTerminalSettingsFrameModel::~TTerminalSettingsFrameModel() {
  if (FSearch) {
    FSearch->Alive = false;
    FSearch->Stop = true;
    // The worker only waits for the main thread, which this wait serves.
    WaitUntil([s = FSearch] { return s->Done.load(); }, std::chrono::seconds(30));
  }
  if (FThread.joinable()) {
    // A finished worker is joined; one still busy after the wait is detached, so closing the frame
    // cannot hang on it.
    if (FSearch && FSearch->Done.load())
      FThread.join();
    else
      FThread.detach();
  }
}

IDeviceCommandUserInterface* TTerminalSettingsFrameModel::UserInterface() const {
  return FUserInterface != nullptr ? FUserInterface : DeviceCommandUserInterface();
}

bool TTerminalSettingsFrameModel::WaitForSearch(int aTimeoutMs) {
  if (!FSearch) return true;
  auto search = FSearch;
  return WaitUntil([search] { return search->Done.load(); }, std::chrono::milliseconds(aTimeoutMs));
}

void TTerminalSettingsFrameModel::StartSearch(std::function<void(TSearchState&)> aWork) {
  if (Searching()) return;
  // The last search is done but its thread is still joinable, and assigning over a joinable
  // std::thread would end the program.
  if (FThread.joinable()) FThread.join();
  auto state = std::make_shared<TSearchState>();
  FSearch = state;
  IDeviceCommandUserInterface* ui = UserInterface();
  FThread = std::thread([state, ui, work = std::move(aWork)] {
    try {
      work(*state);
    } catch (const std::exception& e) {
      const std::string message = e.what();
      try {
        Synchronize([&] {
          if (state->Alive && ui != nullptr) ui->AnonymousThreadTerminated(message);
        });
      } catch (...) {
      }
    } catch (...) {
    }
    state->Done = true;
    WakeMainThread();
  });
}

}  // namespace mrl::configui
