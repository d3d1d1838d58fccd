// The sondrel-probe program itself: its exit codes and what it prints, against fake servers.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "platform/shell_command.h"
#include "support/fake_server/fake_server.h"
#include "support/fake_server/session_script.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

// Exit status as RunShellCommand returns it, and the program's standard output and error together.
struct ProgramRun {
  int exitCode;
  std::string output;
};

// Runs the program with `arguments` (shell words), its standard output and error in one file.
ProgramRun RunProgram(const std::string& arguments) {
  // A fresh directory for each run holds the output file and is removed when the function returns.
  TempDir directory;
  const auto output = directory.path() / "output.txt";
  // The program path is in single quotes, but arguments are passed as they are so the shell splits
  // them into words. Error is sent to the same file after output, so both appear in one text.
  const int exitCode = platform::RunShellCommand(std::string("'") + SONDREL_PROBE_PROGRAM + "' " +
                                                 arguments + " > '" + output.string() + "' 2>&1");
  std::ifstream file(output);
  return {exitCode, std::string(std::istreambuf_iterator<char>(file), {})};
}

// Each fake server serves the default session script on its own loopback address, so the report's
// host field tells the two apart.
std::unique_ptr<FakeServer> Serving(const std::string& address) {
  FakeServerOptions options;
  options.address = address;
  return std::make_unique<FakeServer>(
      [](FakeConnection& connection) { ServeSession(connection, SessionScript{}); }, options);
}

TEST(ProbeProgramTest, ExitCodesAndReport) {
  auto first = Serving("127.0.0.1");
  auto second = Serving("127.0.0.2");
  // The number after "@" is each server's priority.
  const std::string servers = "--server 127.0.0.1:" + std::to_string(first->port()) +
                              "@5 --server 127.0.0.2:" + std::to_string(second->port()) + "@1";

  const ProgramRun usable = RunProgram(servers + " --seconds 1 --json");
  EXPECT_EQ(usable.exitCode, 0) << usable.output;
  // The JSON report starts with the first server given, 127.0.0.1.
  EXPECT_EQ(usable.output.rfind("{\"servers\":[{\"host\":\"127.0.0.1\"", 0), 0u) << usable.output;
  EXPECT_NE(usable.output.find("\"best\":true"), std::string::npos);
  EXPECT_NE(usable.output.find("\"server_id\":\"01234567-89ab-cdef-1032-547698badcfe\""),
            std::string::npos);

  // With the second server gone one of two is usable, so exit 3. With both gone exit 1, and the
  // refused connection shows in the text.
  second.reset();
  const ProgramRun some = RunProgram(servers + " --seconds 0");
  EXPECT_EQ(some.exitCode, 3) << some.output;
  first.reset();
  const ProgramRun none = RunProgram(servers + " --seconds 0");
  EXPECT_EQ(none.exitCode, 1) << none.output;
  EXPECT_NE(none.output.find(" refused "), std::string::npos) << none.output;

  // No --server is a usage error, exit 2, and the usage line is printed.
  const ProgramRun usage = RunProgram("--seconds 1");
  EXPECT_EQ(usage.exitCode, 2);
  EXPECT_NE(usage.output.find("usage: sondrel-probe"), std::string::npos);
}

}  // namespace
}  // namespace sondrel::test
