#ifndef NK_OUTPUTFILE_HH
#define NK_OUTPUTFILE_HH

#include <cstddef>
#include <string>
#include <vector>

// A file written so that nothing is lost or damaged on the way:
//
// - A regular file (or a path that does not exist yet) is written under a
//   temporary name made by mkstemp in the target's folder, which is never a
//   name that exists already nor a link followed, and renamed over the
//   target by Commit: the target is never half-written, and an earlier file
//   of that name stays as it was until then.  A replaced file keeps its
//   permission bits; a new one gets those of the umask.
// - A symbolic link is followed: the file it names is what gets written
//   (and replaced), the link stays.
// - A character device or a FIFO (also standard output or standard error,
//   by whatever name) is written in place, as a stream; its write errors
//   are reported.  A FIFO without a reader is refused rather than waited
//   for.  A directory, a block device and a socket are refused.
// - A target that is the same file (device and inode) as one of the inputs
//   named to Open is refused: the output would destroy what is read.
//
// The temporary goes on Abandon, on destruction without Commit, and when
// the process ends by SIGINT, SIGTERM, SIGHUP, SIGPIPE or SIGQUIT: Open
// puts its name on a process-wide list that a signal handler removes
// before the signal takes its usual course.  The handler is installed only
// where the signal has its default action; a host with a handler of its
// own calls RemoveTemporaries from it.  SIGKILL cannot be caught: after it a hidden
// temporary ".<name>.<tag>-XXXXXX" may remain next to the target.
//
// One object writes one file, on one thread; the object owns its
// descriptor and its temporary.
class NkOutputFile {
 public:
  // tag is part of the temporary's name, saying what writes it.
  explicit NkOutputFile(const std::string& tag = "part");
  ~NkOutputFile();
  NkOutputFile(const NkOutputFile&) = delete;
  NkOutputFile& operator=(const NkOutputFile&) = delete;

  // Prepares path for writing, refusing it as described above.  False with
  // the reason in Error() ("is a directory", "No such file or directory",
  // ...).
  bool Open(const std::string& path, const std::vector<std::string>& inputs = {});
  // All of data, or false with the reason in Error().
  bool Write(const void* data, std::size_t size);
  // Closes and, for a temporary, renames it over the target.  False (and
  // the temporary removed) when anything was not written.
  bool Commit();
  // Closes and removes the temporary; a target written in place keeps what
  // it got.
  void Abandon();

  bool IsOpen() const { return fDescriptor >= 0; }
  // Whether the target is written in place (a device, a FIFO, a stream).
  bool InPlace() const { return fInPlace; }
  // The file written: the path, or where its links lead.
  const std::string& Target() const { return fTarget; }
  const std::string& Error() const { return fError; }

  // Whether two paths name one file: the same device and inode when both
  // exist, else the same absolute path once links and "." are resolved.
  static bool SameFile(const std::string& a, const std::string& b);
  // Removes every temporary still open in the process.  Async-signal-safe.
  static void RemoveTemporaries();

 private:
  bool Fail(const std::string& reason);
  void Close();

  std::string fTag;
  std::string fTarget;
  std::string fTemporary;
  int fDescriptor = -1;
  int fSlot = -1;  // place on the list of temporaries, -1 when none
  bool fInPlace = false;
  bool fFailed = false;
  std::string fError;
};

#endif
