#ifndef NK_GUNLAYOUT_HH
#define NK_GUNLAYOUT_HH

// How the particles of one gun run are spread over processes.  The plain
// layout is one process that tracks every particle; nktrack's GunRanks (built
// with MPI) spreads them over the ranks of an MPI job.  Every rank draws the
// same particle sequence, tracks the contiguous share ShareBegin..ShareEnd of
// it on its threads and hands its rows to Gather, which gives the leader (rank
// 0) the rows of every rank, so that only the leader prints and writes.

#include <string>
#include <vector>

class NkGunLayout {
 public:
  virtual ~NkGunLayout() = default;

  virtual int Rank() const { return 0; }
  virtual int Ranks() const { return 1; }
  // Ranks sharing this machine's cores (the default thread count divides
  // the cores among them).
  virtual int RanksOnThisMachine() const { return 1; }
  bool Leader() const { return Rank() == 0; }

  // The first and one-past-the-last particle of this rank: equal shares in
  // rank order, so that the leader joins the rows by concatenation.
  long ShareBegin(long count) const { return ShareStart(count, Rank()); }
  long ShareEnd(long count) const { return ShareStart(count, Rank() + 1); }
  // Where the share of `rank` starts (Ranks() gives the end of the last).
  long ShareStart(long count, int rank) const {
    // Products of at most 10^8 particles and 10^4 ranks: exact in a long.
    return count * rank / Ranks();
  }

  // The bytes of every rank on the leader, in rank order (one entry per
  // rank); an empty list on the other ranks.  Throws on the leader when a
  // rank failed before it could send its rows.
  virtual std::vector<std::string> Gather(const std::string& mine) {
    return {mine};
  }
};

#endif
