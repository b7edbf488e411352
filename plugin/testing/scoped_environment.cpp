#include "plugin/testing/scoped_environment.h"

#include <cstdlib>
#include <list>

namespace QUIBEX {
namespace test {

namespace {

// putenv keeps the pointer it is given, so the texts live to the end.
void PutEnvironment(const std::string& name, const std::string& value) {
  static std::list<std::string> texts;
  texts.push_back(name + "=" + value);
  putenv(&texts.back()[0]);  // NOLINT(concurrency-mt-unsafe): the test thread only
}

}  // namespace

ScopedEnvironment::~ScopedEnvironment() {
  for (const std::string& name : names_) PutEnvironment(name, "");
}

void ScopedEnvironment::Set(const std::string& name, const std::string& value) {
  names_.push_back(name);
  PutEnvironment(name, value);
}

}  // namespace test
}  // namespace QUIBEX
