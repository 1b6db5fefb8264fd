#ifndef NK_SCRATCHFOLDER_HH
#define NK_SCRATCHFOLDER_HH

// A private folder for one test's files (device nodes, links, FIFOs among
// them), made under the test temporary folder with an unpredictable name
// and removed with everything in it at the end.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace nktest {

class ScratchFolder {
 public:
  ScratchFolder() {
    std::string pattern = ::testing::TempDir() + "nk_scratch_XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) fPath = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    if (!fPath.empty()) std::filesystem::remove_all(fPath, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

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
