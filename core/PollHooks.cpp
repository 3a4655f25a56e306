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

void AddOPCServerObject(IOPCServerObject* aObject) {
  if (aObject != nullptr) OPCServerObjectList().push_back(aObject);
}

void RemoveOPCServerObject(IOPCServerObject* aObject) {
  auto& list = OPCServerObjectList();
  list.erase(std::remove(list.begin(), list.end(), aObject), list.end());
}

const std::vector<IOPCServerObject*>& OPCServerObjects() { return OPCServerObjectList(); }

}  // namespace mrl
