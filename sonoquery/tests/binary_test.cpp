// The built tool as a process of its own, with the simulated demo audio system.
#include <sim/control.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

// Passed to posix_spawn so the tool runs with the test process's own environment.
extern char** environ;

namespace {

// status stays -1 unless the child exits normally; out and err hold what the child wrote to each
// stream.
struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

class TempFile {
public:
    // mkstemp overwrites the trailing XXXXXX in place, which is why a mutable string's data() is
    // passed; fd_ is -1 if it fails.
    TempFile() : path_(testing::TempDir() + "sonoquery_XXXXXX") {
        fd_ = ::mkstemp(path_.data());
    }
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        ::unlink(path_.c_str());
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    int fd() const { return fd_; }
    // Reads by path rather than through fd_, so reading starts at the file's beginning wherever
    // the child left the shared offset.
    std::string contents() const {
        std::ifstream file(path_, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }

private:
    std::string path_;
    int fd_ = -1;
};

// Redirects the child's stdout and stderr into two temporary files and runs the built tool with
// its path as argv[0] ahead of args. It then waits for the child and reads both files back.
Outcome run_tool(std::vector<std::string> args) {
    TempFile out;
    TempFile err;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out.fd(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err.fd(), STDERR_FILENO);

    args.insert(args.begin(), SONOQUERY_EXE);
    std::vector<char*> argv;
    // argv points into the strings of args, so args must stay alive and unchanged until
    // posix_spawn returns.
    for (std::string& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    Outcome outcome;
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, SONOQUERY_EXE, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // posix_spawn reports failure through its return value; the Outcome then keeps status -1 and
    // empty output.
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << SONOQUERY_EXE << ": error " << spawned;
        return outcome;
    }
    int wait_status = 0;
    // A child ended by a signal leaves status at -1.
    if (::waitpid(pid, &wait_status, 0) == pid && WIFEXITED(wait_status)) outcome.status = WEXITSTATUS(wait_status);
    outcome.out = out.contents();
    outcome.err = err.contents();
    return outcome;
}

TEST(Binary, AnyArgumentCountButOneIsAUsageError) {
    for (const std::vector<std::string>& args : {std::vector<std::string>{}, {"a", "b"}}) {
        const Outcome outcome = run_tool(args);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_EQ(outcome.out, "");
        EXPECT_EQ(outcome.err, "Usage: sonoquery <device_guid>\n");
    }
}

TEST(Binary, UnknownEndpointIsAnErrorLine) {
    // The quotes and braces in the ID must come back verbatim in the error line.
    const std::string id = "{0.0.1.00000000}.{no such \"device\"}";
    const Outcome outcome = run_tool({id});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "error: device guid not found " + id + "\n");
}

TEST(Binary, DemoMicrophoneArrayReportsItsEffects) {
    const Outcome outcome = run_tool({std::string(sim::DEMO_ARRAY_MICROPHONE)});
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(outcome.out, R"({"active":["aec","noise_suppression"],"available":["aec","noise_suppression","agc"]})");
    EXPECT_EQ(outcome.err, "");
}

} // namespace
