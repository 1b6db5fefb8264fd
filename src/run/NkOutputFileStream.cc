/*
 * Couples a std::ostream to an output file through a block buffer: bytes collect in the buffer,
 * and overflow or sync hands them on. The constructor opens the file or throws. Commit has to
 * follow the last write, because the destructor abandons the file.
 */
#include "run/NkOutputFileStream.hh"

#include <filesystem>
#include <iostream>
#include <stdexcept>

#include "run/NkUsageError.hh"

NkOutputFileStream::NkOutputFileStream(const std::string& option,
                                       const std::string& path,
                                       const std::vector<std::string>& inputs)
    : fOption(option),
      fPath(path),
      fFile("nktrack"),
      fBuffer(fFile),
      fStream(&fBuffer) {
  if (!fFile.Open(path, inputs)) {
    throw NkUsageError(option + ": cannot write '" + path +
                       "': " + fFile.Error());
  }
}

NkOutputFileStream::~NkOutputFileStream() { fFile.Abandon(); }

void NkOutputFileStream::Commit(const std::string& what) {
  fStream.flush();
  if (!fFile.Commit()) {
    throw std::runtime_error("writing " + what + " '" + fPath +
                             "' failed: " + fFile.Error());
  }
  std::cout << what << " written to "
            << (fFile.InPlace() ? fPath
                                : std::filesystem::absolute(fPath).string())
            << '\n';
}

NkOutputFileStream::Buffer::Buffer(NkOutputFile& file) : fFile(file) {
  setp(fBytes, fBytes + kBytes);
}

int NkOutputFileStream::Buffer::overflow(int c) {
  // The full block goes out first, so the character that did not fit becomes the first one in the
  // emptied buffer.
  if (sync() != 0) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  return traits_type::not_eof(c);
}

int NkOutputFileStream::Buffer::sync() {
  // The count is taken before setp, which moves pptr back to the start.
  const std::size_t n = static_cast<std::size_t>(pptr() - pbase());
  setp(fBytes, fBytes + kBytes);
  return n == 0 || fFile.Write(fBytes, n) ? 0 : -1;
}
