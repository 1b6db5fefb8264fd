/*
 * Keeps running totals of trials and calls, and the largest trial count of one call with its
 * number of occurrences. AddCallTrials feeds them, and the destructor prints them if statistics
 * were wanted and PrintStatistics has not run.
 */
#include "chord/NkTrialsCounter.hh"

#include <climits>

#include "host/NkIos.hh"

NkTrialsCounter::NkTrialsCounter(const NkString& description,
                                 const NkString& reportName, bool statsWanted)
    : fDescription(description),
      fReportName(reportName),
      fStatsWanted(statsWanted),
      fStatsPrinted(false) {
  ClearCounts();
}

NkTrialsCounter::~NkTrialsCounter() {
  if (fStatsWanted && !fStatsPrinted) PrintStatistics();
}

// The printed flag is left alone: counts gathered after a report and a clear are not printed at
// destruction.
void NkTrialsCounter::ClearCounts() {
  fTrialsTotal = 0;
  fCallsTotal = 0;
  fTrialsMax = 0;
  fTimesAtMax = 0;
}

void NkTrialsCounter::AddCallTrials(int noTrials) {
  // Refusing negatives also keeps INT_MAX - noTrials below from overflowing.
  if (noTrials < 0) {
    Nkcerr << "NkTrialsCounter::AddCallTrials: Invalid number of trials "
           << noTrials << " for '" << fDescription
           << "': it must not be negative; the counts stay." << std::endl;
    return;
  }
  // Saturating, so that a long run cannot overflow the counts.
  fTrialsTotal =
      (fTrialsTotal > INT_MAX - noTrials) ? INT_MAX : fTrialsTotal + noTrials;
  if (fCallsTotal < INT_MAX) ++fCallsTotal;
  // A new maximum restarts the tie count: calls with 3, 5 and 5 trials end with a maximum of 5
  // reached twice. A first call with 0 trials ties with the initial maximum.
  if (noTrials > fTrialsMax) {
    fTrialsMax = noTrials;
    fTimesAtMax = 1;
  } else if (noTrials == fTrialsMax && fTimesAtMax < INT_MAX) {
    ++fTimesAtMax;
  }
}

int NkTrialsCounter::ReturnTotals(int& calls, int& maxTrials,
                                  int& timesAtMax) const {
  calls = fCallsTotal;
  maxTrials = fTrialsMax;
  timesAtMax = fTimesAtMax;
  return fTrialsTotal;
}

void NkTrialsCounter::PrintStatistics() {
  Nkcout << "NkTrialsCounter::PrintStatistics()" << std::endl;
  Nkcout << "Report of counts for " << fReportName << " : " << std::endl;
  Nkcout << "Stats for '" << fDescription << "' > "
         << "  No-trials= " << fTrialsTotal << "  No-calls= " << fCallsTotal
         << "  Max-trial= " << fTrialsMax << "  no-max= " << fTimesAtMax
         << std::endl;
  fStatsPrinted = true;
}
