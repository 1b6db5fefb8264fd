// The propagation mode: the three defined modes are kept, any other value
// is refused with a warning and leaves the mode as it was.

#include "host/NkErrorPropagatorData.hh"

#include <gtest/gtest.h>

#include "support/NkTestSupport.hh"

namespace {

TEST(NkErrorPropagatorData, KeepsTheDefinedModesAndRefusesOthers) {
  NkErrorPropagatorData* data = NkErrorPropagatorData::GetErrorPropagatorData();
  nktest::ModeGuard restore(NkErrorPropagatorData::kNoPropagation);
  nktest::RecordingHandler handler;
  for (int mode : {NkErrorPropagatorData::kForwardPropagation,
                   NkErrorPropagatorData::kBackwardPropagation,
                   NkErrorPropagatorData::kNoPropagation}) {
    EXPECT_TRUE(data->SetMode(mode));
    EXPECT_EQ(data->GetMode(), mode);
  }
  // The loop above ends in mode 0. Starting the refusals from 2 shows that a refused value keeps
  // the current mode rather than resetting it to 0.
  ASSERT_TRUE(data->SetMode(NkErrorPropagatorData::kBackwardPropagation));
  // 3 and -1 lie just outside the valid range 0 to 2, and 99 lies far from it.
  for (int mode : {99, 3, -1}) {
    SCOPED_TRACE(mode);
    // Emptied for each mode, so that the count of one below belongs to this refusal alone.
    handler.reports.clear();
    EXPECT_FALSE(data->SetMode(mode));
    EXPECT_EQ(data->GetMode(), NkErrorPropagatorData::kBackwardPropagation);
    // Has to be an ASSERT, because front() on an empty list is undefined.
    ASSERT_EQ(handler.reports.size(), 1u);
    const nktest::Report& r = handler.reports.front();
    EXPECT_EQ(r.origin, "NkErrorPropagatorData::SetMode()");
    EXPECT_EQ(r.code, "GeomField1001");
    EXPECT_EQ(r.severity, kNkWarning);
    EXPECT_EQ(r.message, "Propagation mode " + std::to_string(mode) +
                             " is not one of 0 (none), 1 (forwards) and 2 (backwards); "
                             "the mode stays 2.");
  }
}

}  // namespace
