// The per-user settings files that the statistic windows keep of a device,
// channel or parameter; they go when the object is deleted.
#include <filesystem>
#include <system_error>

#include "core/Channel.h"
#include "core/Config.h"
#include "core/Device.h"
#include "core/Parameter.h"
#include "core/Users.h"

namespace mrl {

namespace {

// "<window kind folder>/{user}/{object}.ini" for every user; missing files and
// folders are no error, and none is created.
void DeleteUsersConfigFilesOf(const TGUID& aObject) {
  if (!Users) return;
  static const char* const kWindowFolders[] = {"gridstatistics", "chartstatistics", "summarystatistics"};
  const std::string root = ConfigDirectory();
  const std::string file = GUIDToString(aObject) + ".ini";
  for (const auto& user : Users->Snapshot()) {
    for (const char* folder : kWindowFolders) {
      std::error_code ec;
      std::filesystem::remove(root + folder + "/" + GUIDToString(user->GUID()) + "/" + file, ec);
    }
  }
}

}  // namespace

void TParameter::DeleteUsersConfigFiles() { DeleteUsersConfigFilesOf(FGUID); }

void TChannel::DeleteUsersConfigFiles() {
  DeleteUsersConfigFilesOf(FGUID);
  for (const auto& p : FParameters) p->DeleteUsersConfigFiles();
}

void TDevice::DeleteUsersConfigFiles() {
  DeleteUsersConfigFilesOf(FGUID);
  for (const auto& c : FChannels) c->DeleteUsersConfigFiles();
}

}  // namespace mrl
