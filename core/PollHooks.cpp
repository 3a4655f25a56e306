/*
 * Holds two process-wide registries for the poll cycle: the MQTT exporter, with an idle one
 * answering while none is installed, and the list of OPC server objects. Polling threads reach the
 * exporter through an atomic pointer and learn from an atomic count whether the unlocked
 * main-thread list has entries.
 */
#include "core/PollHooks.h"

#include <algorithm>
#include <atomic>

namespace mrl {

namespace {

class TIdleMQTTExporter final : public IMQTTExporter {
 public:
  void Acquire() override {}
  void Leave() override {}
  void Publish(const std::string&, const std::string&, int32_t, bool) override {}
  TMQTTBroker Broker() const override { return {}; }
};

TIdleMQTTExporter gIdleExporter;
std::atomic<IMQTTExporter*> gExporter{nullptr};
std::atomic<std::size_t> gOPCServerObjectCount{0};

std::vector<IOPCServerObject*>& OPCServerObjectList() {
  static std::vector<IOPCServerObject*> list;
  return list;
}

}  // namespace

IMQTTExporter& MQTTExporter() {
  IMQTTExporter* exporter = gExporter.load(std::memory_order_acquire);
  return exporter != nullptr ? *exporter : gIdleExporter;
}

void SetMQTTExporter(IMQTTExporter* aExporter) { gExporter.store(aExporter, std::memory_order_release); }

IMQTTExporter* InstalledMQTTExporter() { return gExporter.load(std::memory_order_acquire); }

void AddOPCServerObject(IOPCServerObject* aObject) {
  if (aObject == nullptr) return;
  OPCServerObjectList().push_back(aObject);
  // Stored after the list has changed, so that polling threads can test for objects without
  // touching the vector.
  gOPCServerObjectCount.store(OPCServerObjectList().size(), std::memory_order_release);
}

void RemoveOPCServerObject(IOPCServerObject* aObject) {
  auto& list = OPCServerObjectList();
  // An object added twice loses both entries here; an unknown one changes nothing.
  list.erase(std::remove(list.begin(), list.end(), aObject), list.end());
  gOPCServerObjectCount.store(list.size(), std::memory_order_release);
}

bool AnyOPCServerObject() { return gOPCServerObjectCount.load(std::memory_order_acquire) != 0; }

const std::vector<IOPCServerObject*>& OPCServerObjects() { return OPCServerObjectList(); }

}  // namespace mrl
