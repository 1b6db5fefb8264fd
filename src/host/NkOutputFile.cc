#include "host/NkOutputFile.hh"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <system_error>

namespace {

// Temporaries the signal handler can remove at once; a file opened while
// all are taken is written as usual, without that cleanup.
constexpr int kSlots = 32;
// Links followed from a path to its file, as the kernel allows (ELOOP).
constexpr int kMostLinks = 40;
// The umask when the process does not say (the usual default).
constexpr mode_t kUsualUmask = 022;
// Signals whose default action ends the process, after which no temporary
// is left behind (SIGPIPE: a reader of standard output that went away).
constexpr int kCleanedSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE, SIGQUIT};

// The list of open temporaries: a slot is free (0), being filled (1) or
// holds a name (2).  Plain arrays and lock-free atomics, so that a signal
// handler may read them.
struct TemporarySlot {
  std::atomic<int> state{0};
  char path[PATH_MAX];
};
TemporarySlot gTemporaries[kSlots];
static_assert(std::atomic<int>::is_always_lock_free, "the signal handler reads the slots");

extern "C" void NkRemoveTemporariesAndReraise(int signal) {
  NkOutputFile::RemoveTemporaries();
  struct sigaction usual;
  std::memset(&usual, 0, sizeof usual);
  usual.sa_handler = SIG_DFL;
  sigemptyset(&usual.sa_mask);
  sigaction(signal, &usual, nullptr);
  // Blocked while this handler runs: delivered, with its usual action, on
  // return.
  raise(signal);
}

// Installs the handler, once, for each signal that has its default action.
void InstallHandler() {
  static std::atomic<bool> installed{false};
  if (installed.exchange(true)) return;
  for (int signal : kCleanedSignals) {
    struct sigaction current;
    if (sigaction(signal, nullptr, &current) != 0) continue;
    const bool usual = !(current.sa_flags & SA_SIGINFO) && current.sa_handler == SIG_DFL;
    if (!usual) continue;
    struct sigaction cleaning;
    std::memset(&cleaning, 0, sizeof cleaning);
    cleaning.sa_handler = NkRemoveTemporariesAndReraise;
    sigemptyset(&cleaning.sa_mask);
    for (int other : kCleanedSignals) sigaddset(&cleaning.sa_mask, other);
    sigaction(signal, &cleaning, nullptr);
  }
}

// The cleaned signals held back on this thread for the life of the object:
// one arriving between a temporary's creation and its registration would
// leave the file behind.  Delivered when the object goes.
class CleanedSignalsHeld {
 public:
  CleanedSignalsHeld() {
    sigset_t cleaned;
    sigemptyset(&cleaned);
    for (int signal : kCleanedSignals) sigaddset(&cleaned, signal);
    pthread_sigmask(SIG_BLOCK, &cleaned, &fBefore);
  }
  ~CleanedSignalsHeld() { pthread_sigmask(SIG_SETMASK, &fBefore, nullptr); }
  CleanedSignalsHeld(const CleanedSignalsHeld&) = delete;
  CleanedSignalsHeld& operator=(const CleanedSignalsHeld&) = delete;

 private:
  sigset_t fBefore;
};

int Register(const std::string& path) {
  if (path.size() >= PATH_MAX) return -1;
  InstallHandler();
  for (int k = 0; k < kSlots; ++k) {
    int expected = 0;
    if (!gTemporaries[k].state.compare_exchange_strong(expected, 1)) continue;
    std::memcpy(gTemporaries[k].path, path.c_str(), path.size() + 1);
    gTemporaries[k].state.store(2);
    return k;
  }
  return -1;
}

void Unregister(int& slot) {
  if (slot >= 0) gTemporaries[slot].state.store(0);
  slot = -1;
}

// The process's umask, read without changing it (umask(2) would set it
// for every thread while it is read).
mode_t CurrentUmask() {
  std::ifstream status("/proc/self/status");
  std::string key;
  while (status >> key) {
    if (key == "Umask:") {
      std::string octal;
      status >> octal;
      return static_cast<mode_t>(std::strtoul(octal.c_str(), nullptr, 8));
    }
    status.ignore(1 << 12, '\n');
  }
  return kUsualUmask;
}

std::string Folder(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

// Where the links of path lead: the path of the file itself, existing or
// not (a dangling link names the file to create).  False on a loop.
bool FollowLinks(const std::string& path, std::string& file) {
  file = path;
  for (int k = 0; k < kMostLinks; ++k) {
    struct stat status;
    if (lstat(file.c_str(), &status) != 0 || !S_ISLNK(status.st_mode)) return true;
    char link[PATH_MAX];
    const ssize_t n = readlink(file.c_str(), link, sizeof link - 1);
    if (n < 0) return false;
    link[n] = '\0';
    file = link[0] == '/' ? std::string(link) : Folder(file) + "/" + link;
  }
  return false;
}

bool SameInode(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

}  // namespace

NkOutputFile::NkOutputFile(const std::string& tag) : fTag(tag) {}

NkOutputFile::~NkOutputFile() { Abandon(); }

bool NkOutputFile::Fail(const std::string& reason) {
  if (!fFailed) fError = reason;
  fFailed = true;
  return false;
}

void NkOutputFile::Close() {
  if (fDescriptor >= 0 && close(fDescriptor) != 0) Fail(std::strerror(errno));
  fDescriptor = -1;
}

bool NkOutputFile::Open(const std::string& path, const std::vector<std::string>& inputs) {
  Abandon();
  fFailed = false;
  fError.clear();
  fInPlace = false;
  fTarget = path;
  if (path.find('\0') != std::string::npos) return Fail("the path contains a NUL byte");
  if (path.empty()) return Fail("the path is empty");
  struct stat target;
  const bool exists = stat(path.c_str(), &target) == 0;
  if (!exists && errno != ENOENT) return Fail(std::strerror(errno));
  if (exists) {
    if (S_ISDIR(target.st_mode)) return Fail("is a directory");
    if (S_ISBLK(target.st_mode)) return Fail("is a block device; a disk is not written directly");
    if (S_ISSOCK(target.st_mode)) return Fail("is a socket");
    for (const std::string& input : inputs) {
      struct stat read;
      if (input.find('\0') == std::string::npos && stat(input.c_str(), &read) == 0 &&
          SameInode(read, target)) {
        return Fail("is the input file '" + input + "'; writing would destroy it");
      }
    }
    // Standard output or error, under any name: written through its own
    // descriptor, so that nothing written there before is cut off.
    for (int stream : {STDOUT_FILENO, STDERR_FILENO}) {
      struct stat open;
      if (fstat(stream, &open) == 0 && SameInode(open, target)) {
        fDescriptor = fcntl(stream, F_DUPFD_CLOEXEC, 0);
        if (fDescriptor < 0) return Fail(std::strerror(errno));
        fInPlace = true;
        return true;
      }
    }
    if (!S_ISREG(target.st_mode)) {
      // A device or a FIFO, as a stream; a FIFO nobody reads would block.
      fDescriptor = open(path.c_str(), O_WRONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
      if (fDescriptor < 0) {
        return Fail(errno == ENXIO ? "is a FIFO that no process reads" : std::strerror(errno));
      }
      const int flags = fcntl(fDescriptor, F_GETFL);
      if (flags < 0 || fcntl(fDescriptor, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int error = errno;
        Close();
        return Fail(std::strerror(error));
      }
      fInPlace = true;
      return true;
    }
  }
  // A regular file or a new one: a temporary beside the file the links
  // lead to, renamed over it at the end.
  if (!FollowLinks(path, fTarget)) return Fail("too many levels of symbolic links");
  if (exists) {
    struct stat resolved;
    if (stat(fTarget.c_str(), &resolved) != 0 || !SameInode(resolved, target)) {
      return Fail("its links do not lead to a file that can be replaced");
    }
  }
  const std::string folder = Folder(fTarget);
  const std::string name = fTarget.substr(fTarget.rfind('/') + 1);
  std::string temporary = folder + "/." + name + "." + fTag + "-XXXXXX";
  // mkostemp creates the name with O_EXCL: an existing file or link of
  // that name is never opened.
  InstallHandler();
  {
    const CleanedSignalsHeld held;
    fDescriptor = mkostemp(temporary.data(), O_CLOEXEC);
    if (fDescriptor < 0) return Fail(std::strerror(errno));
    fTemporary = temporary;
    fSlot = Register(fTemporary);
  }
  const mode_t mode = exists ? (target.st_mode & 07777) : (0666 & ~CurrentUmask());
  if (fchmod(fDescriptor, mode) != 0) {
    const int error = errno;
    Abandon();
    return Fail(std::strerror(error));
  }
  return true;
}

bool NkOutputFile::Write(const void* data, std::size_t size) {
  if (fFailed) return false;
  if (fDescriptor < 0) return Fail("the file is not open");
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t n = write(fDescriptor, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Fail(n < 0 ? std::strerror(errno) : "nothing was written");
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool NkOutputFile::Commit() {
  if (fDescriptor < 0 && !fFailed) return Fail("the file is not open");
  Close();
  if (fFailed) {
    Abandon();
    return false;
  }
  if (!fTemporary.empty()) {
    if (std::rename(fTemporary.c_str(), fTarget.c_str()) != 0) {
      Fail(std::strerror(errno));
      Abandon();
      return false;
    }
    Unregister(fSlot);
    fTemporary.clear();
  }
  return true;
}

void NkOutputFile::Abandon() {
  const bool failed = fFailed;
  Close();
  fFailed = failed;
  if (!fTemporary.empty()) {
    Unregister(fSlot);
    unlink(fTemporary.c_str());
    fTemporary.clear();
  }
}

bool NkOutputFile::SameFile(const std::string& a, const std::string& b) {
  struct stat sa, sb;
  if (stat(a.c_str(), &sa) == 0 && stat(b.c_str(), &sb) == 0) return SameInode(sa, sb);
  std::error_code error;
  const auto ca = std::filesystem::weakly_canonical(std::filesystem::absolute(a), error);
  if (error) return a == b;
  const auto cb = std::filesystem::weakly_canonical(std::filesystem::absolute(b), error);
  if (error) return a == b;
  return ca.lexically_normal() == cb.lexically_normal();
}

void NkOutputFile::RemoveTemporaries() {
  for (TemporarySlot& slot : gTemporaries) {
    if (slot.state.load() == 2) unlink(slot.path);
  }
}
