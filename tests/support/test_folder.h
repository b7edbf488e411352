// A temporary folder of a test's own.
#ifndef QUIBEX_TESTS_SUPPORT_TEST_FOLDER_H_
#define QUIBEX_TESTS_SUPPORT_TEST_FOLDER_H_

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <string>
#include <system_error>
#include <vector>

#include "platform/files.h"

namespace QuibexTest {

// A fresh, empty folder under the system's temporary folder, removed with
// everything in it when the object goes away.
class TestFolder {
 public:
  TestFolder() {
    static std::atomic<int> counter{0};
    // Test programs run in parallel: the random part keeps their folders apart.
    const auto stamp = std::chrono::steady_clock::now().time_since_epoch().count();
    path_ = std::filesystem::temp_directory_path() /
            ("quibex_test_" + std::to_string(stamp) + "_" + std::to_string(std::random_device()()) +
             "_" + std::to_string(counter++));
    std::filesystem::create_directories(path_);
  }
  ~TestFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TestFolder(const TestFolder&) = delete;
  TestFolder& operator=(const TestFolder&) = delete;

  // The folder, as the code under test takes it.
  std::string folder() const { return path_.string(); }
  // A file directly inside the folder.
  std::string File(const std::string& name) const {
    return folder() + platform::kPathSeparator + name;
  }
  // The names of the files in the folder, sorted.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace QuibexTest

#endif  // QUIBEX_TESTS_SUPPORT_TEST_FOLDER_H_
