/*
 * Runs the client library the way a host does for the end-to-end tests. The constructor writes a
 * settings file into the client's own temporary directory, with one entry per server carrying its
 * priority, its TLS choice and any pin, and with the connection pool fixed to the number of
 * servers. Init then opens the requested contexts and polls until a remote scan is possible. Scan
 * and Disinfect build the library's request structures around a HostFile's callbacks, which serve
 * bytes from memory and count reads. The destructor uninitialises every context and passes the
 * final flag only with the last one.
 */
#include "e2e/library_client.h"

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

namespace sondrel::test {

const char* const kEicar = "X5O!P%@AP[4\\PZX54(P^)7CC)7}$EICAR-STANDARD-ANTIVIRUS-TEST-FILE!$H+H*";

// The callbacks carry the HostFile itself as their user pointer, so the HostFile must outlive
// every scan that uses them.
HostCallbacks HostFile::Callbacks() {
  HostCallbacks callbacks{};
  callbacks.user = this;
  // The 64-bit size is reported as two 32-bit halves; for example, 52428800 bytes gives low
  // 52428800 and high 0.
  callbacks.getSize = [](uint32_t* low, uint32_t* high, void* user) {
    const uint64_t size = static_cast<HostFile*>(user)->content_.size();
    *low = static_cast<uint32_t>(size);
    *high = static_cast<uint32_t>(size >> 32);
    return int32_t{0};
  };
  callbacks.read = [](void* buffer, const HostFileRange* range, uint32_t* read, void* user) {
    auto& file = *static_cast<HostFile*>(user);
    ++file.reads_;
    // The hook runs on the reading thread before any bytes are copied, so a hook that blocks holds
    // the read back.
    if (file.onRead_) {
      file.onRead_(range->offset);
    }
    const std::string& content = file.content_;
    // An offset past the end is clamped to the size, so such a read copies nothing; for example, a
    // 68-byte file read for 4096 bytes at offset 60 reports 8, and at offset 100 it reports 0.
    const size_t offset = std::min<size_t>(range->offset, content.size());
    *read = static_cast<uint32_t>(std::min<size_t>(range->count, content.size() - offset));
    std::memcpy(buffer, content.data() + offset, *read);
    return int32_t{0};
  };
  return callbacks;
}

LibraryClient::LibraryClient(const std::vector<LibraryServer>& servers, uint16_t port,
                             const std::string& settings, bool tls) {
  std::string list;
  for (const LibraryServer& server : servers) {
    // The tlspin element is written only for a server that was given a pin.
    list += "<server><address>" + server.address + "</address><priority>" +
            std::to_string(server.priority) + "</priority><useSSL>" + (tls ? "1" : "0") +
            "</useSSL>" + (server.tlsPin.empty() ? "" : "<tlspin>" + server.tlsPin + "</tlspin>") +
            "</server>";
  }
  std::filesystem::create_directories(dir_.path() / "settings");
  // The caller's settings sit ahead of the test's own elements. Both the minimum and the maximum
  // connection counts equal the number of servers, and the local cache is off.
  std::ofstream(dir_.path() / "settings" / "qxcore.xml")
      << "<qxcore>" << settings << "<port>" << port << "</port><portSSL>" << port
      << "</portSSL><servers>" << list
      << "</servers><timeout>10000</timeout><reconnectInterval>1</reconnectInterval>"
      << "<minserverconnections>" << servers.size() << "</minserverconnections>"
      << "<maxserverconnections>" << servers.size() << "</maxserverconnections>"
      << "<uselocalcache>0</uselocalcache></qxcore>";
  client_.SetInitEnvironment(
      {.settingsDirectory = dir_.path().wstring(), .settleTime = std::chrono::milliseconds(0)});
}

LibraryClient::~LibraryClient() {
  for (size_t i = 0; i < contexts_.size(); ++i) {
    // Only the last context's Uninit gets SONDREL_UNINIT_FINAL. When Init opened no context,
    // nothing is uninitialised.
    client_.Uninit(contexts_[i], i + 1 == contexts_.size() ? SONDREL_UNINIT_FINAL : 0);
  }
}

bool LibraryClient::Init(int contexts, std::chrono::milliseconds wait) {
  for (int i = 0; i < contexts; ++i) {
    ScanContext* context = nullptr;
    // A failing Init stops the loop, and the contexts opened before it stay in contexts_ for the
    // destructor to uninitialise.
    if (client_.Init(&context, dir_.path().string().c_str()) != 0) {
      return false;
    }
    contexts_.push_back(context);
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  // Polls every 10 ms until a server is usable or the deadline passes. The final check decides the
  // result, so a server that becomes usable right at the deadline still counts.
  while (!client_.canScanRemote() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return client_.canScanRemote();
}

ScanOutcome LibraryClient::Scan(HostFile& file, const std::string& name, size_t contextIndex) {
  return Scan(file.Callbacks(), name, contextIndex);
}

ScanOutcome LibraryClient::Scan(const HostCallbacks& callbacks, const std::string& name,
                                size_t contextIndex) {
  ScanOutcome outcome;
  // Zero-filled, so outcome.threat stays empty if the library writes no name.
  char threat[256] = {};
  int32_t flags = 0;
  ScanRequest request{};
  request.path = name.c_str();
  request.verdict = &outcome.verdict;
  request.threatName = threat;
  request.threatNameCapacity = sizeof(threat);
  request.cacheAllowed = 1;
  request.flags = &flags;
  // contexts_.at throws for an index beyond the contexts that Init opened.
  outcome.status = client_.Scan(&callbacks, &request, contexts_.at(contextIndex));
  outcome.threat = threat;
  return outcome;
}

ScanOutcome LibraryClient::Disinfect(HostFile& file, const std::string& name, size_t contextIndex) {
  ScanOutcome outcome;
  HostCallbacks callbacks = file.Callbacks();
  const DisinfectRequest request{&outcome.verdict, name.c_str(), nullptr, nullptr};
  outcome.status = client_.Disinfect(&callbacks, &request, contexts_.at(contextIndex));
  return outcome;
}

}  // namespace sondrel::test
