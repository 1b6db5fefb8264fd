#ifndef NK_TRIALSCOUNTER_HH
#define NK_TRIALSCOUNTER_HH

#include "host/NkString.hh"

// Counts for an iterative search that makes several trials per call (such
// as a chord finder's trial loop): total trials, calls, the most trials in
// one call and how many calls needed that many.  Its user counts each call
// with AddCallTrials.  The report goes to Nkcout on request, or once at
// destruction when it was wanted and not yet printed.  Owns its two texts
// only.
class NkTrialsCounter {
 public:
  // description names what is counted, reportName the report's owner.
  NkTrialsCounter(const NkString& description, const NkString& reportName,
                  bool statsWanted);
  ~NkTrialsCounter();

  void ClearCounts();
  // One call that made noTrials trials.  A negative count is refused with
  // a message on Nkcerr; the counts stop at the largest int.
  void AddCallTrials(int noTrials);
  // Returns the total of trials; calls, maxTrials and timesAtMax receive
  // the number of calls, the most trials in one call and the number of
  // calls that made that many.
  int ReturnTotals(int& calls, int& maxTrials, int& timesAtMax) const;
  void PrintStatistics();

 private:
  int fTrialsTotal;
  int fCallsTotal;
  int fTrialsMax;
  int fTimesAtMax;
  NkString fDescription;
  NkString fReportName;
  bool fStatsWanted;
  bool fStatsPrinted;
};

#endif
