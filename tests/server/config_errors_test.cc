// A configuration the server cannot use is refused before any signature loads, with exit 2 and
// one line that names the file and line, or the path, and the reason: the real program, started
// with each mistake of a table.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>

#include "platform/child_process.h"
#include "platform/shell_command.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

using namespace std::chrono_literals;

// Each test runs the real server program with files made in a fresh temporary directory and reads
// what it wrote to its error log.
class ConfigErrorsTest : public testing::Test {
 protected:
  std::string Path(const std::string& name) const { return (dir_.path() / name).string(); }
  std::string Write(const std::string& name, const std::string& content) {
    // The stream is opened in binary mode so content such as embedded NUL bytes is written
    // unchanged. The unnamed stream is closed at the end of this statement, so the file is
    // complete before its path is returned.
    std::ofstream(Path(name), std::ios::binary) << content;
    return Path(name);
  }
  // A certificate and its key, made by the openssl program.
  void MakeCertificate(const std::string& name) {
    // The paths are single-quoted so that a temporary directory with spaces stays one argument.
    // -nodes leaves the key unencrypted, so the server needs no passphrase. A failed ASSERT here
    // returns only from this helper.
    ASSERT_EQ(platform::RunShellCommand(
                  "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 "
                  "-subj /CN=sondrel-test -keyout '" +
                  Path(name + ".key") + "' -out '" + Path(name + ".pem") + "' 2>/dev/null"),
              0);
  }

  // exitCode stays empty when the program could not be started or did not exit within the wait.
  struct Outcome {
    std::optional<int> exitCode;
    std::string errors;
  };
  Outcome Run(std::vector<std::string> arguments) {
    // Port 0 lets the system choose a free port, so a configuration that does pass cannot clash
    // with another listener.
    arguments.insert(arguments.end(), {"--listen", "127.0.0.1:0"});
    std::string error;
    const std::string log = Path("errors.txt");
    // The old log is removed first, so an earlier case's output cannot be read as this run's.
    std::remove(log.c_str());
    std::optional<platform::ChildProcess> server =
        platform::ChildProcess::Start(SONDREL_SERVER_PROGRAM, arguments, error, log);
    Outcome outcome;
    if (!server) {
      // The start failed, so there is no exit code and the equality check on 2 fails, showing this
      // message.
      outcome.errors = error;
      return outcome;
    }
    outcome.exitCode = server->Wait(5s);
    if (!outcome.exitCode) {
      // A server still running after 5 s is stopped so it does not outlive the case. Its exit code
      // stays empty, which fails the case.
      server->Stop(1s);
    }
    std::ifstream file(log);
    // istreambuf_iterator keeps every byte, including newlines, which the one-line check counts.
    outcome.errors.assign(std::istreambuf_iterator<char>(file), {});
    return outcome;
  }

  TempDir dir_;
};

TEST_F(ConfigErrorsTest, EveryMistakeIsRefusedBeforeTheSignaturesLoadAndNamed) {
  MakeCertificate("one");
  MakeCertificate("two");
  // A FIFO exists but is not a regular file. Opening it to read would wait for a writer, and the
  // 3-second limit below would catch that.
  ASSERT_EQ(platform::RunShellCommand("mkfifo '" + Path("fifo.pem") + "'"), 0);
  // 2u << 20 is 2 MiB of '#'. That is one comment line of plain text, so only the 1 MiB size rule
  // can refuse it.
  const std::string enormous = Write("enormous.ini", std::string(2u << 20, '#'));
  struct Case {
    const char* what;
    // The arguments of the case; Run adds its own listen address to them.
    std::vector<std::string> arguments;
    // A part of the expected error line, looked for anywhere in the log.
    std::string named;
  };
  const std::vector<Case> cases = {
      {"an unknown key",
       {"--config", Write("typo.ini", "# ours\nworkers = 2\nwokers = 4\n")},
       "typo.ini:3: unknown key wokers"},
      {"a section",
       {"--config", Write("section.ini", "[server]\nworkers = 2\n")},
       "section.ini:1: unknown section [server]"},
      {"a dotted key", {"--config", Write("dotted.ini", "foo.bar = 3\n")}, "unknown key foo.bar"},
      {"a value that does not parse",
       {"--config", Write("value.ini", "queue-size = 10\nworkers = abc\n")},
       "value.ini:2: --workers"},
      {"a key set twice",
       {"--config", Write("twice.ini", "workers = 2\nworkers = 3\n")},
       "twice.ini:2: workers is set again (first on line 1)"},
      {"a binary file",
       {"--config", Write("binary.ini", std::string("\x7f"
                                                    "ELF\0\0",
                                                    6))},
       "binary.ini:1: not text"},
      {"an enormous file", {"--config", enormous}, "larger than 1 MiB"},
      {"a directory", {"--config", dir_.path().string()}, "is a directory"},
      {"an unreadable certificate",
       {"--tls-listen", "127.0.0.1:0", "--tls-cert", Path("fifo.pem"), "--tls-key",
        Path("one.key")},
       "cannot read --tls-cert " + Path("fifo.pem") + ": not a regular file"},
      {"a certificate and another's key",
       {"--tls-listen", "127.0.0.1:0", "--tls-cert", Path("one.pem"), "--tls-key", Path("two.key")},
       "cannot use --tls-key " + Path("two.key") + " with --tls-cert " + Path("one.pem")},
      {"a host name with no address",
       {"--listen", "no-such-host.invalid:7081"},
       "cannot listen on no-such-host.invalid:7081"},
      {"a port out of range", {"--listen", "127.0.0.1:70000"}, "not an ADDRESS:PORT"},
      {"a bad shared-cache address",
       {"--shared-cache", "127.0.0.1:6379"},
       "--shared-cache needs redis://HOST:PORT"},
      {"a file size beyond the engine's", {"--max-file-size", "5G"}, "--max-file-size"},
      {"no file size", {"--max-file-size", "0"}, "--max-file-size"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const auto started = std::chrono::steady_clock::now();
    const Outcome outcome = Run(c.arguments);
    // Run waits up to 5 s; a refusal has to come well before that.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_EQ(outcome.exitCode, 2) << outcome.errors;
    EXPECT_NE(outcome.errors.find(c.named), std::string::npos) << outcome.errors;
    // The absence of this text shows the refusal came before the signatures were loaded.
    EXPECT_EQ(outcome.errors.find("signatures loaded"), std::string::npos) << outcome.errors;
    // Exactly one newline means the whole log is one line.
    EXPECT_EQ(std::count(outcome.errors.begin(), outcome.errors.end(), '\n'), 1)
        << "one line: " << outcome.errors;
  }
}

TEST_F(ConfigErrorsTest, AnEmptyFileAndCommentsAreAGoodConfiguration) {
  const std::string config = Write("empty.ini", "\n# nothing yet\n; nor here\n");
  // --version makes the run end on its own, so exit code 0 shows a blank line, a '#' comment and a
  // ';' comment are all accepted.
  const Outcome outcome = Run({"--config", config, "--version"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.errors;
}

}  // namespace
}  // namespace sondrel::test
