#ifndef NK_PRIVATEFOLDER_HH
#define NK_PRIVATEFOLDER_HH

// A private folder for one test's files (device nodes, links, FIFOs among
// them), made in the process's scratch folder with an unpredictable name
// and removed with everything in it at the end of the test, so that the
// test can see every name it leaves.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/NkTestSupport.hh"

namespace nktest {

class PrivateFolder {
 public:
  PrivateFolder() {
    std::string pattern = ScratchFolder() + "private-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~PrivateFolder() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;

  bool Made() const { return !fPath.empty(); }
  std::string Path(const std::string& name) const { return fPath + "/" + name; }
  // The names in the folder, hidden ones included.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(fPath, ignored)) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

 private:
  std::string fPath;
};

inline bool IsRoot() { return geteuid() == 0; }

}  // namespace nktest

#endif
