// The sondrel-scan program against a real sondrel-server, as an administrator runs it: a tree
// with a detection deep inside and a subtree left out, clean and empty files with nothing but
// results on the screen, paths that cannot be read, a server that is not there, JSON Lines,
// several threads, odd file names, the running server it uses when told of none, the private
// server it starts when none runs (and stops, also when interrupted), and nothing written beside
// it or where it runs.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/shell_command.h"
#include "support/scan_server/server_process.h"
#include "support/temp_dir.h"

namespace sondrel::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The content the scan server is expected to report as Sondrel.Test.EICAR; writing it into a file
// makes a detection.
constexpr const char* kEicar =
    "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// Splits at newlines; a final newline does not add an empty last line.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  std::string line;
  while (std::getline(stream, line)) {
    lines.push_back(line);
  }
  return lines;
}

// The lines in name order: with several threads they are printed in the order the scans end.
std::vector<std::string> SortedLinesOf(const std::string& text) {
  std::vector<std::string> lines = LinesOf(text);
  std::sort(lines.begin(), lines.end());
  return lines;
}

// The processes running the program at `path`.
std::vector<int> ProcessesOf(const fs::path& path) {
  std::vector<int> pids;
  for (const fs::directory_entry& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (!std::all_of(name.begin(), name.end(), ::isdigit)) {
      continue;
    }
    std::error_code error;
    if (fs::read_symlink(entry.path() / "exe", error) == path) {
      pids.push_back(std::stoi(name));
    }
  }
  return pids;
}

class ScanToolTest : public testing::Test {
 protected:
  // The program with the library, the response cache (its entries in a directory of the test)
  // and the scan server beside it, as they are installed.
  ScanToolTest() {
    fs::create_directories(bin());
    fs::create_directories(work());
    for (const char* file :
         {SONDREL_SCAN_PROGRAM, SONDREL_LIBRARY, SONDREL_MERRIN, SONDREL_SERVER_PROGRAM}) {
      fs::copy_file(file, bin() / fs::path(file).filename());
    }
    // The cache directory sits inside this test's directory, so a rescan within one test can find
    // cached answers and each test starts with none.
    std::ofstream(bin() / "Merrin.conf")
        << "directory = " << (dir_.path() / "cache").string() << "\n";
  }

  fs::path bin() const { return dir_.path() / "bin"; }
  fs::path work() const { return dir_.path() / "work"; }
  fs::path tree() const { return dir_.path() / "tree"; }

  // Creates parent directories and writes in binary so the content is stored byte for byte.
  // Returns the full path that the tool prints in its result lines.
  std::string File(const fs::path& relative, const std::string& content) {
    const fs::path path = tree() / relative;
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    return path.string();
  }

  // A real server for --server; its log in the test's directory.
  std::string StartServer(std::vector<std::string> arguments = {}) {
    ServerProcessOptions options;
    options.arguments = std::move(arguments);
    server_.emplace(SONDREL_SERVER_PROGRAM, dir_.path() / "server.log", options);
    EXPECT_TRUE(server_->ok()) << server_->Log();
    return "--server 127.0.0.1:" + std::to_string(server_->port());
  }

  // --server-config naming a server configuration that listens on `port`.
  std::string ServerConfig(uint16_t port) {
    const fs::path config = dir_.path() / "server.ini";
    std::ofstream(config) << "# the installed server\nworkers = 2\nlisten = 127.0.0.1:" << port
                          << "\n";
    return "--server-config '" + config.string() + "'";
  }

  // A port nothing listens on.
  static uint16_t ClosedPort() {
    ServerProcess gone(SONDREL_SERVER_PROGRAM, "/dev/null");
    return gone.port();
  }

  struct Run {
    int exitCode;
    std::string out;
    std::string err;
    std::chrono::milliseconds took;
  };

  // Runs the program from the work directory with `arguments` (shell words).
  Run Scan(const std::string& arguments, const std::string& input = "/dev/null") {
    const fs::path out = dir_.path() / "out.txt";
    const fs::path err = dir_.path() / "err.txt";
    const auto started = std::chrono::steady_clock::now();
    const int exitCode = platform::RunShellCommand(
        "cd '" + work().string() + "' && '" + (bin() / "sondrel-scan").string() + "' " + arguments +
        " > '" + out.string() + "' 2> '" + err.string() + "' < " + input);
    return {exitCode, ReadFile(out), ReadFile(err),
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  started)};
  }

  // Only what the test put there: nothing written beside the program or where it ran.
  void ExpectNothingWritten() {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(bin())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"Merrin.conf", "Merrin.so", "libsondrel.so.0",
                                               "sondrel-scan", "sondrel-server"}));
    EXPECT_TRUE(fs::is_empty(work()));
  }

  TempDir dir_;
  std::optional<ServerProcess> server_;
};

TEST_F(ScanToolTest, FindsADetectionDeepInATreeAndLeavesOutWhatIsExcluded) {
  const std::string deep = File("a/b/c/eicar.com", kEicar);
  File("a/notes.txt", "nothing to see");
  File("a/b/report.txt", "quarterly figures");
  File("skipped/eicar.com", kEicar);
  // Also a detection, so if the "*.tmp" pattern were not applied a second FOUND line would appear.
  File("a/b/c/scratch.tmp", kEicar);
  const Run run = Scan(StartServer() + " --threads 1 --exclude skipped --exclude '*.tmp' '" +
                       tree().string() + "'");
  // Exit 1 means at least one detection.
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> lines = LinesOf(run.out);
  ASSERT_GE(lines.size(), 3u) << run.out;
  // Depth first, sorted by name (one thread prints in that order; several in the order the
  // scans end).
  EXPECT_EQ(lines[0].rfind(deep + ": Sondrel.Test.EICAR", 0), 0u) << run.out;
  EXPECT_NE(lines[0].find(" FOUND"), std::string::npos);
  // Depth first by name: a/b/c comes before a/b/report.txt because "c" sorts before "report.txt",
  // and a/b comes before a/notes.txt.
  EXPECT_EQ(lines[1], (tree() / "a/b/report.txt").string() + ": OK");
  EXPECT_EQ(lines[2], (tree() / "a/notes.txt").string() + ": OK");
  EXPECT_EQ(run.out.find("skipped"), std::string::npos);
  EXPECT_EQ(run.out.find("scratch"), std::string::npos);
  // Three scanned: the deep detection, report.txt and notes.txt; both excluded files are left out
  // of the count.
  EXPECT_NE(run.out.find("Scanned files: 3\nInfected files: 1\nErrors: 0\n"), std::string::npos)
      << run.out;
  ExpectNothingWritten();
}

TEST_F(ScanToolTest, CleanFilesExitWithZeroAndInfectedOnlyPrintsNothingForThem) {
  File("one.txt", "one");
  File("two/three.txt", "three");
  const std::string server = StartServer();
  const Run run = Scan(server + " --no-summary '" + tree().string() + "'");
  EXPECT_EQ(run.exitCode, 0) << run.out << run.err;
  EXPECT_EQ(LinesOf(run.out).size(), 2u) << run.out;
  // --infected prints detections only, so a tree with nothing found prints nothing.
  const Run quiet = Scan(server + " --infected --no-summary '" + tree().string() + "'");
  EXPECT_EQ(quiet.exitCode, 0);
  EXPECT_EQ(quiet.out, "");
}

TEST_F(ScanToolTest, ARescanTakesCleanAnswersFromTheLocalResponseCacheAndAsksForTheRest) {
  const std::string clean = File("clean.txt", "clean");
  File("two/also-clean.txt", "also clean");
  const std::string infected = File("two/eicar.com", kEicar);
  const std::string server = StartServer();
  const std::string arguments = " --no-summary '" + tree().string() + "'";
  const auto cleanLine = clean + ": OK";
  const auto foundLine = infected + ": Sondrel.Test.EICAR.UNOFFICIAL FOUND";

  const Run first = Scan(server + arguments);
  ASSERT_EQ(first.exitCode, 1) << first.out << first.err;
  // Waits for all three first-run scans to be logged before the next run, so the later counts
  // start from 3.
  ASSERT_TRUE(server_->WaitForLog("outcome=", 3)) << server_->Log();
  // The clean files are answered without the server; the detection is never cached.
  const Run again = Scan(server + arguments);
  EXPECT_EQ(again.exitCode, 1) << again.out << again.err;
  EXPECT_EQ(SortedLinesOf(again.out), SortedLinesOf(first.out));
  EXPECT_NE(again.out.find(cleanLine), std::string::npos) << again.out;
  EXPECT_NE(again.out.find(foundLine), std::string::npos) << again.out;
  // The rescan adds only one scan, the detection, since both clean answers come from the cache: 3
  // + 1 = 4.
  ASSERT_TRUE(server_->WaitForLog("outcome=", 4));
  // --no-cache asks the server for every file again.
  EXPECT_EQ(Scan(server + " --no-cache" + arguments).exitCode, 1);
  // --no-cache sends all three files again: 4 + 3 = 7.
  EXPECT_TRUE(server_->WaitForLog("outcome=", 7));
  // A short pause lets any extra scan reach the log, so an exact count of 7 shows there were none.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(server_->ScanLines().size(), 7u) << server_->Log();
}

TEST_F(ScanToolTest, PathsThatCannotBeReadAreErrors) {
  const std::string clean = File("ok.txt", "fine");
  // A link to a target that does not exist.
  fs::create_symlink(tree() / "gone", tree() / "dangling");
  const Run run =
      Scan(StartServer() + " --no-summary '" + clean + "' '" + (tree() / "dangling").string() +
           "' '" + (tree() / "missing").string() + "'");
  // Exit 2 when any path is an error, even with a clean file among them.
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.out.find(clean + ": OK\n"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find((tree() / "dangling").string() + ": ERROR broken symbolic link"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find((tree() / "missing").string() + ": ERROR "), std::string::npos);
}

TEST_F(ScanToolTest, AServerThatIsNotThereStopsTheRunWithinTheWait) {
  File("one.txt", "one");
  const uint16_t port = ClosedPort();
  const Run run =
      Scan("--server 127.0.0.1:" + std::to_string(port) + " --wait 1 '" + tree().string() + "'");
  EXPECT_EQ(run.exitCode, 2) << run.out << run.err;
  EXPECT_NE(run.err.find("sondrel-scan: no scan server was usable within 1 s"), std::string::npos)
      << run.err;
  EXPECT_LT(run.took, 10s);
}

TEST_F(ScanToolTest, JsonLinesParseAndTheirSummaryMatches) {
  File("a/eicar.com", kEicar);
  File("a/b.txt", "b");
  File("c.txt", "c");
  const Run run = Scan(StartServer() + " --json '" + tree().string() + "'");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  std::vector<nlohmann::json> lines;
  for (const std::string& line : LinesOf(run.out)) {
    lines.push_back(nlohmann::json::parse(line));
  }
  // Three result lines and one summary line.
  ASSERT_EQ(lines.size(), 4u) << run.out;
  size_t found = 0;
  uint64_t bytes = 0;
  // The summary must agree with the sums over the result lines.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_TRUE(lines[i].contains("path"));
    EXPECT_TRUE(lines[i].contains("milliseconds"));
    found += lines[i]["result"] == "FOUND" ? 1 : 0;
    bytes += lines[i]["bytes"].get<uint64_t>();
  }
  const nlohmann::json& summary = lines[3]["summary"];
  EXPECT_EQ(summary["files"], 3);
  EXPECT_EQ(summary["infected"], found);
  EXPECT_EQ(summary["bytes"], bytes);
  EXPECT_EQ(summary["exit_code"], 1);
}

TEST_F(ScanToolTest, FourThreadsGiveTheSameResultsAsOne) {
  for (int i = 0; i < 24; ++i) {
    // 24 files spread over four directories; i % 5 == 0 holds for 0, 5, 10, 15 and 20, so five are
    // detections.
    File("d" + std::to_string(i % 4) + "/f" + std::to_string(i), i % 5 == 0 ? kEicar : "clean");
  }
  const std::string server = StartServer();
  // Both runs use --no-cache so the second does not take the first run's clean answers from the
  // cache.
  const Run one = Scan(server + " --threads 1 --no-summary --no-cache '" + tree().string() + "'");
  const Run four = Scan(server + " --threads 4 --no-summary --no-cache '" + tree().string() + "'");
  EXPECT_EQ(one.exitCode, 1);
  EXPECT_EQ(four.exitCode, 1);
  EXPECT_EQ(SortedLinesOf(one.out), SortedLinesOf(four.out));
  EXPECT_EQ(SortedLinesOf(one.out).size(), 24u);
}

TEST_F(ScanToolTest, NamesWithSpacesNewlinesAndBytesThatAreNotUtf8) {
  // The name holds a space, a newline and the byte 0xff. Both outputs escape the newline as \n and
  // the byte as \xff, while path_bytes carries the exact bytes in lowercase hex.
  const std::string odd = File("a b\nc\xff.com", kEicar);
  const std::string server = StartServer();
  const Run text = Scan(server + " --no-summary '" + tree().string() + "'");
  EXPECT_EQ(text.exitCode, 1) << text.out << text.err;
  EXPECT_EQ(text.out.rfind(tree().string() + "/a b\\nc\\xff.com: Sondrel.Test.EICAR", 0), 0u)
      << text.out;
  const Run json = Scan(server + " --json --no-summary '" + tree().string() + "'");
  const nlohmann::json line = nlohmann::json::parse(LinesOf(json.out).at(0));
  EXPECT_EQ(line["path"], tree().string() + "/a b\\nc\\xff.com");
  std::string hex;
  for (const unsigned char c : odd) {
    char pair[3];
    // Two hex digits and the terminating NUL fill pair exactly.
    std::snprintf(pair, sizeof(pair), "%02x", c);
    hex += pair;
  }
  EXPECT_EQ(line["path_bytes"], hex);
}

TEST_F(ScanToolTest, PathsFromStandardInputSeparatedByNul) {
  const std::string first = File("first.txt", "1");
  const std::string second = File("second file.com", kEicar);
  // Each path, the last included, ends with a NUL.
  std::ofstream(dir_.path() / "list", std::ios::binary) << first << '\0' << second << '\0';
  // --files-from - reads the paths from standard input and --null splits them at NUL; the input
  // path is quoted here because Scan adds none.
  const Run run = Scan(StartServer() + " --threads 1 --no-summary --files-from - --null",
                       "'" + (dir_.path() / "list").string() + "'");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  const std::vector<std::string> lines = LinesOf(run.out);
  ASSERT_EQ(lines.size(), 2u) << run.out;
  EXPECT_EQ(lines[0], first + ": OK");
  EXPECT_EQ(lines[1].rfind(second + ": Sondrel.Test.EICAR", 0), 0u);
}

TEST_F(ScanToolTest, EmptyFilesAreCleanAndNothingButResultsReachTheScreen) {
  File("pkg/__init__.py", "");
  File("pkg/sub/__init__.py", "");
  File("one-byte.txt", "x");
  File("empty.exe", "");
  const std::string infected = File("pkg/eicar.com", kEicar);
  const std::string server = StartServer();
  const Run run = Scan(server + " --no-summary '" + tree().string() + "'");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  // Empty files must not bring warnings from the library onto standard error.
  EXPECT_EQ(run.err, "") << "no warnings of the library, nothing else";
  const std::vector<std::string> lines = SortedLinesOf(run.out);
  ASSERT_EQ(lines.size(), 5u) << run.out;
  for (const std::string& line : lines) {
    if (line.rfind(infected, 0) == 0) {
      EXPECT_NE(line.find(" FOUND"), std::string::npos) << line;
    } else {
      // Every line apart from the detection must end with ": OK".
      EXPECT_EQ(line.substr(line.size() - 4), ": OK") << line;
    }
  }
  // Five files give five scans, and none may have made the server log an error.
  ASSERT_TRUE(server_->WaitForLog("outcome=", 5));
  EXPECT_EQ(server_->Log().find("ERROR"), std::string::npos) << server_->Log();

  // -v shows the library's warnings; the JSON summary carries what was said on standard error.
  const Run verbose = Scan(server + " -v --no-cache '" + infected + "'");
  EXPECT_NE(verbose.err.find("WARN"), std::string::npos) << verbose.err;
  // ":tls" asks for TLS with no pin; the port is closed and --wait 0 makes the run end at once,
  // while the unverified warning reaches standard error and the JSON notices.
  const Run tls = Scan("--server 127.0.0.1:" + std::to_string(ClosedPort()) +
                       ":tls --wait 0 --json '" + infected + "'");
  EXPECT_NE(tls.err.find("is not verified"), std::string::npos) << tls.err;
  EXPECT_NE(tls.out.find("\"notices\":[\"the TLS server 127.0.0.1:"), std::string::npos) << tls.out;
}

TEST_F(ScanToolTest, AFileTheServerWouldNotScanIsNotScannedAndSkippedLinksAreCounted) {
  // 3u << 20 is 3 MiB, above the server's --max-file-size of 1M.
  const std::string large = File("large.bin", std::string(3u << 20, 'z'));
  const std::string small = File("small.txt", "small");
  fs::create_symlink(tree() / "small.txt", tree() / "link-one");
  fs::create_symlink(tree() / "large.bin", tree() / "link-two");
  const std::string server = StartServer({"--max-file-size", "1M"});
  const Run text = Scan(server + " '" + tree().string() + "'");
  // Exit 2 because a file was not scanned.
  EXPECT_EQ(text.exitCode, 2) << text.out << text.err;
  EXPECT_NE(text.out.find(large + ": NOT SCANNED the file is larger than the server scans"),
            std::string::npos)
      << text.out;
  EXPECT_NE(text.out.find(small + ": OK"), std::string::npos) << text.out;
  // Links found while walking the tree are not followed and are counted as skipped.
  EXPECT_NE(text.out.find("Scanned files: 1\nInfected files: 0\nErrors: 0\nNot scanned: 1\n"
                          "Skipped: 2 (2 symbolic links not followed, 0 not regular files)\n"),
            std::string::npos)
      << text.out;
  EXPECT_EQ(text.err, "");

  const Run json = Scan(server + " --json '" + large + "'");
  const std::vector<std::string> lines = LinesOf(json.out);
  ASSERT_EQ(lines.size(), 2u) << json.out;
  const auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["result"], "NOT_SCANNED");
  EXPECT_EQ(line["status"], 1003);
  EXPECT_TRUE(line["verdict"].is_null()) << "no verdict on a file that was not scanned";
  EXPECT_EQ(nlohmann::json::parse(lines[1])["summary"]["not_scanned"], 1);

  // With no server and --wait 0, the failure is reported in the summary on standard output.
  const Run unreachable =
      Scan("--server 127.0.0.1:" + std::to_string(ClosedPort()) + " --wait 0 '" + small + "'");
  EXPECT_NE(unreachable.out.find("Failure: no scan server was usable"), std::string::npos)
      << unreachable.out;
}

TEST_F(ScanToolTest, WithoutAServerItUsesTheRunningOneAndStartsNone) {
  const std::string infected = File("eicar.com", kEicar);
  StartServer();
  // StartServer runs the server from the build, not from bin(), so an empty ProcessesOf for the
  // copy in bin() shows the tool started no server of its own.
  const Run run = Scan(ServerConfig(server_->port()) + " --no-summary '" + infected + "'");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out.rfind(infected + ": Sondrel.Test.EICAR", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
  ASSERT_TRUE(server_->WaitForLog("outcome=infected")) << server_->Log();
  EXPECT_TRUE(ProcessesOf(bin() / "sondrel-server").empty());
  ExpectNothingWritten();
}

TEST_F(ScanToolTest, WithoutAServerItScansThroughAPrivateOneAndStopsIt) {
  const std::string infected = File("eicar.com", kEicar);
  // A configuration naming a closed port makes the tool start a private server from its own
  // directory.
  const std::string nothingThere = ServerConfig(ClosedPort());
  const Run run = Scan(nothingThere + " --no-summary '" + infected + "'");
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_EQ(run.out.rfind(infected + ": Sondrel.Test.EICAR", 0), 0u) << run.out;
  EXPECT_NE(run.err.find("starting a private one, which loads its signatures first"),
            std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the private sondrel-server on 127.0.0.1:"), std::string::npos) << run.err;
  EXPECT_NE(run.err.find(" signatures in "), std::string::npos) << run.err;
  // The private server must be gone once the tool has exited.
  EXPECT_TRUE(ProcessesOf(bin() / "sondrel-server").empty());
  ExpectNothingWritten();

  // --no-local-server forbids the private server, so the run fails with exit 2.
  const Run refused = Scan(nothingThere + " --no-local-server '" + infected + "'");
  EXPECT_EQ(refused.exitCode, 2);
  EXPECT_NE(refused.err.find("no scan server"), std::string::npos) << refused.err;
}

TEST_F(ScanToolTest, AnotherProgramOnTheServersAddressIsNamedAndAPrivateServerUsed) {
  const std::string infected = File("eicar.com", kEicar);
  boost::asio::io_context io;
  // An acceptor on an ephemeral loopback port stands in for another protocol's server on the
  // configured address.
  boost::asio::ip::tcp::acceptor other(
      io, boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::thread accepting([&] {
    // Takes the connection and keeps it without a word, as another protocol's server might.
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code error;
    other.accept(socket, error);
    // The accepted socket stays open and silent while the thread sleeps, so the tool has to judge
    // the silence itself rather than see the connection closed.
    std::this_thread::sleep_for(2s);
  });
  const Run run =
      Scan(ServerConfig(other.local_endpoint().port()) + " --no-summary '" + infected + "'");
  // Joined only after the run, so the acceptor is still holding the connection while the tool
  // decides.
  accepting.join();
  EXPECT_EQ(run.exitCode, 1) << run.out << run.err;
  EXPECT_NE(run.err.find("accepts connections but is not a scan server"), std::string::npos)
      << run.err;
  EXPECT_NE(run.err.find("the private sondrel-server"), std::string::npos) << run.err;
}

TEST_F(ScanToolTest, AnInterruptedRunLeavesNoServerBehind) {
  // 400 files of 64 KiB each, 25 MiB in all, so the scan is still running when the interrupt
  // arrives.
  for (int i = 0; i < 400; ++i) {
    File("many/f" + std::to_string(i), std::string(64 * 1024, static_cast<char>('a' + i % 26)));
  }
  std::string error;
  const fs::path config = dir_.path() / "server.ini";
  // A closed port in the configuration makes the tool start a private server.
  std::ofstream(config) << "listen = 127.0.0.1:" << ClosedPort() << "\n";
  // Started directly rather than through the shell, so the test can read its first result line and
  // send it a signal.
  std::optional<platform::ChildProcess> tool = platform::ChildProcess::Start(
      (bin() / "sondrel-scan").string(),
      {"--threads", "1", "--no-cache", "--server-config", config.string(), tree().string()}, error,
      (dir_.path() / "err.txt").string());
  ASSERT_TRUE(tool) << error;
  // Scanning has begun once a result is printed.
  ASSERT_TRUE(tool->ReadLine(30s)) << ReadFile(dir_.path() / "err.txt");
  // Exactly one private server is running while the scan is under way.
  ASSERT_EQ(ProcessesOf(bin() / "sondrel-server").size(), 1u);
  tool->Signal(SIGINT);
  // An interrupted tool is expected to exit with 128 + SIGINT.
  EXPECT_EQ(tool->Wait(10s), 128 + SIGINT);
  // The private server may take a moment to stop, so this polls for up to 10 s.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!ProcessesOf(bin() / "sondrel-server").empty() &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_TRUE(ProcessesOf(bin() / "sondrel-server").empty());
}

TEST_F(ScanToolTest, UsageErrorsAndHelp) {
  // Each of these must fail as a usage error, exit 2, with the prefixed message and the usage text
  // on standard error.
  for (const char* arguments :
       {"", "--wait x file", "--frobnicate file", "--threads 0 file", "--server nohost file",
        "--null file", "--server a:1 --settings s.xml file"}) {
    SCOPED_TRACE(arguments);
    const Run run = Scan(arguments);
    EXPECT_EQ(run.exitCode, 2);
    EXPECT_EQ(run.err.rfind("sondrel-scan: ", 0), 0u) << run.err;
    EXPECT_NE(run.err.find("usage: sondrel-scan"), std::string::npos) << run.err;
  }
  const Run help = Scan("--help");
  EXPECT_EQ(help.exitCode, 0);
  EXPECT_EQ(help.out.rfind("usage: sondrel-scan", 0), 0u);
  // The help text must mention each of these options.
  for (const char* option : {"--server", "--settings", "--files-from", "--exclude", "--threads",
                             "--json", "--infected", "--no-cache", "--log-dir", "--version"}) {
    EXPECT_NE(help.out.find(option), std::string::npos) << option;
  }
  const Run version = Scan("--version");
  EXPECT_EQ(version.exitCode, 0);
  EXPECT_EQ(version.out.rfind("sondrel-scan ", 0), 0u);
}

}  // namespace
}  // namespace sondrel::test
