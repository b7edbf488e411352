// Environment variables set for a test's scope.
#ifndef QUIBEX_PLUGIN_TESTING_SCOPED_ENVIRONMENT_H_
#define QUIBEX_PLUGIN_TESTING_SCOPED_ENVIRONMENT_H_

#include <string>
#include <vector>

namespace QUIBEX {
namespace test {

// Sets environment variables for its scope; the empty value counts as unset.
class ScopedEnvironment {
 public:
  ScopedEnvironment() = default;
  ~ScopedEnvironment();
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  void Set(const std::string& name, const std::string& value);

 private:
  std::vector<std::string> names_;
};

}  // namespace test
}  // namespace QUIBEX

#endif  // QUIBEX_PLUGIN_TESTING_SCOPED_ENVIRONMENT_H_
