// Guards the ordered start and stop of the process-wide objects: start in order, a failing start stops exactly what started before it, stop ranks.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "core/ProcessObjects.h"

namespace mrl {
namespace {

// Runs TProcessSteps through starts and stops whose callbacks append to one event list, then
// compares that list whole, so both a wrong order and an extra call show up. StartAll walks the
// steps in the order they were added; StopAll takes ranked steps first and the rest in reverse.
// The last two tests cover a stop that throws and a Recorder, which replays the names and ranks
// with a callback in place of the real work.
struct TRecorder {
  std::vector<std::string> Events;
  void Add(TProcessSteps& aSteps, const std::string& aName, bool aThrow = false,
           std::optional<int> aRank = std::nullopt) {
    // Both callbacks hold a pointer to this recorder, so it has to outlive the steps; the tests
    // declare it before them.
    aSteps.Add(
        aName,
        [this, aName, aThrow] {
          // Throws before the event is logged, so a refused start leaves no trace in Events.
          if (aThrow) throw std::runtime_error(aName + " refused");
          Events.push_back("start " + aName);
        },
        [this, aName] { Events.push_back("stop " + aName); }, aRank);
  }
};

TEST(ProcessSteps, StartInOrderStopInRankThenReverseOrder) {
  struct TCase {
    std::vector<std::optional<int>> Ranks;
    std::vector<std::string> Stops;
  };
  // Ranked steps stop first, lowest rank first; unranked ones follow in reverse start order. With
  // only b ranked, b goes first, then c, then a.
  const std::vector<TCase> cases = {
      {{std::nullopt, std::nullopt, std::nullopt}, {"stop c", "stop b", "stop a"}},
      // The journal-like step b stops after c although it started before it.
      {{3, 2, 1}, {"stop c", "stop b", "stop a"}},
      {{1, 3, 2}, {"stop a", "stop c", "stop b"}},
      {{std::nullopt, 1, std::nullopt}, {"stop b", "stop c", "stop a"}},
  };
  for (const TCase& c : cases) {
    TRecorder r;
    TProcessSteps steps;
    r.Add(steps, "a", false, c.Ranks[0]);
    r.Add(steps, "b", false, c.Ranks[1]);
    r.Add(steps, "c", false, c.Ranks[2]);
    steps.StartAll();
    EXPECT_EQ(steps.StartedCount(), 3u);
    steps.StopAll();
    std::vector<std::string> expected = {"start a", "start b", "start c"};
    expected.insert(expected.end(), c.Stops.begin(), c.Stops.end());
    EXPECT_EQ(r.Events, expected);
    // A second stop stops nothing.
    steps.StopAll();
    EXPECT_EQ(r.Events.size(), expected.size());
  }
}

TEST(ProcessSteps, FailingStartStopsOnlyWhatStartedBeforeIt) {
  TRecorder r;
  TProcessSteps steps;
  r.Add(steps, "users");
  r.Add(steps, "journal");
  r.Add(steps, "devices", true);
  r.Add(steps, "server");
  EXPECT_THROW(steps.StartAll(), std::runtime_error);
  EXPECT_EQ(r.Events, (std::vector<std::string>{"start users", "start journal", "stop journal", "stop users"}));
  // The rollback also clears the count, so a later StopAll has nothing left to stop.
  EXPECT_EQ(steps.StartedCount(), 0u);
}

TEST(ProcessSteps, FailingStopIsReportedAndTheRestStillStop) {
  std::vector<std::string> reports;
  std::vector<std::string> stops;
  TProcessSteps steps;
  steps.SetErrorReport([&](const std::string& aStep, const std::string& aMessage) {
    reports.push_back(aStep + ": " + aMessage);
  });
  // A null start is accepted and the step still counts as started, since its stop runs later.
  steps.Add("a", nullptr, [&] { stops.push_back("a"); });
  steps.Add("b", nullptr, [] { throw std::runtime_error("stuck"); });
  steps.Add("c", nullptr, [&] { stops.push_back("c"); });
  steps.StartAll();
  steps.StopAll();
  EXPECT_EQ(stops, (std::vector<std::string>{"c", "a"}));
  EXPECT_EQ(reports, (std::vector<std::string>{"b: stuck"}));
}

TEST(ProcessSteps, RecorderKeepsNamesAndRanksAndRunsNothingOfTheOriginal) {
  bool ran = false;
  TProcessSteps steps;
  steps.Add("users", [&] { ran = true; }, [&] { ran = true; }, 2);
  steps.Add("language", [&] { ran = true; }, nullptr);
  steps.Add("journal", [&] { ran = true; }, [&] { ran = true; }, 3);
  steps.Add("devices", [&] { ran = true; }, [&] { ran = true; }, 1);
  std::vector<std::string> events;
  bool refuse = false;
  TProcessSteps recorder = steps.Recorder([&](const std::string& aEvent) {
    if (aEvent == "start devices" && refuse) throw std::runtime_error("refused");
    events.push_back(aEvent);
  });
  EXPECT_EQ(recorder.Names(), steps.Names());
  recorder.StartAll();
  recorder.StopAll();
  EXPECT_FALSE(ran);
  // The step without a stop records none.
  EXPECT_EQ(events, (std::vector<std::string>{"start users", "start language", "start journal", "start devices",
                                              "stop devices", "stop users", "stop journal"}));
  // A record that throws fails its step like a real start would.
  refuse = true;
  // The second run logs users, language and journal, then refuses devices. The rollback follows
  // the ranks, users (2) before journal (3), so "stop journal" is the last event.
  EXPECT_THROW(recorder.StartAll(), std::runtime_error);
  EXPECT_EQ(recorder.StartedCount(), 0u);
  EXPECT_EQ(events.back(), "stop journal");
}

}  // namespace
}  // namespace mrl
