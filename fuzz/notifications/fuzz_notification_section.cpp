// The [Notification<n>] loader of every kind on arbitrary INI bytes: loading
// never crashes, the rule's texts and documents build, and what a loaded
// notification saves loads back and saves to the same text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "core/IniFiles.h"
#include "notifications/CommandLineNotification.h"
#include "notifications/EmailNotification.h"
#include "notifications/NotificationClasses.h"
#include "notifications/NotificationMessages.h"
#include "notifications/SoundNotification.h"
#include "tests/support/TestKinds.h"

using namespace mrl;

namespace {

// A device whose objects the fuzzed GUIDs can name: {00000001-...} and on.
std::unique_ptr<test::TTestDevice> MakeDevice() {
  using D = TNumericThreshold::TDirection;
  using S = TThreshold::TSignificance;
  // One channel carries a double parameter with a threshold in each direction and an integer
  // parameter with one, so a loaded rule has both value types, both directions and three
  // significances to refer to.
  auto device = std::make_unique<test::TTestDevice>();
  device->Channels().push_back(std::make_unique<TChannel>(device.get(), 1));
  TChannel* channel = device->Channels().back().get();
  auto* p = test::AddParameter<test::TTestDoubleParameter>(*channel, "T");
  test::AddThreshold<TDoubleThreshold>(*p, D::Down, S::Low, 10.0);
  test::AddThreshold<TDoubleThreshold>(*p, D::Up, S::High, 90.0);
  auto* q = test::AddParameter<test::TTestIntegerParameter>(*channel, "N");
  test::AddThreshold<TIntegerThreshold>(*q, D::Up, S::Medium, 5);
  return device;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The comma expression runs both registrations and then yields true, so the static initialiser
  // performs them once per process. They come ahead of the first MakeDevice and NotificationsKinds
  // calls, and that order should stay.
  static const bool registered = (test::RegisterTestKinds(), RegisterNotificationsClasses(), true);
  (void)registered;
  // One device serves every input. Each notification is created with a raw pointer to it, and
  // being static it outlives them all.
  static const std::unique_ptr<test::TTestDevice> device = MakeDevice();

  TMemIniFile ini;
  ini.SetBytes(std::string_view(reinterpret_cast<const char*>(data), size));
  // Every kind loads the same section from the same bytes, so a single input exercises all the
  // loaders.
  for (TNotificationClass kind : NotificationsKinds()) {
    std::unique_ptr<TNotification> n = kind->Create(device.get());
    n->LoadNotification(ini, "Notification0");
    // The sizes are added up only to make each text and list get built. The total itself is not
    // checked.
    std::size_t touched = n->Description().size() + n->ResolveSources().size() + n->ActiveEvents().size();
    touched += TNotification::ReduceThresholdEvents(n->ResolveSources()).size();
    touched += TestMessage(*n).size() + DisturbanceMessage(*n).size() + ReassuranceMessage(*n).size();
    // The cast gives null for the other kinds, which have no JSON document or test argument to
    // build.
    if (auto* c = dynamic_cast<TCommandLineNotification*>(n.get()))
      touched += c->EventsJSON().size() + c->TestArgument().size();
    (void)n->HasRecipients();
    (void)touched;

    // The input itself is not compared with a save, since arbitrary bytes need not be laid out as
    // SaveNotification writes them. The rule checked is that saving, loading and saving again
    // reproduces the first saved text.
    TMemIniFile first;
    n->SaveNotification(first, "Notification0");
    std::unique_ptr<TNotification> again = kind->Create(device.get());
    again->LoadNotification(first, "Notification0");
    std::unique_ptr<TNotification> copy = kind->Create(device.get());
    copy->Assign(*again);
    TMemIniFile second;
    again->SaveNotification(second, "Notification0");
    // Both texts are printed before the abort, so a failing input shows which key changed and for
    // which kind.
    if (first.GetText() != second.GetText()) {
      std::fprintf(stderr, "--- %s first save\n%s\n--- second save\n%s\n", kind->ClassName, first.GetText().c_str(),
                   second.GetText().c_str());
      std::abort();
    }
  }
  return 0;
}
