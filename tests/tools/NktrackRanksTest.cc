// `nktrack gun` under mpirun: the ranks share out one particle sequence, so
// the CSV is the same, byte for byte, as one process on one thread writes,
// whatever the number of ranks and of threads per rank; a rank that fails
// ends the job with its message and leaves no CSV behind.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/NkTestSupport.hh"

namespace {

#ifdef NKTRACK_PATH
const char* const kProgram = NKTRACK_PATH;
#else
const char* const kProgram = nullptr;  // built without the tools
#endif
#ifdef NKTRACK_MPIEXEC
const char* const kLauncher = NKTRACK_MPIEXEC;
#else
const char* const kLauncher = nullptr;  // built without MPI
#endif

struct Outcome {
  int status = -1;
  std::string out;
  std::string err;
};

std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string Scratch(const std::string& name) {
  return nktest::ScratchFolder() + "ranks_" + name;
}

// Runs a shell command line with its output to scratch files.
Outcome Shell(const std::string& line) {
  Outcome outcome;
  const std::string outPath = Scratch("stdout");
  const std::string errPath = Scratch("stderr");
  const std::string command =
      line + " >'" + outPath + "' 2>'" + errPath + "' </dev/null";
  const int raw = std::system(command.c_str());
  outcome.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
  outcome.out = ReadFile(outPath);
  outcome.err = ReadFile(errPath);
  return outcome;
}

// The launcher line for `ranks` processes: as root it needs leave, and the
// test machine may have fewer cores than ranks.
std::string Launch(int ranks) {
  return std::string(kLauncher) + " --allow-run-as-root --oversubscribe -n " +
         std::to_string(ranks) + " ";
}

// A gun through a sampled solenoid map: curling and straight tracks, two
// particle types, end points that depend on every bit of the stepping, and
// tracks that leave the map (lookups outside it counted in the summary).
std::string GunArguments(const std::string& map, const std::string& csv) {
  return "gun --field map --map '" + map +
         "' --particle mu-,e+ -p 100MeV --momentum-max 1GeV --direction 1,0,1 "
         "--spread 60 --length 4m -n 240 --seed 11 --csv '" + csv + "'";
}

class NktrackRanksTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (kProgram == nullptr || kLauncher == nullptr) return;
    fMap = Scratch("solenoid.nkmap");
    const Outcome made =
        Shell(std::string(kProgram) + " map --field solenoid --r 0,2500 "
                                      "--z -3000,3000 --spacing 50 -o '" +
              fMap + "'");
    ASSERT_EQ(made.status, 0) << made.err;
    fReference = Scratch("reference.csv");
    const Outcome one =
        Shell(std::string(kProgram) + " " + GunArguments(fMap, fReference) + " -t 1");
    ASSERT_EQ(one.status, 0) << one.err;
    fReferenceOut = one.out;
  }

  void SetUp() override {
    if (kProgram == nullptr) GTEST_SKIP() << "built without nktrack";
    if (kLauncher == nullptr) GTEST_SKIP() << "built without MPI (NK_MPI off)";
  }

  static std::string fMap;
  static std::string fReference;
  static std::string fReferenceOut;
};

std::string NktrackRanksTest::fMap;
std::string NktrackRanksTest::fReference;
std::string NktrackRanksTest::fReferenceOut;

// The summary's "label: value" lines that count the particles, steps,
// evaluations and lookups: not the times and rates, nor the ranks' lines.
std::map<std::string, std::string> Counts(const std::string& summary) {
  std::map<std::string, std::string> counts;
  std::stringstream lines(summary);
  for (std::string line; std::getline(lines, line);) {
    const std::size_t colon = line.find(':');
    if (colon == std::string::npos || line[0] == ' ') continue;
    const std::string label = line.substr(0, colon);
    if (label == "wall time [s]" || label.find("per second") != std::string::npos ||
        label.rfind("rank ", 0) == 0 || label.rfind("nktrack", 0) == 0 ||
        label.rfind("CSV", 0) == 0) {
      continue;
    }
    counts[label] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  return counts;
}

struct Layout {
  const char* name;
  int ranks;
  int threads;
};

class NktrackRanksLayoutTest : public NktrackRanksTest,
                               public ::testing::WithParamInterface<Layout> {};

// The CSV of N ranks x T threads is the one of one process on one thread;
// the leader alone prints the summary, for the whole job, and on request
// every rank's share, which together are every particle.
TEST_P(NktrackRanksLayoutTest, WritesTheRowsOfOneProcess) {
  const Layout& layout = GetParam();
  const std::string csv = Scratch(std::string(layout.name) + ".csv");
  const Outcome r = Shell(Launch(layout.ranks) + kProgram + " " +
                          GunArguments(fMap, csv) + " -t " +
                          std::to_string(layout.threads) + " --rank-figures");
  ASSERT_EQ(r.status, 0) << r.err;
  const std::string reference = ReadFile(fReference);
  ASSERT_FALSE(reference.empty());
  EXPECT_EQ(ReadFile(csv), reference);
  // The job's counts are those of the one process, every rank's included.
  const std::map<std::string, std::string> counts = Counts(r.out);
  EXPECT_EQ(counts, Counts(fReferenceOut)) << r.out;
  EXPECT_EQ(counts.count("lookups outside the map"), 1u) << r.out;
  EXPECT_EQ(counts.at("particles completed"), "240 of 240");
  std::size_t summaries = 0;
  for (std::size_t at = r.out.find("particles per second:");
       at != std::string::npos; at = r.out.find("particles per second:", at + 1)) {
    ++summaries;
  }
  EXPECT_EQ(summaries, 1u) << r.out;
  long shared = 0;
  for (int rank = 0; rank < layout.ranks; ++rank) {
    const std::string label = "rank " + std::to_string(rank) + ":";
    const std::size_t at = r.out.find(label);
    ASSERT_NE(at, std::string::npos) << r.out;
    shared += std::stol(r.out.substr(r.out.find_first_not_of(' ', at + label.size())));
  }
  EXPECT_EQ(shared, 240);
}

INSTANTIATE_TEST_SUITE_P(
    Layouts, NktrackRanksLayoutTest,
    ::testing::Values(Layout{"OneRankOneThread", 1, 1},
                      Layout{"ThreeRanksOneThread", 3, 1},
                      Layout{"ThreeRanksTwoThreads", 3, 2},
                      Layout{"TwoRanksFourThreads", 2, 4}),
    [](const ::testing::TestParamInfo<Layout>& layout) { return layout.param.name; });

// A map that one rank cannot read (missing on its node): the job ends with
// that rank's message, a failure status, no CSV and no temporary file;
// a CSV of an earlier run under that name is left as it was.
TEST_F(NktrackRanksTest, FailedRankEndsTheJobWithoutAFile) {
  const std::string folder = Scratch("failed/");
  std::filesystem::create_directories(folder);
  const std::string csv = folder + "gun.csv";
  const std::string earlier = "an earlier run's rows\n";
  std::ofstream(csv) << earlier;
  // Rank 1 is given a map path that does not exist.
  const std::string pick =
      "sh -c 'm=\"$0\"; [ \"$OMPI_COMM_WORLD_RANK\" = 1 ] && m=/nonexistent/x.nkmap; "
      "exec \"$1\" gun --field map --map \"$m\" -n 60 --length 1m --csv \"$2\"' '" +
      fMap + "' '" + kProgram + "' '" + csv + "'";
  const Outcome r = Shell(Launch(3) + pick);
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.err.find("nktrack: error: rank 1 of 3 failed: --map: "
                       "/nonexistent/x.nkmap"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("the job wrote no CSV"), std::string::npos) << r.err;
  EXPECT_EQ(ReadFile(csv), earlier);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
  }
  EXPECT_EQ(files, std::vector<std::string>{"gun.csv"});
}

}  // namespace

namespace {

// A rank killed mid-run: the launcher ends the job, the leader with it,
// and no CSV and no temporary file are left (the leader makes the file
// only once every rank's rows are in).
TEST_F(NktrackRanksTest, KilledRankLeavesNoFile) {
  const std::string folder = Scratch("killed/");
  std::filesystem::create_directories(folder);
  // Rank 1 is killed half a second in, long before the ranks could track
  // their share of two million particles.
  const std::string kill =
      "sh -c '[ \"$OMPI_COMM_WORLD_RANK\" = 1 ] && (sleep 0.5; kill -9 $$) & "
      "exec \"$0\" gun --field uniform -n 2000000 --length 4m -t 1 --csv \"$1\"' '" +
      std::string(kProgram) + "' '" + folder + "gun.csv'";
  const Outcome r = Shell(Launch(3) + kill);
  EXPECT_NE(r.status, 0) << r.out;
  EXPECT_TRUE(std::filesystem::is_empty(folder));
}

}  // namespace
