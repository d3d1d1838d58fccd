/*
 * Finds and probes the locally configured scan server. ServiceAddress reads the first usable
 * "listen" line of the server configuration and turns it into a plain loopback address. AskService
 * connects there, sends a Hello request and reads frames until one whole message arrives, telling
 * a scan server apart from another listener or from none. The probe runs on its own io_context for
 * a single bounded run_for.
 */
#include "tools/scan/running_service.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <fstream>
#include <functional>
#include <span>

#include "protocol/frame_reader.h"
#include "protocol/hello_record.h"
#include "protocol/message_builder.h"
#include "protocol/message_codes.h"
#include "protocol/received_message.h"

namespace sondrel::scan_tool {
namespace {

namespace asio = boost::asio;

constexpr uint32_t kLargestHelloAnswer = 64 * 1024;
using tcp = asio::ip::tcp;

constexpr const char* kDefaultHost = "127.0.0.1";
constexpr uint16_t kDefaultPort = 7081;

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t\r");
  if (first == std::string::npos) {
    return {};
  }
  // Only spaces, tabs and CR are trimmed: "  listen = :7081\r" becomes "listen = :7081", and an
  // all-blank line becomes empty.
  return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// A listener on every address is reached on loopback.
void ToLoopback(tools::ServerSpec& server) {
  if (server.address == "0.0.0.0" || server.address.empty()) {
    server.address = "127.0.0.1";
  } else if (server.address == "::") {
    server.address = "::1";
  }
}

}  // namespace

tools::ServerSpec ServiceAddress(const std::string& configPath, std::ostream* verbose) {
  tools::ServerSpec fallback{kDefaultHost, kDefaultPort, false, 0};
  std::ifstream file(configPath);
  if (!file) {
    if (verbose != nullptr) {
      *verbose << "sondrel-scan: cannot read " << configPath << ", looking for a server on "
               << kDefaultHost << ":" << kDefaultPort << "\n";
    }
    return fallback;
  }
  std::string line;
  while (std::getline(file, line)) {
    line = Trimmed(line);
    const size_t equals = line.find('=');
    // Blank lines, '#' and ';' comments, lines without '=' and keys other than "listen" are passed
    // over. The first listen value that ParseServerSpec accepts wins, and a refused one lets the
    // search go on.
    if (line.empty() || line[0] == '#' || line[0] == ';' || equals == std::string::npos ||
        Trimmed(line.substr(0, equals)) != "listen") {
      continue;
    }
    std::string value = Trimmed(line.substr(equals + 1));
    // ":PORT" listens on every address.
    if (value.starts_with(":")) {
      value = "0.0.0.0" + value;
    }
    if (std::optional<tools::ServerSpec> server = tools::ParseServerSpec(value)) {
      // TLS is set off on the returned spec, whatever ParseServerSpec gave.
      server->tls = false;
      ToLoopback(*server);
      return *server;
    }
  }
  return fallback;
}

ServiceAnswer AskService(const tools::ServerSpec& server, std::chrono::milliseconds timeout) {
  asio::io_context io;
  tcp::socket socket(io);
  boost::system::error_code error;
  const auto address = asio::ip::make_address(server.address, error);
  if (error) {
    return ServiceAnswer::kNothing;
  }
  OutgoingHeader header;
  header.messageType = MessageType::Hello;
  header.messageKind = MessageKind::Request;
  std::vector<uint8_t> record = hello::MakeRecord("");
  const CommMessagePtr hello =
      BuildMessage(header, record.data(), static_cast<uint32_t>(record.size()), true, {});
  // A hello answer is small: a program that announces more is not a scan server.
  FrameReader reader(FrameReader::Limits{kLargestHelloAnswer, kLargestHelloAnswer});
  bool connected = false;
  bool scanServer = false;
  // readPart is held in a std::function so the read handler can call it again for the next part.
  // Each read fills exactly the buffer FrameReader offers.
  std::function<void()> readPart = [&] {
    const std::span<uint8_t> part = reader.Buffer();
    asio::async_read(
        socket, asio::buffer(part.data(), part.size()), [&](const auto& readError, size_t bytes) {
          if (readError) {
            return;
          }
          const FrameReader::Status status = reader.Consume(bytes);
          // NeedMore starts the next read. A whole message means a scan server only if it is a
          // Hello, and any other status leaves scanServer false.
          if (status == FrameReader::Status::NeedMore) {
            readPart();
          } else if (status == FrameReader::Status::Message) {
            scanServer = ReceivedMessage(*reader.TakeMessage()).messageType() == MessageType::Hello;
          }
        });
  };
  socket.async_connect(tcp::endpoint(address, server.port), [&](const auto& connectError) {
    // A failed connect, or a hello that could not be built, leaves connected false and the answer
    // kNothing.
    if (connectError || hello == nullptr) {
      return;
    }
    connected = true;
    asio::async_write(socket, asio::buffer(hello->data(), hello->size()),
                      [&](const auto& writeError, size_t) {
                        if (!writeError) {
                          readPart();
                        }
                      });
  });
  // run_for bounds connect, write and read together, so a listener that never answers costs at
  // most timeout.
  io.run_for(timeout);
  if (!connected) {
    return ServiceAnswer::kNothing;
  }
  // Being connected but getting no Hello in time, a read error or a refused frame all count as
  // something else.
  return scanServer ? ServiceAnswer::kScanServer : ServiceAnswer::kSomethingElse;
}

}  // namespace sondrel::scan_tool
