#ifndef NKTRACK_GUNRANKS_HH
#define NKTRACK_GUNRANKS_HH

// The ranks of an MPI job running one `nktrack gun` together.  Built into
// the program only (not into the Python module); without MPI, or when the
// program was not started by an MPI launcher (mpirun, srun), it stands for
// one process and the gun runs exactly as it does alone.
//
// Every rank ends in the same exchange, whatever happened before it: the
// ranks that tracked send their rows, a rank that failed sends its message,
// and the leader (rank 0) reports a failed rank and writes no CSV.  So one
// rank's failure ends the whole job with that rank's message.

#include <functional>
#include <string>
#include <vector>

#include "run/NkGunLayout.hh"

namespace nktrack {

class GunRanks : public NkGunLayout {
 public:
  // Joins the MPI job when launched by one (and built with MPI).
  GunRanks();
  // Leaves the job.
  ~GunRanks() override;
  GunRanks(const GunRanks&) = delete;
  GunRanks& operator=(const GunRanks&) = delete;

  int Rank() const override { return fRank; }
  int Ranks() const override { return fRanks; }
  int RanksOnThisMachine() const override { return fLocalRanks; }
  std::vector<std::string> Gather(const std::string& mine) override;

  // Runs the gun on this rank (`gun` gets the layout, or none for a single
  // process) and returns its exit status.  Only the leader prints the
  // gun's report and, under MPI, the error that ended the job (its own, or
  // the one of the rank that failed, named); a failed rank other than the
  // leader sends its message and returns quietly with a failure status.
  int Run(const std::function<int(NkGunLayout*)>& gun);

 private:
  // One rank's bytes: a status byte then the rows, or the failure message.
  std::vector<std::string> Exchange(char status, const std::string& bytes);

  bool fJoined = false;
  bool fExchanged = false;
  int fRank = 0;
  int fRanks = 1;
  int fLocalRanks = 1;
};

}  // namespace nktrack

#endif
