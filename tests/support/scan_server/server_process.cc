/*
 * Starts a scan server as a child process for a test, learns its ephemeral ports from the lines it
 * prints at startup, and gives the test its log file and its metrics endpoint. The constructor
 * builds the command line, wrapping it in prlimit when an open-file limit is asked for, then reads
 * one startup line per requested listener; ok_ becomes true only when every expected line was read
 * and parsed. Log, ScanLines and WaitForLog reread the whole log file on each call. Metrics and
 * Metric go through HttpGet on the metrics port learned at startup.
 */
#include "support/scan_server/server_process.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <sstream>
#include <thread>

namespace sondrel::test {
namespace {

// Each startup line gets this long separately, so a server with three listeners may take up to
// three times this before the constructor gives up.
constexpr auto kStartTimeout = std::chrono::seconds(30);

uint16_t PortOf(const std::string& line, const std::string& prefix) {
  if (line.rfind(prefix, 0) != 0) {
    return 0;
  }
  const size_t colon = line.rfind(':');
  return colon == std::string::npos ? 0 : static_cast<uint16_t>(std::stoi(line.substr(colon + 1)));
}

}  // namespace

ServerProcess::ServerProcess(const std::string& program, const std::filesystem::path& logFile,
                             ServerProcessOptions options)
    : logFile_(logFile) {
  std::vector<std::string> arguments;
  for (const std::string& address : options.listen) {
    arguments.insert(arguments.end(), {"--listen", address});
  }
  for (const std::string& address : options.tlsListen) {
    arguments.insert(arguments.end(), {"--tls-listen", address});
  }
  // Port 0 lets the system choose a free port, which the server then reports on a "metrics " line.
  if (options.metrics) {
    arguments.insert(arguments.end(), {"--metrics", "127.0.0.1:0"});
  }
  arguments.insert(arguments.end(), options.arguments.begin(), options.arguments.end());
  std::string launcher = program;
  // With a limit the command becomes prlimit --nofile=N: -- program options, so prlimit sets only
  // the soft limit (nothing after the colon) and then runs the server.
  if (options.openFileLimit != 0) {
    // Inserted at the front so prlimit's own options come before the server's program and options.
    arguments.insert(arguments.begin(),
                     {"--nofile=" + std::to_string(options.openFileLimit) + ":", "--", program});
    launcher = platform::FindOnPath("prlimit");
  }
  std::string error;
  std::optional<platform::ChildProcess> started =
      platform::ChildProcess::Start(launcher, arguments, error, logFile.string());
  // On a failed start ok_ stays false and process_ stays empty, so pid() gives -1 and Signal and
  // Wait report failure.
  if (!started) {
    return;
  }
  process_.emplace(std::move(*started));
  // One startup line is expected for each plain listener, each TLS listener and the metrics
  // listener; two plain listeners and metrics make 3.
  const size_t expected =
      options.listen.size() + options.tlsListen.size() + (options.metrics ? 1 : 0);
  for (size_t i = 0; i < expected; ++i) {
    const std::optional<std::string> line =
        process_->ReadLine(std::chrono::duration_cast<std::chrono::milliseconds>(kStartTimeout));
    if (!line) {
      return;
    }
    // Listening lines fill ports_ until it has one per plain listener and then go to tlsPorts_, so
    // plain listeners must be printed before TLS ones; any other line, or a port of 0, stops
    // startup with ok_ false.
    if (const uint16_t port = PortOf(*line, "listening ")) {
      (ports_.size() < options.listen.size() ? ports_ : tlsPorts_).push_back(port);
    } else if (const uint16_t metricsPort = PortOf(*line, "metrics ")) {
      metricsPort_ = metricsPort;
    } else {
      return;
    }
  }
  // Reached only once every expected line has been matched.
  ok_ = true;
}

bool ServerProcess::Signal(int signal) {
  return process_ && process_->Signal(signal);
}

std::optional<int> ServerProcess::Wait(std::chrono::milliseconds timeout) {
  return process_ ? process_->Wait(timeout) : std::nullopt;
}

std::optional<uint64_t> ServerProcess::ResidentKib() const {
  return platform::ResidentKib(pid());
}

std::string ServerProcess::Log() const {
  std::ifstream file(logFile_);
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

std::vector<std::string> ServerProcess::ScanLines() const {
  std::vector<std::string> lines;
  std::istringstream log(Log());
  std::string line;
  while (std::getline(log, line)) {
    // Keeps lines that start "INFO scan " and drops the five characters of "INFO ", so each kept
    // line starts with "scan ".
    if (line.rfind("INFO scan ", 0) == 0) {
      lines.push_back(line.substr(5));
    }
  }
  return lines;
}

bool ServerProcess::WaitForLog(const std::string& text, size_t count,
                               std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (true) {
    const std::string log = Log();
    size_t found = 0;
    // Counts occurrences of text across the whole log, moving on by one character so overlapping
    // matches count too; a line holding text twice counts twice.
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) {
      ++found;
    }
    if (found >= count) {
      return true;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      return false;
    }
    // Polls every 20 ms, rereading the whole file each time, until the count is reached or the
    // deadline passes.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Sends one HTTP/1.1 GET and reads until the peer closes the connection or an error occurs, so the
// answer is complete only when the server closes after responding. The read's error, such as end
// of file, is ignored.
HttpAnswer HttpGet(uint16_t port, const std::string& path) {
  HttpAnswer answer;
  // Any exception, such as a refused connection or a status that is not a number, lands in the
  // empty catch, so the answer keeps status 0 and an empty body.
  try {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port});
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: localhost\r\n\r\n";
    boost::asio::write(socket, boost::asio::buffer(request));
    std::string response;
    boost::system::error_code error;
    boost::asio::read(socket, boost::asio::dynamic_buffer(response), error);
    const size_t body = response.find("\r\n\r\n");
    const size_t space = response.find(' ');
    if (body == std::string::npos || space == std::string::npos) {
      return answer;
    }
    // The status is the three characters after the first space: "HTTP/1.1 200 OK" gives 200.
    answer.status = std::stoi(response.substr(space + 1, 3));
    answer.body = response.substr(body + 4);
  } catch (const std::exception&) {
  }
  return answer;
}

std::string ServerProcess::Metrics() const {
  return HttpGet(metricsPort_, "/metrics").body;
}

double ServerProcess::Metric(const std::string& name) const {
  std::istringstream text(Metrics());
  std::string line;
  while (std::getline(text, line)) {
    // Matches only lines that begin with name followed by a space, so "scans" does not match
    // "scans_total 5". A labelled metric matches only when name holds its labels exactly as
    // printed.
    if (line.rfind(name + " ", 0) == 0) {
      return std::stod(line.substr(name.size() + 1));
    }
  }
  return -1;
}

// Looks for " field=", and the leading space keeps "outcome" from matching "xoutcome=". A value in
// quotes runs to the next quote, and any other value runs to the next space or to the end of the
// line. In the line scan outcome=infected name="a b", field outcome gives infected and field name
// gives a b.
std::string ScanField(const std::string& line, const std::string& field) {
  const std::string key = " " + field + "=";
  const size_t at = line.find(key);
  if (at == std::string::npos) {
    return "";
  }
  const size_t start = at + key.size();
  if (line[start] == '"') {
    return line.substr(start + 1, line.find('"', start + 1) - start - 1);
  }
  return line.substr(start, line.find(' ', start) - start);
}

}  // namespace sondrel::test
