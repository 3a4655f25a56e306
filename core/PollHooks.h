#pragma once
// What the poll cycle hands to components that other subsystems own: the
// process-wide MQTT exporter (publishes a device after its poll) and the OPC
// server objects (updated on the main thread after every poll). Until their
// owners install them, the registry answers with ones that do nothing.
#include <cstdint>
#include <string>
#include <vector>

namespace mrl {

class TDevice;

struct TMQTTBroker {
  std::string Host;
  int32_t Port = 0;
};

// The process-wide MQTT exporter. Every method takes the exporter's own
// monitor; none raises for a client or broker failure (the exporter journals
// those itself).
class IMQTTExporter {
 public:
  virtual ~IMQTTExporter() = default;
  // Counts one more user; the first takes a client.
  virtual void Acquire() = 0;
  // Counts one user less; the last releases the client.
  virtual void Leave() = 0;
  // Queues a PUBLISH of the UTF-8 message on the current client; nothing
  // without a client.
  virtual void Publish(const std::string& aTopic, const std::string& aMessage, int32_t aQoS, bool aRetain) = 0;
  // The broker's host and port.
  virtual TMQTTBroker Broker() const = 0;
};

// The terminal of a device of another instance that is read from an MQTT
// broker; its kind implements this next to the terminal base.
class ICommunicationTerminalMRLMQTT {
 public:
  virtual ~ICommunicationTerminalMRLMQTT() = default;
  virtual std::string Host() const = 0;
  virtual int32_t Port() const = 0;
};

// An OPC server object of the process. Called on the main thread.
class IOPCServerObject {
 public:
  virtual ~IOPCServerObject() = default;
  virtual void UpdateDataAccess2(TDevice& aDevice) = 0;
  virtual void UpdateAlarmsEvents(TDevice& aDevice) = 0;
};

// Never null: one that does nothing while no exporter is installed. The owner
// installs its exporter before the devices start and removes it (nullptr)
// after they stopped.
IMQTTExporter& MQTTExporter();
void SetMQTTExporter(IMQTTExporter* aExporter);
// The exporter installed; nullptr while none is.
IMQTTExporter* InstalledMQTTExporter();

// The OPC server objects in creation order. Changed and read on the main
// thread only.
void AddOPCServerObject(IOPCServerObject* aObject);
void RemoveOPCServerObject(IOPCServerObject* aObject);
const std::vector<IOPCServerObject*>& OPCServerObjects();
// Any thread: whether an OPC server object exists (a poll hands nothing over
// to the main thread for them otherwise).
bool AnyOPCServerObject();

}  // namespace mrl
