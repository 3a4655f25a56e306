/*
 * Lets a Bluetooth transport run against a complete BlueZ object tree without a radio. The private
 * bus starts a daemon and yields an address, and the fake connects to that address in its
 * constructor, so the bus has to be up first. A request written to one characteristic goes to the
 * instrument model of that device, and the answer waits under the device's index until the other
 * characteristic is read. The handlers run on the connection's event loop thread, so the stored
 * replies are guarded by a mutex.
 */
#pragma once
// A D-Bus bus of the test's own and a fake BlueZ on it: the maker's
// instruments as BlueZ devices, each with the maker's GATT service and its two
// characteristics, answered by an instrument model.
#include <stdlib.h>
#include <sdbus-c++/sdbus-c++.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "communication/TalvoInstrument.h"
#include "communication/TalvoProtocolBLE.h"
#include "peers/PeerProcess.h"

namespace mrl::test {

using TProperties = std::map<std::string, sdbus::Variant>;
using TObjects = std::map<sdbus::ObjectPath, std::map<std::string, TProperties>>;

// A bus of the test's own: dbus-daemon with a configuration that lets
// anybody on it own any name.
class TPrivateBus {
 public:
  // Each failing step returns early and leaves Address() empty, which is how a caller can tell
  // that there is no bus.
  TPrivateBus() {
    std::string pattern = (std::filesystem::temp_directory_path() / "mrl-bus-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    folder_ = pattern;
    const std::string config = folder_ + "/bus.conf";
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon reads it.
    std::ofstream(config) << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                             "<busconfig><type>session</type><listen>unix:path="
                          << folder_ << "/bus</listen><auth>EXTERNAL</auth>"
                          << "<policy context=\"default\"><allow send_destination=\"*\"/><allow receive_sender=\"*\"/><allow own=\"*\"/>"
                          << "</policy></busconfig>\n";
    // With --nofork the daemon stays in the process that daemon_ started, so stopping that process
    // ends the bus. With --print-address it writes its address to its output, which is awaited
    // below.
    if (!daemon_.Start({"dbus-daemon", "--nofork", "--nopidfile", "--print-address", "--config-file=" + config}))
      return;
    std::string rest;
    // Only the text after the prefix comes back, so the prefix is put on again: a printed
    // "unix:path=/tmp/x" arrives as "path=/tmp/x".
    if (daemon_.WaitForPrefix("unix:", rest)) address_ = "unix:" + rest;
  }
  // The daemon is stopped before the folder with its socket and configuration goes. The error_code
  // overload keeps a failed removal from throwing out of a destructor.
  ~TPrivateBus() {
    daemon_.Stop();
    std::error_code ec;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
  }
  const std::string& Address() const { return address_; }

 private:
  std::string folder_, address_;
  TPeerProcess daemon_;
};

// BlueZ as the transport sees it: devices, the maker's service with its two
// characteristics on each, an instrument model behind each.
class TFakeBlueZ {
 public:
  struct TInstrumentEntry {
    std::string Name;
    std::string Address;
    bool Paired;
    // Not owned: the model must outlive the fake, because a write can reach it at any time while
    // the event loop runs.
    TTalvoInstrument* Instrument;
  };
  TFakeBlueZ(const std::string& aAddress, std::vector<TInstrumentEntry> aEntries) : entries_(std::move(aEntries)) {
    connection_ = sdbus::createSessionBusConnectionWithAddress(aAddress);
    connection_->requestName("org.bluez");
    root_ = sdbus::createObject(*connection_, "/");
    // The object manager at the root lets a client list all objects below it with their interfaces
    // and properties in one call.
    root_->addObjectManager();
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      // Paths are built from the entry's index: entry 0 becomes /org/bluez/hci0/dev_0, with its
      // service and characteristics nested below. The Bluetooth address appears only as a
      // property.
      const std::string device = "/org/bluez/hci0/dev_" + std::to_string(i);
      const std::string service = device + "/service0010";
      auto d = sdbus::createObject(*connection_, device);
      const TInstrumentEntry entry = entries_[i];
      d->registerProperty("Name").onInterface("org.bluez.Device1").withGetter([entry] { return entry.Name; });
      d->registerProperty("Address").onInterface("org.bluez.Device1").withGetter([entry] { return entry.Address; });
      d->registerProperty("Paired").onInterface("org.bluez.Device1").withGetter([entry] { return entry.Paired; });
      d->finishRegistration();
      auto sv = sdbus::createObject(*connection_, service);
      sv->registerProperty("UUID").onInterface("org.bluez.GattService1").withGetter([] {
        return std::string("D973F2E0-B19E-11E2-9E96-0800200C9A66");
      });
      sv->registerProperty("Device").onInterface("org.bluez.GattService1").withGetter([device] {
        return sdbus::ObjectPath(device);
      });
      sv->finishRegistration();
      auto request = sdbus::createObject(*connection_, service + "/char0011");
      request->registerProperty("UUID").onInterface("org.bluez.GattCharacteristic1").withGetter([] {
        return std::string(kTalvoBLERequest);
      });
      request->registerProperty("Service").onInterface("org.bluez.GattCharacteristic1").withGetter([service] {
        return sdbus::ObjectPath(service);
      });
      // The instrument answers outside the lock, which covers just the storing of the reply.
      request->registerMethod("WriteValue")
          .onInterface("org.bluez.GattCharacteristic1")
          .implementedAs([this, i](const std::vector<uint8_t>& aValue, const TProperties&) {
            auto answer = entries_[i].Instrument->AnswerBLE(aValue.data(), aValue.size());
            std::lock_guard<std::mutex> g(m_);
            // A silent instrument clears the previous reply, so the next read succeeds with no
            // bytes instead of repeating an old answer.
            replies_[i] = answer.Silent ? std::vector<uint8_t>{} : answer.Bytes;
          });
      request->finishRegistration();
      auto reply = sdbus::createObject(*connection_, service + "/char0013");
      reply->registerProperty("UUID").onInterface("org.bluez.GattCharacteristic1").withGetter([] {
        return std::string(kTalvoBLEReply);
      });
      reply->registerProperty("Service").onInterface("org.bluez.GattCharacteristic1").withGetter([service] {
        return sdbus::ObjectPath(service);
      });
      reply->registerMethod("ReadValue")
          .onInterface("org.bluez.GattCharacteristic1")
          .implementedAs([this, i](const TProperties&) {
            std::lock_guard<std::mutex> g(m_);
            // Reading does not consume the reply, so a second read gives the same bytes. Before
            // the first write the map creates an empty entry.
            return replies_[i];
          });
      reply->finishRegistration();
      // The list holds pointers because elements of an initializer list are const and a unique_ptr
      // could not be moved out of it.
      for (auto* o : {&d, &sv, &request, &reply}) objects_.push_back(std::move(*o));
    }
    root_->finishRegistration();
    connection_->enterEventLoopAsync();
  }
  // Leaving the loop first ends the handlers' thread before the mutex and the replies they use are
  // destroyed.
  ~TFakeBlueZ() { connection_->leaveEventLoop(); }

 private:
  std::vector<TInstrumentEntry> entries_;
  // Declared before the objects, so it is destroyed after them, as they are registered on it.
  std::unique_ptr<sdbus::IConnection> connection_;
  std::unique_ptr<sdbus::IObject> root_;
  std::vector<std::unique_ptr<sdbus::IObject>> objects_;
  std::mutex m_;
  std::map<std::size_t, std::vector<uint8_t>> replies_;
};

}  // namespace mrl::test
