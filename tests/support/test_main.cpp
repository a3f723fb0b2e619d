// The main of every Windows test program, in place of GoogleTest's own: it runs the tests as that
// one does, under the test watch (tests/support/watchdog.h), which bounds every test and what
// runs between them, so that a hang ends the program with its report and kHangExitCode instead
// of lasting until CTest's time-out.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/watchdog.h"

namespace {

class WatchEveryTest : public ::testing::EmptyTestEventListener {
public:
    explicit WatchEveryTest(test::TestWatch& watch) : watch_(watch) {}

    void OnTestProgramStart(const ::testing::UnitTest&) override {
        watch_.TimeBetweenTests("setting up the test program");
    }
    void OnTestSuiteStart(const ::testing::TestSuite& suite) override {
        watch_.TimeBetweenTests(std::string("setting up test suite ") + suite.name());
    }
    void OnTestStart(const ::testing::TestInfo& test) override {
        watch_.StartTest(std::string(test.test_suite_name()) + "." + test.name());
    }
    void OnTestEnd(const ::testing::TestInfo& test) override {
        watch_.TimeBetweenTests(std::string("what follows test ") + test.test_suite_name() + "." +
                                test.name() + " (its suite's next test or tear-down)");
    }
    void OnTestSuiteEnd(const ::testing::TestSuite& suite) override {
        watch_.TimeBetweenTests(std::string("what follows test suite ") + suite.name());
    }
    void OnTestProgramEnd(const ::testing::UnitTest&) override { watch_.Stop(); }

private:
    test::TestWatch& watch_;
};

// The test that this program runs as the child of a death test, or an empty string. The child
// runs one test, named by its filter, and GoogleTest tells its listeners nothing there.
std::string DeathTestChildsTest(int argc, char** argv) {
    const std::string child = "--gtest_internal_run_death_test=";
    const std::string filter = "--gtest_filter=";
    bool isChild = false;
    std::string test;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument.compare(0, child.size(), child) == 0) isChild = true;
        if (argument.compare(0, filter.size(), filter) == 0) test = argument.substr(filter.size());
    }
    return isChild ? test : std::string();
}

}  // namespace

int main(int argc, char** argv) {
    test::TestWatch watch;
    const std::string deathTest = DeathTestChildsTest(argc, argv);
    if (!deathTest.empty()) watch.StartTest(deathTest);
    ::testing::InitGoogleTest(&argc, argv);
    // GoogleTest owns its listeners; the watch outlives the run.
    ::testing::UnitTest::GetInstance()->listeners().Append(
        std::make_unique<WatchEveryTest>(watch).release());
    return RUN_ALL_TESTS();
}
