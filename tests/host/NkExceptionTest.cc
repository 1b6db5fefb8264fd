/*
 * Checks how a report given to NkException travels: to the default handler, which writes text to
 * Nkcerr and throws for a fatal severity, or to a handler installed for a scope, which records it
 * instead. The last test covers the two settings objects reached through static getters. Handler
 * and mode outlive a single test, so each test puts back what it changed.
 */
#include "host/NkException.hh"

#include <gtest/gtest.h>

#include <thread>

#include "host/NkErrorPropagatorData.hh"
#include "host/NkGeometryTolerance.hh"
#include "host/NkIos.hh"
#include "support/NkTestSupport.hh"

namespace {

TEST(NkException, DefaultHandlerWritesReportAndThrowsOnlyWhenFatal) {
  nktest::StreamCapture err(Nkcerr);
  std::ostringstream message;
  message << "Proposed step is zero";
  NkException("Owner::Method()", "GeomField1001", kNkWarning, message,
              "try a longer step");
  const std::string text = err.Text();
  EXPECT_NE(text.find("Owner::Method()"), std::string::npos) << text;
  EXPECT_NE(text.find("GeomField1001"), std::string::npos) << text;
  EXPECT_NE(text.find("warning"), std::string::npos) << text;
  EXPECT_NE(text.find("Proposed step is zero"), std::string::npos) << text;
  EXPECT_NE(text.find("try a longer step"), std::string::npos) << text;

  // An event abort returns to the caller under the default handler; the fatal call below does not.
  EXPECT_NO_THROW(NkException("A::B()", "GeomField0003", kNkEventAbort, "x"));
  try {
    NkException("A::B()", "GeomField0002", kNkFatal, "Invalid parameters.");
    FAIL() << "a fatal report must throw from the default handler";
  } catch (const NkFatalException& e) {
    EXPECT_EQ(e.Origin(), "A::B()");
    EXPECT_EQ(e.Code(), "GeomField0002");
  }
}

TEST(NkException, InstalledHandlerReceivesEveryFormAndIsRestored) {
  {
    // Lives in its own block so that its destructor has run before the check after the block.
    // While it is installed even the fatal report returns, otherwise the two later calls would not
    // be reached.
    nktest::RecordingHandler handler;
    std::ostringstream stream;
    stream << "line one" << std::endl << "line two";
    NkException("O1", "GeomField0001", kNkFatal, "plain");
    NkException("O2", "GeomField0003", kNkEventAbort, stream);
    NkException("O3", "GeomField1001", kNkWarning, stream, "advice");
    ASSERT_EQ(handler.reports.size(), 3u);
    EXPECT_EQ(handler.reports[0].message, "plain");
    EXPECT_EQ(handler.reports[0].severity, kNkFatal);
    EXPECT_EQ(handler.reports[1].message, "line one\nline two");
    EXPECT_EQ(handler.reports[2].advice, "advice");
    EXPECT_EQ(handler.reports[2].origin, "O3");
  }
  // The default is back: the previous handler was the default (nullptr).
  EXPECT_EQ(NkSetExceptionHandler(nullptr), nullptr);
}

TEST(NkHostSettings, SingletonsKeepTheirValues) {
  NkGeometryTolerance* tolerance = NkGeometryTolerance::GetInstance();
  EXPECT_EQ(tolerance, NkGeometryTolerance::GetInstance());
  EXPECT_DOUBLE_EQ(tolerance->GetSurfaceTolerance(), 1e-9);

  NkErrorPropagatorData* settings =
      NkErrorPropagatorData::GetErrorPropagatorData();
  EXPECT_EQ(settings->GetMode(), 0);
  settings->SetMode(2);
  EXPECT_EQ(NkErrorPropagatorData::GetErrorPropagatorData()->GetMode(), 2);

  // The mode is the calling thread's: a new thread starts forward, and what
  // it sets stays on it.
  int otherMode = -1;
  std::thread other([&otherMode] {
    otherMode = NkErrorPropagatorData::GetErrorPropagatorData()->GetMode();
    NkErrorPropagatorData::GetErrorPropagatorData()->SetMode(1);
  });
  // Joining first makes otherMode safe to read here.
  other.join();
  EXPECT_EQ(otherMode, 0);
  EXPECT_EQ(settings->GetMode(), 2);
  // The mode stays with this thread after the test, and the check for 0 above relies on finding it
  // unset.
  settings->SetMode(0);
}

}  // namespace
