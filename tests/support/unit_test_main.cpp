// The unit tests' main: GoogleTest's own, and the skips of tests that the
// machine running them gets wrong through no fault of the code under test.
// A cross build runs its tests under an emulator; where the emulator is
// known to get a system call wrong, the build names each test it fails,
// with the reason, in the environment variable CNC64_SKIP_TESTS
// ("Suite.Test: reason" entries separated by "|"), and those tests are
// reported as skipped with their reason instead of being run.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>
#include <string_view>
#include <utility>

namespace {

std::map<std::string, std::string> NamedSkips() {
  std::map<std::string, std::string> skips;
  const char* text = std::getenv("CNC64_SKIP_TESTS");
  std::string_view rest = text == nullptr ? "" : text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('|');
    const std::string_view entry = rest.substr(0, end);
    rest = end == std::string_view::npos ? "" : rest.substr(end + 1);
    const std::size_t colon = entry.find(": ");
    if (colon == std::string_view::npos) continue;
    skips.emplace(entry.substr(0, colon), entry.substr(colon + 2));
  }
  return skips;
}

class SkipsByName : public ::testing::EmptyTestEventListener {
 public:
  explicit SkipsByName(std::map<std::string, std::string> skips) : skips_(std::move(skips)) {}

  // Called before the test's fixture is made: a skip recorded here keeps the
  // test from running.
  void OnTestStart(const ::testing::TestInfo& test) override {
    const auto found = skips_.find(std::string(test.test_suite_name()) + "." + test.name());
    if (found != skips_.end()) GTEST_SKIP() << found->second;
  }

 private:
  std::map<std::string, std::string> skips_;
};

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::map<std::string, std::string> skips = NamedSkips();
  if (!skips.empty()) {
    ::testing::UnitTest::GetInstance()->listeners().Append(new SkipsByName(std::move(skips)));
  }
  return RUN_ALL_TESTS();
}
