#include "host/interrupt_cleanup.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/host_file.h"
#include "temp_dir.h"

namespace qv {
namespace {

// In a child: standard input and output leave the terminal, and the run's handlers are
// installed as the terminal session installs them, with no terminal to give back.
void WithRunHandlers() {
  int null = open("/dev/null", O_RDWR);
  dup2(null, STDIN_FILENO);
  dup2(null, STDOUT_FILENO);
  InstallInterruptHandlers(nullptr);
}

struct EndingCase {
  const char* name;
  int signal_number;
  bool broken_pipe;  // the signal comes from a write to a pipe nobody reads, SIGPIPE ignored
};

void PrintTo(const EndingCase& c, std::ostream* out) { *out << c.name; }

// Every signal whose default action ends the program and that can be caught, but the faults.
const EndingCase kEndingCases[] = {
    {"Interrupt", SIGINT, false},      {"Termination", SIGTERM, false},
    {"HangUp", SIGHUP, false},         {"BrokenPipeIgnoredAtStart", SIGPIPE, true},
    {"Quit", SIGQUIT, false},          {"Alarm", SIGALRM, false},
    {"User1", SIGUSR1, false},         {"User2", SIGUSR2, false},
    {"FileSizeLimit", SIGXFSZ, false}, {"CpuLimit", SIGXCPU, false},
    {"Profiling", SIGPROF, false},     {"RealTime", SIGRTMIN + 3, false},
};

class EndingSignalTest : public testing::TestWithParam<EndingCase> {};

// A process with the program's handlers registers files, then a signal ends it: what is
// registered goes, once or twice over, however many there are; what was never registered or
// was kept stays, and so does a file that took a registered name since; the line composed
// ahead is said; and the process ends by that very signal.
TEST_P(EndingSignalTest, RemovesWhatIsRegisteredAndEndsBySignal) {
  const EndingCase& c = GetParam();
  test::TempDir dir;
  for (const char* name : {"TWICE", "ONCE", "KEPT", "NEVER", "TOOK"}) {
    dir.Write(name, "work");
  }
  constexpr int kMany = 40;  // more than a run has at once, every case variant moved aside
  for (int i = 0; i < kMany; ++i) {
    dir.Write("MANY" + std::to_string(i), "work");
  }
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  close(pipe_fds[0]);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The signals as a fresh program gets them, and what the handler says in a file.
    for (int signal_number : {SIGINT, SIGTERM, SIGHUP, SIGPIPE, c.signal_number}) {
      signal(signal_number, SIG_DFL);
    }
    if (c.broken_pipe) {
      signal(SIGPIPE, SIG_IGN);
    }
    WithRunHandlers();
    int said = open((dir / "SAID").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(said, STDOUT_FILENO);
    const InterruptCleanUp twice = InterruptCleanUp::Removing(dir / "TWICE");
    const InterruptCleanUp twice_again = InterruptCleanUp::Removing(dir / "TWICE");
    const InterruptCleanUp once = InterruptCleanUp::Removing(dir / "ONCE");
    InterruptCleanUp::Removing(dir / "KEPT").Release();
    { const InterruptCleanUp gone = InterruptCleanUp::Removing(dir / "KEPT"); }
    InterruptCleanUp::Removing(dir / "UNKNOWN").Release();
    std::vector<InterruptCleanUp> many;
    many.reserve(kMany);
    for (int i = 0; i < kMany; ++i) {
      many.push_back(InterruptCleanUp::Removing(dir / ("MANY" + std::to_string(i))));
    }
    const InterruptCleanUp took = InterruptCleanUp::Removing(dir / "TOOK");
    // Another file takes the name: not the run's to remove.
    test::TempDir::WriteFile(dir / "TOOK.NEW", "someone else's");
    std::rename((dir / "TOOK.NEW").c_str(), (dir / "TOOK").c_str());
    SayWhenStopped("Stopped: A.ZIP is made; T.ZIP is kept.");
    if (c.broken_pipe) {
      ssize_t ignored = write(pipe_fds[1], "x", 1);
      (void)ignored;
    } else {
      raise(c.signal_number);
    }
    _exit(0);  // the run went on: the test fails on the status
  }
  close(pipe_fds[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
  EXPECT_EQ(c.signal_number, WTERMSIG(status));
  EXPECT_FALSE(dir.Exists("TWICE"));
  EXPECT_FALSE(dir.Exists("ONCE"));
  EXPECT_TRUE(dir.Exists("KEPT"));
  EXPECT_TRUE(dir.Exists("NEVER"));
  EXPECT_EQ("someone else's", dir.Read("TOOK"));
  for (int i = 0; i < kMany; ++i) {
    EXPECT_FALSE(dir.Exists("MANY" + std::to_string(i))) << i;
  }
  EXPECT_EQ("Stopped: A.ZIP is made; T.ZIP is kept.\r\n", dir.Read("SAID"));
}

INSTANTIATE_TEST_SUITE_P(Table, EndingSignalTest, testing::ValuesIn(kEndingCases),
                         [](const auto& row) { return std::string(row.param.name); });

// A temporary file goes with the run while its HostFile lives; once that is gone (the file
// renamed into place, say) the name is no longer the run's to remove.
TEST(TemporaryFileTest, GoesWithTheRunWhileItsFileIsOpen) {
  test::TempDir dir;
  std::string open_one = dir / "OPEN.XXXXXX";
  std::string closed_one = dir / "CLOSED.XXXXXX";
  int names[2];
  ASSERT_EQ(0, pipe(names));
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    signal(SIGTERM, SIG_DFL);
    WithRunHandlers();
    Result<HostFile> held = HostFile::CreateTemporary(open_one, 0600, "OPEN");
    {
      Result<HostFile> gone = HostFile::CreateTemporary(closed_one, 0600, "CLOSED");
      if (!held || !gone) {
        _exit(1);
      }
    }
    std::string both = open_one + "\n" + closed_one;
    if (write(names[1], both.data(), both.size()) != static_cast<ssize_t>(both.size())) {
      _exit(1);
    }
    raise(SIGTERM);
    _exit(0);
  }
  close(names[1]);
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  char buffer[2 * 4096];
  ssize_t n = read(names[0], buffer, sizeof buffer);
  close(names[0]);
  ASSERT_TRUE(WIFSIGNALED(status));
  ASSERT_GT(n, 0);
  std::string both(buffer, static_cast<size_t>(n));
  open_one = both.substr(0, both.find('\n'));
  closed_one = both.substr(both.find('\n') + 1);
  EXPECT_NE(0, access(open_one.c_str(), F_OK)) << open_one << " stayed";
  EXPECT_EQ(0, access(closed_one.c_str(), F_OK)) << closed_one << " went";
}

}  // namespace
}  // namespace qv
