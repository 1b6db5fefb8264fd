/*
 * Checks a counter of trials per call through its totals, its error output and its printed report.
 * Each test feeds trial numbers to a fresh counter, then compares either a snapshot of its four
 * totals or the text captured from Nkcout or Nkcerr. Captures are set up before the calls whose
 * output they check, and the report test ends a counter's scope before reading the text, because
 * destruction may print.
 */
#include "chord/NkTrialsCounter.hh"

#include <gtest/gtest.h>

#include <climits>

#include "host/NkIos.hh"
#include "support/NkTestSupport.hh"

namespace {

struct Totals {
  int trials, calls, maxTrials, timesAtMax;
  bool operator==(const Totals& o) const {
    return trials == o.trials && calls == o.calls &&
           maxTrials == o.maxTrials && timesAtMax == o.timesAtMax;
  }
};

std::ostream& operator<<(std::ostream& os, const Totals& t) {
  return os << "{trials " << t.trials << ", calls " << t.calls << ", max "
            << t.maxTrials << ", at max " << t.timesAtMax << "}";
}

Totals TotalsOf(const NkTrialsCounter& counter) {
  Totals t{};
  // The return value is the trial sum; the other three totals come back through reference
  // arguments.
  t.trials = counter.ReturnTotals(t.calls, t.maxTrials, t.timesAtMax);
  return t;
}

TEST(NkTrialsCounter, CountsCallsAndTheMostTrials) {
  nktest::StreamCapture out(Nkcout);
  NkTrialsCounter counter("chord trials", "NkChordFinder", false);
  // The parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(TotalsOf(counter), (Totals{0, 0, 0, 0}));

  for (int trials : {1, 3, 2, 3, 1}) counter.AddCallTrials(trials);
  // 1+3+2+3+1 = 10 trials in 5 calls, with the maximum 3 reached twice.
  EXPECT_EQ(TotalsOf(counter), (Totals{10, 5, 3, 2}));
  // A new maximum starts its count afresh.
  counter.AddCallTrials(4);
  EXPECT_EQ(TotalsOf(counter), (Totals{14, 6, 4, 1}));

  counter.ClearCounts();
  EXPECT_EQ(TotalsOf(counter), (Totals{0, 0, 0, 0}));
  EXPECT_EQ(out.Text(), "");
}

TEST(NkTrialsCounter, RefusesNegativeTrialsAndSaturates) {
  NkTrialsCounter counter("d", "r", false);
  counter.AddCallTrials(2);
  nktest::StreamCapture err(Nkcerr);
  counter.AddCallTrials(-1);
  EXPECT_NE(err.Text().find("NkTrialsCounter::AddCallTrials: Invalid number "
                            "of trials -1"),
            std::string::npos)
      << err.Text();
  // The refused call changes no total, not even the number of calls.
  EXPECT_EQ(TotalsOf(counter), (Totals{2, 1, 2, 1}));

  counter.AddCallTrials(INT_MAX);
  counter.AddCallTrials(INT_MAX);
  // The sum stops at INT_MAX instead of overflowing, while calls still count: 1+2 = 3.
  EXPECT_EQ(TotalsOf(counter), (Totals{INT_MAX, 3, INT_MAX, 2}));
}

TEST(NkTrialsCounter, ReportTextAndWhenItIsPrinted) {
  nktest::StreamCapture out(Nkcout);
  const std::string report =
      "NkTrialsCounter::PrintStatistics()\n"
      "Report of counts for NkChordFinder : \n"
      "Stats for 'chord trials' >   No-trials= 7  No-calls= 3  "
      "Max-trial= 4  no-max= 1\n";
  {
    NkTrialsCounter counter("chord trials", "NkChordFinder", true);
    for (int trials : {1, 4, 2}) counter.AddCallTrials(trials);
  }
  EXPECT_EQ(out.Text(), report);  // once, at destruction

  out.Clear();
  {
    NkTrialsCounter counter("chord trials", "NkChordFinder", true);
    for (int trials : {1, 4, 2}) counter.AddCallTrials(trials);
    // This explicit print uses up the report, so the destructor adds nothing despite the later
    // call.
    counter.PrintStatistics();
    // Clearing does not make the report due again.
    counter.ClearCounts();
    counter.AddCallTrials(5);
  }
  EXPECT_EQ(out.Text(), report);

  out.Clear();
  { NkTrialsCounter quiet("chord trials", "NkChordFinder", false); }
  EXPECT_EQ(out.Text(), "");
}

}  // namespace
