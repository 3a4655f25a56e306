#pragma once
// The station that MRLService and TalvoMirelon both run. Each library's part
// of it (the core objects, the notification clients, the MQTT exporter, the
// device-tree directory, the servers) adds its own start and stop steps; this
// composes them once, in the start order of each program, and the program
// puts its own steps (the desktop's user interface) in between through a hook.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/ProcessObjects.h"
#include "station/HeldWindows.h"

namespace mrl {

class TAttachableFrameModel;
class TDevicesTreeFrameModel;
class TMQTTExporter;
class TScheduler;
class TTCPServer;
class TWebServer;
struct TJournalEntry;
struct TWindowKind;
namespace ua {
class TUaStation;
}

enum class TStationProgram { Service, Desktop };

struct TStationSinks {
  // Problems while starting (a damaged users file, a skipped device file, a
  // journal that cannot open, a polling thread that died): the service's
  // event log, the desktop's message.
  std::function<void(const std::string&)> Error;
  // Problems while stopping (deliveries that did not end in time), when
  // nothing can be shown any more.
  std::function<void(const std::string&)> StopError;
  // Every journal entry, on the main thread.
  std::function<void(const TJournalEntry&)> JournalObserver;
};

// Stop ranks of the station's steps; a program's own steps that must stop
// after all of them take ranks from kStationStopRankEnd on.
inline constexpr int kStationStopRankEnd = 100;

// Every kind of the station's libraries (device kinds, parameters,
// terminals, remote devices, notifications, statistic views); more than once
// is harmless.
void RegisterStationClasses();

class TStation {
 public:
  // Called before each of the station's steps is added, with its name, and
  // once with "" after the last: the program adds its own steps there.
  using TProgramSteps = std::function<void(const std::string& aBefore, TProcessSteps& aSteps)>;

  TStation(TStationProgram aProgram, TStationSinks aSinks);
  ~TStation();
  TStation(const TStation&) = delete;
  TStation& operator=(const TStation&) = delete;

  // Adds the station's steps in the program's order, and the program's own
  // where its hook puts them.
  void AddSteps(TProcessSteps& aSteps, const TProgramSteps& aProgramSteps = nullptr);

  TStationProgram Program() const { return program_; }
  TProcessObjects& Objects() { return *objects_; }
  // The desktop while the program's service runs: no device starts polling,
  // the servers and the passive-JSON listener stay inactive (the service has
  // them). Set before the steps start.
  void SetServiceRunning(bool aValue);
  bool ServiceRunning() const { return serviceRunning_; }
  TTCPServer* TCPServer() const { return tcpServer_.get(); }
  TWebServer* WebServer() const { return webServer_.get(); }
  // The OPC UA endpoint of "opcua.ini": opened when it is active (and, on
  // the desktop, while the service does not run), closed otherwise.
  void SetUaServerActive(bool aActive);
  bool UaServerListening() const;
  uint16_t UaServerPort() const;
  // The device trees, loaded from the configuration folder with the
  // lost-and-found window and (desktop) the default one; a program adds and
  // deletes its own.
  const std::vector<std::unique_ptr<TDevicesTreeFrameModel>>& DevicesTrees() const { return trees_; }
  TDevicesTreeFrameModel* AddDevicesTree(std::unique_ptr<TDevicesTreeFrameModel> aTree);
  // Refuses (throws) a window that may not be deleted; deletes its file.
  void DeleteDevicesTree(TDevicesTreeFrameModel* aTree);
  // The data windows (every kind of windows/WindowKinds.h) loaded from the
  // configuration folder in load order, and those the program added; main
  // thread.
  std::vector<TAttachableFrameModel*> Windows() const;
  template <class TModel>
  std::vector<TModel*> Windows() const {
    std::vector<TModel*> windows;
    for (TAttachableFrameModel* w : Windows())
      if (auto* window = dynamic_cast<TModel*>(w)) windows.push_back(window);
    return windows;
  }
  // While the windows' step runs: the loaded windows of a kind that no view
  // shows yet, each borrowed for a view; a window the program made (its
  // new-window command), taken into the list borrowed at once, and served
  // and scheduled like a loaded one. A borrowed window lives until its view
  // gives it back, even past the station's stop. Both answer nothing while
  // the step does not run.
  std::vector<TBorrowedWindow<TAttachableFrameModel>> BorrowWindows(const TWindowKind& aKind);
  TBorrowedWindow<TAttachableFrameModel> AdoptWindow(std::unique_ptr<TAttachableFrameModel>& aWindow);
  bool WindowsRunning() const { return windows_ != nullptr; }
  // Frees a data window the program is done with; nothing for one the
  // station does not hold.
  void ReleaseWindow(const TAttachableFrameModel* aWindow);
  // The one-second scheduler of the automatic reports (and of other due
  // work a program registers with it); null outside its step.
  TScheduler* Scheduler() const { return scheduler_.get(); }
  // After the start: how many devices were loaded and poll, each window
  // loaded, and each server listening and its port; one line each.
  std::vector<std::string> StartReport() const;

 private:
  void AddNotificationSteps(TProcessSteps& aSteps, const TProgramSteps& aHook);
  void AddExporterStep(TProcessSteps& aSteps);
  void AddOPCServerStep(TProcessSteps& aSteps);
  void AddServerSteps(TProcessSteps& aSteps, const TProgramSteps& aHook);
  void AddDevicesTreeSteps(TProcessSteps& aSteps);
  void LoadDevicesTrees();
  void FollowPolls(TDevicesTreeFrameModel& aTree) const;
  void LoadWindows();
  void AddSchedulerStep(TProcessSteps& aSteps);
  void ReleaseWindows();
  void Error(const std::string& aText) const;
  void StopError(const std::string& aText) const;

  TStationProgram program_;
  TStationSinks sinks_;
  std::unique_ptr<TProcessObjects> objects_;
  std::unique_ptr<TMQTTExporter> exporter_;
  // Before the objects: a tree leaves the devices it shows.
  std::vector<std::unique_ptr<TDevicesTreeFrameModel>> trees_;
  // Before the objects are destroyed: a window leaves the parameters it is
  // attached to (the devices detach the windows themselves when they go
  // first).
  std::shared_ptr<THeldWindows<TAttachableFrameModel>> windows_;
  // Stopped before anything it runs goes away.
  std::unique_ptr<TScheduler> scheduler_;
  std::unique_ptr<TWebServer> webServer_;
  std::unique_ptr<TTCPServer> tcpServer_;
  std::unique_ptr<ua::TUaStation> uaStation_;
  bool serviceRunning_ = false;
};

}  // namespace mrl
