// Named events and waits: opening, setting, reset kinds, the index a wait
// returns, timeouts and failures.
#include <gtest/gtest.h>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using EventsAndWaits = PlatformContract;

constexpr Dword kShortWaitMs = 50;

TEST_F(EventsAndWaits, OpenEventFailsWithFileNotFoundForAMissingEvent) {
  EXPECT_EQ(Os().OpenEventA(SYNCHRONIZE, false, UniqueEventName("missing")), Handle{0});
  EXPECT_EQ(Os().GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(EventsAndWaits, TheLowestSignalledIndexWins) {
  std::vector<Handle> events;
  for (const char* what : {"a", "b", "c"}) {
    events.push_back(Env().CreateEvent(UniqueEventName(what), true, false));
  }
  for (const Handle event : {events[2], events[1]})
    ASSERT_TRUE(Os().SetEvent(event));
  EXPECT_EQ(Os().WaitForMultipleObjects(3, events.data(), false, 0), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(Os().WaitForMultipleObjects(2, events.data(), false, kShortWaitMs), WAIT_OBJECT_0 + 1);
}

TEST_F(EventsAndWaits, AWaitOnUnsignalledEventsTimesOut) {
  const Handle events[] = {Env().CreateEvent(UniqueEventName("a"), true, false),
                           Env().CreateEvent(UniqueEventName("b"), false, false)};
  EXPECT_EQ(Os().WaitForMultipleObjects(2, events, false, kShortWaitMs), WAIT_TIMEOUT);
  EXPECT_EQ(Os().WaitForSingleObject(events[0], kShortWaitMs), WAIT_TIMEOUT);
}

TEST_F(EventsAndWaits, AnAutoResetEventSatisfiesOneWaitAndAManualOneEvery) {
  const Handle automatic = Env().CreateEvent(UniqueEventName("auto"), false, true);
  const Handle manual = Env().CreateEvent(UniqueEventName("manual"), true, true);
  EXPECT_EQ(Os().WaitForSingleObject(automatic, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Os().WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);
  EXPECT_EQ(Os().WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
  EXPECT_EQ(Os().WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
}

TEST_F(EventsAndWaits, AnOpenedEventIsSetThroughItsModifyRight) {
  const std::string name = UniqueEventName("commit");
  const Handle owner = Env().CreateEvent(name, true, false);
  ScopedObject modify(Os(), Os().OpenEventA(EVENT_MODIFY_STATE, false, name));
  ScopedObject wait(Os(), Os().OpenEventA(SYNCHRONIZE, false, name));
  ASSERT_TRUE(modify.Valid() && wait.Valid()) << ErrorText(Os());
  EXPECT_FALSE(Os().SetEvent(wait.Get()));
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(Os().WaitForSingleObject(modify.Get(), 0), WAIT_FAILED);
  EXPECT_EQ(Os().GetLastError(), ERROR_ACCESS_DENIED);
  ASSERT_TRUE(Os().SetEvent(modify.Get())) << ErrorText(Os());
  EXPECT_EQ(Os().WaitForSingleObject(wait.Get(), 0), WAIT_OBJECT_0);
  EXPECT_EQ(Os().WaitForSingleObject(owner, 0), WAIT_OBJECT_0);
}

TEST_F(EventsAndWaits, AWaitOnAnInvalidHandleFails) {
  const Handle events[] = {Env().CreateEvent(UniqueEventName("a"), true, true), Handle{0}};
  EXPECT_EQ(Os().WaitForMultipleObjects(2, events, false, 0), WAIT_FAILED);
  EXPECT_EQ(Os().GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace lu::contract
