#include "GunRanks.hh"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <streambuf>

#include "run/NkRunInput.hh"

#if NKTRACK_MPI
#include <mpi.h>
#endif

namespace nktrack {

namespace {

constexpr int kExitStopped = 1;
constexpr int kExitBadInput = 2;
constexpr char kRowsSent = 'R';
constexpr char kRankFailed = 'F';
// Rows go to the leader in pieces of at most this many bytes: MPI counts
// are ints, and a large job's rows pass 2 GB.
constexpr std::uint64_t kLargestPiece = 1ULL << 30;
constexpr int kLengthTag = 1;
constexpr int kBytesTag = 2;

// Swallows the gun's report on the ranks that do not print it.
class QuietBuffer : public std::streambuf {
 protected:
  int overflow(int c) override { return c; }
};

// Whether an MPI launcher started this process: Open MPI's mpirun, a PMIx
// launcher (srun --mpi=pmix) or a PMI one (MPICH's, srun --mpi=pmi2).
bool LaunchedAsRank() {
  for (const char* variable : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_RANK"}) {
    if (std::getenv(variable) != nullptr) return true;
  }
  return false;
}

}  // namespace

#if NKTRACK_MPI

GunRanks::GunRanks() {
  if (!LaunchedAsRank()) return;
  int provided = 0;
  // Only the main thread calls MPI; the tracking threads never do.
  MPI_Init_thread(nullptr, nullptr, MPI_THREAD_FUNNELED, &provided);
  fJoined = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &fRank);
  MPI_Comm_size(MPI_COMM_WORLD, &fRanks);
  MPI_Comm machine;
  MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, fRank,
                      MPI_INFO_NULL, &machine);
  MPI_Comm_size(machine, &fLocalRanks);
  MPI_Comm_free(&machine);
}

GunRanks::~GunRanks() {
  if (fJoined) MPI_Finalize();
}

std::vector<std::string> GunRanks::Exchange(char status,
                                            const std::string& bytes) {
  fExchanged = true;
  std::string mine(1, status);
  mine += bytes;
  if (!Leader()) {
    const std::uint64_t length = mine.size();
    MPI_Send(&length, 1, MPI_UINT64_T, 0, kLengthTag, MPI_COMM_WORLD);
    for (std::uint64_t at = 0; at < length; at += kLargestPiece) {
      MPI_Send(mine.data() + at,
               static_cast<int>(std::min(kLargestPiece, length - at)), MPI_CHAR,
               0, kBytesTag, MPI_COMM_WORLD);
    }
    return {};
  }
  std::vector<std::string> blocks(static_cast<std::size_t>(fRanks));
  blocks[0] = std::move(mine);
  for (int r = 1; r < fRanks; ++r) {
    std::uint64_t length = 0;
    MPI_Recv(&length, 1, MPI_UINT64_T, r, kLengthTag, MPI_COMM_WORLD,
             MPI_STATUS_IGNORE);
    std::string& block = blocks[static_cast<std::size_t>(r)];
    block.resize(length);
    for (std::uint64_t at = 0; at < length; at += kLargestPiece) {
      MPI_Recv(&block[at], static_cast<int>(std::min(kLargestPiece, length - at)),
               MPI_CHAR, r, kBytesTag, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
    }
  }
  return blocks;
}

#else

GunRanks::GunRanks() {
  if (LaunchedAsRank()) {
    std::cerr << "nktrack: warning: started as an MPI rank, but built without "
                 "MPI: this process tracks every particle on its own\n";
  }
}

GunRanks::~GunRanks() = default;

std::vector<std::string> GunRanks::Exchange(char status,
                                            const std::string& bytes) {
  fExchanged = true;
  return {std::string(1, status) + bytes};
}

#endif

std::vector<std::string> GunRanks::Gather(const std::string& mine) {
  std::vector<std::string> blocks = Exchange(kRowsSent, mine);
  std::string failures;
  for (std::size_t r = 0; r < blocks.size(); ++r) {
    if (blocks[r].front() == kRankFailed) {
      failures += (failures.empty() ? "" : "; ") + std::string("rank ") +
                  std::to_string(r) + " of " + std::to_string(fRanks) +
                  " failed: " + blocks[r].substr(1);
    }
    blocks[r].erase(0, 1);
  }
  if (!failures.empty()) {
    throw std::runtime_error(failures + "; the job wrote no CSV");
  }
  return blocks;
}

int GunRanks::Run(const std::function<int(NkGunLayout*)>& gun) {
  if (!fJoined) return gun(nullptr);
  QuietBuffer quiet;
  std::streambuf* report = std::cout.rdbuf();
  if (!Leader()) std::cout.rdbuf(&quiet);
  struct Restore {
    std::streambuf* report;
    ~Restore() { std::cout.rdbuf(report); }
  } restore{report};
  std::string failure;
  bool badInput = false;
  try {
    return gun(this);
  } catch (const NkUsageError& e) {
    failure = e.what();
    badInput = true;
  } catch (const std::exception& e) {
    failure = e.what();
  }
  // Failed before the exchange: the other ranks wait in it for this rank.
  if (!fExchanged) Exchange(kRankFailed, failure);
  // The leader says it here, before leaving the job: the launcher ends
  // the job as soon as a failed rank has left, and with it the leader.
  if (Leader()) {
    std::cerr << "nktrack: error: " << failure << std::endl;
  }
  return badInput ? kExitBadInput : kExitStopped;
}

}  // namespace nktrack
