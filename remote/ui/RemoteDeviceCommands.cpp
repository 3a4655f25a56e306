// The remote device's control-menu commands: both fetch on a worker behind
// the progress window, so the main thread never waits for the other station
// or for the device's monitor.
#include <QWidget>
#include <atomic>

#include "core/Users.h"
#include "platform/Clock.h"
#include "remote/devices/DeviceMRLRemote.h"
#include "remote/forms/RemoteDevicesModel.h"
#include "widgets/FormKit.h"
#include "remote/ui/RemoteForms.h"
#include "widgets/Messages.h"
#include "widgets/ProgressForm.h"
#include "widgets/SmallDialogs.h"

namespace mrl {

// The confirmation follows the worker call, so an exception coming out of that call skips it and
// ends in Guarded.
void SynchronizeRemoteStructure(QWidget* aParent, TDeviceMRLRemote& aDevice) {
  Guarded([&] {
    // Holding the shared pointer here keeps the user object alive for the worker, even if the
    // current user changes meanwhile.
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    ui::RunOnWorker(aParent, aDevice.Name(), LoadResString(rsRemoteSynchronizeStructureCommand), false,
                    [&](const std::atomic<bool>&) { aDevice.SynchronizeStructure(user.get()); });
    ShowMessage(LoadResString(rsRemoteStructureSynchronized));
  });
}

void SynchronizeRemoteStatistic(QWidget* aParent, TDeviceMRLRemote& aDevice) {
  Guarded([&] {
    // Today, from 00:00:00 to 23:59:59 local time.
    std::tm day = UnixMsToLocalTm(NowUnixMs());
    day.tm_hour = 0;
    day.tm_min = 0;
    day.tm_sec = 0;
    // Opened at 14:37:12, the dialog thus offers 00:00:00 to 23:59:59 of that day. Both variables
    // are passed in as defaults and hold the user's choice afterwards.
    int64_t start = LocalTmToUnixMs(day);
    day.tm_hour = 23;
    day.tm_min = 59;
    day.tm_sec = 59;
    int64_t end = LocalTmToUnixMs(day);
    if (!InputDateTimePeriod(LoadResString(rsRemoteSyncPeriodCaption), LoadResString(rsRemoteSyncPeriodPrompt), start,
                             end))
      return;
    const std::shared_ptr<TUser> user = TUser::GetCurrent();
    // Declared outside the inner block so that it outlives the progress window, whose callback
    // refers to it. That callback merely raises the flag; the synchronisation receives the flag
    // and runs on the worker. The block's end closes the window before the message appears.
    std::atomic<bool> cancel{false};
    {
      TProgressForm progress(aParent, aDevice.Name(), LoadResString(rsRemoteSynchronizing), 100.0f,
                             TProgressForm::TCancelCallback([&cancel](TProgressForm*) { cancel = true; }));
      ui::RunBehind(progress, [&] {
        aDevice.SynchronizeAndParseStatistic(
            start, end,
            [&progress](const std::string& aText, int aPercent) {
              // Percent values fit directly, as the window was created with a maximum of 100.
              progress.UpdateProgress(aText, static_cast<float>(aPercent));
            },
            cancel, user.get());
      });
    }
    ShowMessage(LoadResString(rsRemoteStatisticSynchronized));
  });
}

}  // namespace mrl
