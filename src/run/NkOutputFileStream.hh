#ifndef NK_OUTPUTFILESTREAM_HH
#define NK_OUTPUTFILESTREAM_HH

#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "host/NkOutputFile.hh"

// An output file of nktrack, opened before any tracking so that a bad path
// costs nothing (see NkOutputFile: a regular file is written under a
// temporary name in its folder and renamed to the path by Commit, so that a
// run that fails leaves no partial file and an earlier file of that name
// as it was; a device, a FIFO or standard output is written in place; a
// directory, or a file that is one of the inputs, is refused).  Removes the
// temporary file unless committed.  A path that cannot be written throws
// NkUsageError naming the option; a write that fails at the end throws
// std::runtime_error.
class NkOutputFileStream {
 public:
  NkOutputFileStream(const std::string& option, const std::string& path,
                     const std::vector<std::string>& inputs = {});
  ~NkOutputFileStream();
  NkOutputFileStream(const NkOutputFileStream&) = delete;
  NkOutputFileStream& operator=(const NkOutputFileStream&) = delete;

  std::ostream& Stream() { return fStream; }
  // Closes, checks and renames; prints "<what> written to <absolute path>".
  void Commit(const std::string& what);

 private:
  // Hands the stream's bytes to the file in blocks.
  class Buffer : public std::streambuf {
   public:
    explicit Buffer(NkOutputFile& file);
    int sync() override;

   protected:
    int overflow(int c) override;

   private:
    static constexpr std::size_t kBytes = 1 << 16;
    NkOutputFile& fFile;
    char fBytes[kBytes];
  };

  std::string fOption;
  std::string fPath;
  NkOutputFile fFile;
  Buffer fBuffer;
  std::ostream fStream;
};

#endif
