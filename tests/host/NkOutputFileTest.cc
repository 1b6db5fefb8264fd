// The safe output file: a regular target replaced only on Commit and
// keeping its mode, links followed and kept, devices and FIFOs written in
// place with their errors reported, what cannot be replaced refused, and
// no temporary left behind, also when a signal ends the process.  Every
// file is made in a private folder of the test.

#include "host/NkOutputFile.hh"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/NkPrivateFolder.hh"
#include "support/NkTestSupport.hh"

namespace {

using nktest::PrivateFolder;

std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

void Spit(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

bool Write(NkOutputFile& file, const std::string& text) {
  return file.Write(text.data(), text.size());
}

mode_t TypeOf(const std::string& path) {
  struct stat s;
  return lstat(path.c_str(), &s) == 0 ? (s.st_mode & S_IFMT) : 0;
}

class NkOutputFileTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(folder.Made()); }
  // The names in the folder other than the given ones: temporaries left.
  std::vector<std::string> Others(const std::vector<std::string>& known) const {
    std::vector<std::string> others;
    for (const std::string& name : folder.Names()) {
      if (std::find(known.begin(), known.end(), name) == known.end()) others.push_back(name);
    }
    return others;
  }
  PrivateFolder folder;
};

TEST_F(NkOutputFileTest, ReplacesARegularFileOnlyOnCommitAndKeepsItsMode) {
  const std::string path = folder.Path("out.csv");
  Spit(path, "old\n");
  ASSERT_EQ(chmod(path.c_str(), 0640), 0);
  NkOutputFile file;
  ASSERT_TRUE(file.Open(path)) << file.Error();
  EXPECT_FALSE(file.InPlace());
  ASSERT_TRUE(Write(file, "new\n"));
  EXPECT_EQ(Slurp(path), "old\n") << "the target is never half-written";
  EXPECT_EQ(Others({"out.csv"}).size(), 1u) << "one hidden temporary beside it";
  ASSERT_TRUE(file.Commit()) << file.Error();
  EXPECT_EQ(Slurp(path), "new\n");
  struct stat s;
  ASSERT_EQ(stat(path.c_str(), &s), 0);
  EXPECT_EQ(s.st_mode & 07777, 0640u);
  EXPECT_TRUE(Others({"out.csv"}).empty());

  // Abandoned (or destroyed) without Commit: the old file stays, nothing
  // else remains.
  {
    NkOutputFile abandoned;
    ASSERT_TRUE(abandoned.Open(path));
    ASSERT_TRUE(Write(abandoned, "lost\n"));
  }
  EXPECT_EQ(Slurp(path), "new\n");
  EXPECT_TRUE(Others({"out.csv"}).empty());
}

// The file a link names is written, the link stays a link; a dangling link
// names the file to create.
TEST_F(NkOutputFileTest, FollowsLinksAndKeepsThem) {
  const std::string real = folder.Path("real.csv");
  const std::string link = folder.Path("link.csv");
  const std::string dangling = folder.Path("dangling.csv");
  Spit(real, "old\n");
  ASSERT_EQ(symlink("real.csv", link.c_str()), 0);
  ASSERT_EQ(symlink("made.csv", dangling.c_str()), 0);
  for (const std::string& path : {link, dangling}) {
    SCOPED_TRACE(path);
    NkOutputFile file;
    ASSERT_TRUE(file.Open(path)) << file.Error();
    ASSERT_TRUE(Write(file, "through " + path));
    ASSERT_TRUE(file.Commit()) << file.Error();
    EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFLNK));
    EXPECT_EQ(Slurp(path), "through " + path);
  }
  EXPECT_EQ(TypeOf(folder.Path("made.csv")), static_cast<mode_t>(S_IFREG));
}

// A null-like device takes everything; a full-like one reports the error;
// both stay devices.
TEST_F(NkOutputFileTest, WritesDevicesInPlaceAndReportsTheirErrors) {
  if (!nktest::IsRoot()) GTEST_SKIP() << "making device nodes needs root";
  const std::string null = folder.Path("null");
  const std::string full = folder.Path("full");
  ASSERT_EQ(mknod(null.c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
  ASSERT_EQ(mknod(full.c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
  NkOutputFile toNull;
  ASSERT_TRUE(toNull.Open(null)) << toNull.Error();
  EXPECT_TRUE(toNull.InPlace());
  EXPECT_TRUE(Write(toNull, "rows\n"));
  EXPECT_TRUE(toNull.Commit()) << toNull.Error();

  NkOutputFile toFull;
  ASSERT_TRUE(toFull.Open(full)) << toFull.Error();
  EXPECT_FALSE(Write(toFull, "rows\n") && toFull.Commit());
  EXPECT_EQ(toFull.Error(), "No space left on device");
  for (const std::string& path : {null, full}) {
    EXPECT_EQ(TypeOf(path), static_cast<mode_t>(S_IFCHR)) << path;
  }
  EXPECT_TRUE(Others({"null", "full"}).empty());
}

TEST_F(NkOutputFileTest, WritesAFifoThatIsReadAsAStream) {
  const std::string fifo = folder.Path("fifo");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  NkOutputFile file;
  ASSERT_TRUE(file.Open(fifo)) << file.Error();
  EXPECT_TRUE(file.InPlace());
  ASSERT_TRUE(Write(file, "through the fifo"));
  ASSERT_TRUE(file.Commit());
  char got[64] = {};
  EXPECT_EQ(read(reader, got, sizeof got - 1), 16);
  EXPECT_STREQ(got, "through the fifo");
  close(reader);
  EXPECT_EQ(TypeOf(fifo), static_cast<mode_t>(S_IFIFO));
}

struct RefusedCase {
  std::string name;
  std::string path;    // in the scratch folder
  std::string reason;  // Error()
};

TEST_F(NkOutputFileTest, RefusesWhatItCannotReplace) {
  ASSERT_EQ(mkdir(folder.Path("folder").c_str(), 0700), 0);
  ASSERT_EQ(mkfifo(folder.Path("unread").c_str(), 0600), 0);
  Spit(folder.Path("input.map"), "the input\n");
  ASSERT_EQ(link(folder.Path("input.map").c_str(), folder.Path("hard").c_str()), 0);
  ASSERT_EQ(symlink("input.map", folder.Path("soft").c_str()), 0);
  const std::vector<RefusedCase> cases = {
      {"Directory", "folder", "is a directory"},
      {"FifoWithoutReader", "unread", "is a FIFO that no process reads"},
      {"MissingFolder", "none/out.csv", "No such file or directory"},
      {"InputItself", "input.map", "is the input file '"},
      {"HardLinkToTheInput", "hard", "is the input file '"},
      {"SymbolicLinkToTheInput", "soft", "is the input file '"},
      {"NulInThePath", std::string("out\0.csv", 8), "the path contains a NUL byte"},
  };
  for (const RefusedCase& c : cases) {
    SCOPED_TRACE(c.name);
    NkOutputFile file;
    EXPECT_FALSE(file.Open(folder.Path(c.path), {folder.Path("input.map")}));
    EXPECT_EQ(file.Error().rfind(c.reason, 0), 0u) << file.Error();
    EXPECT_FALSE(file.Commit());
  }
  EXPECT_EQ(Slurp(folder.Path("input.map")), "the input\n");
  EXPECT_TRUE(Others({"folder", "unread", "input.map", "hard", "soft"}).empty());
}

TEST_F(NkOutputFileTest, SameFileSeesThroughLinksAndDotSegments) {
  Spit(folder.Path("a"), "a");
  ASSERT_EQ(symlink("a", folder.Path("b").c_str()), 0);
  EXPECT_TRUE(NkOutputFile::SameFile(folder.Path("a"), folder.Path("b")));
  EXPECT_TRUE(NkOutputFile::SameFile(folder.Path("a"), folder.Path("./a")));
  EXPECT_TRUE(NkOutputFile::SameFile(folder.Path("new"), folder.Path("./new")));
  EXPECT_FALSE(NkOutputFile::SameFile(folder.Path("a"), folder.Path("new")));
}

// A process ended by SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGQUIT while it
// writes leaves neither a temporary nor a partial target, and dies of the
// signal.
TEST_F(NkOutputFileTest, SignalsRemoveTheTemporary) {
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT}) {
    SCOPED_TRACE(signal);
    const std::string path = folder.Path("interrupted.csv");
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const struct rlimit noCore = {0, 0};  // SIGQUIT would dump a core
      setrlimit(RLIMIT_CORE, &noCore);
      NkOutputFile file;
      if (!file.Open(path) || !Write(file, std::string(1 << 20, 'x'))) _exit(1);
      raise(signal);
      _exit(2);  // not reached: the signal ends the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), signal);
    EXPECT_TRUE(folder.Names().empty());
  }
}

}  // namespace
