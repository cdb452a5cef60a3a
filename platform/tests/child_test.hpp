// A test that runs only in a child process that another test starts. It is
// registered only where the parent set the child's environment variable, so
// a run of the suite neither lists it nor reports it skipped; the parent
// starts it with --gtest_filter.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>

namespace child_test {

class Body : public testing::Test {
public:
    explicit Body(void (*run)()) : run_(run) {}
    void TestBody() override { run_(); }

private:
    void (*run_)();
};

// True when the test was registered.
inline bool register_when_set(const char* variable, const char* suite, const char* name, void (*run)(),
                              const char* file, int line) {
    if (!std::getenv(variable)) return false;
    testing::RegisterTest(suite, name, nullptr, nullptr, file, line, [run]() -> testing::Test* { return new Body(run); });
    return true;
}

} // namespace child_test
