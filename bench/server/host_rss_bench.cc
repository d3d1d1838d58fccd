// The memory of a host's sessions, on both ends: a plain program that loads libsondrel.so and
// drives it through its exports only, as a host does. It prints its own resident memory before
// the library is loaded (the baseline), after CoreNew and the CoreInit of every context once the
// pool holds the expected sessions, and after one small scan on every context; with
// --server-pid, also that server's resident memory before the library is loaded (no
// connections) and once the sessions are up. The sessions are
// counted as this process's established TCP connections to the servers' port. The settings file
// is named by SONDREL_SETTINGS_FILE (bench/server/run-scale-bench.sh writes it). Nothing here
// links the library's code (only the platform's module loader and process information), so the
// baseline holds none of it.
//
//   sondrel_host_rss_bench --library PATH --port P [--sessions 4] [--contexts 16]
//                          [--server-pid PID]
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/child_process.h"
#include "platform/module_loader.h"
#include "platform/process_info.h"
#include "platform/utf8.h"
#include "sondrel/sondrel.h"

namespace {

struct Exports {
  decltype(&CoreNew) coreNew;
  decltype(&CoreFree) coreFree;
  decltype(&CoreInit) coreInit;
  decltype(&CoreScan) coreScan;
  decltype(&CoreUninit) coreUninit;
};

template <typename Function>
bool Resolve(sondrel::platform::ModuleHandle library, const char* name, Function& function) {
  function = reinterpret_cast<Function>(sondrel::platform::GetModuleSymbol(library, name));
  return function != nullptr;
}

unsigned long ResidentKib() {
  return sondrel::platform::ResidentKib(static_cast<int>(sondrel::platform::ProcessId()))
      .value_or(0);
}

// The inodes of this process's sockets.
std::set<unsigned long> OwnSocketInodes() {
  std::set<unsigned long> inodes;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
    unsigned long inode = 0;
    const std::string target = std::filesystem::read_symlink(entry.path(), error).string();
    if (!error && std::sscanf(target.c_str(), "socket:[%lu]", &inode) == 1) {
      inodes.insert(inode);
    }
  }
  return inodes;
}

// This process's established TCP connections to `port` (IPv4).
int EstablishedTo(unsigned port) {
  const std::set<unsigned long> own = OwnSocketInodes();
  std::ifstream table("/proc/self/net/tcp");
  std::string line;
  std::getline(table, line);
  int count = 0;
  while (std::getline(table, line)) {
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout;
    unsigned long inode = 0;
    fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >>
        timeout >> inode;
    const unsigned remotePort = std::stoul(remote.substr(remote.find(':') + 1), nullptr, 16);
    if (state == "01" && remotePort == port && own.count(inode) != 0) {
      ++count;
    }
  }
  return count;
}

struct SmallFile {
  std::string content = std::string(4096, 'h');
};

HostCallbacks SmallFileCallbacks(SmallFile& file) {
  HostCallbacks callbacks{};
  callbacks.user = &file;
  callbacks.getSize = [](uint32_t* low, uint32_t* high, void* user) {
    *low = static_cast<uint32_t>(static_cast<SmallFile*>(user)->content.size());
    *high = 0;
    return int32_t{0};
  };
  callbacks.read = [](void* buffer, const HostFileRange* range, uint32_t* read, void* user) {
    const std::string& content = static_cast<SmallFile*>(user)->content;
    const size_t offset = std::min<size_t>(range->offset, content.size());
    *read = static_cast<uint32_t>(std::min<size_t>(range->count, content.size() - offset));
    std::memcpy(buffer, content.data() + offset, *read);
    return int32_t{0};
  };
  return callbacks;
}

}  // namespace

int main(int argc, char** argv) {
  std::string libraryPath;
  unsigned port = 0;
  int sessions = 4;
  int contexts = 16;
  int serverPid = 0;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--library") {
      libraryPath = argv[i + 1];
    } else if (name == "--port") {
      port = static_cast<unsigned>(std::stoul(argv[i + 1]));
    } else if (name == "--sessions") {
      sessions = std::stoi(argv[i + 1]);
    } else if (name == "--contexts") {
      contexts = std::stoi(argv[i + 1]);
    } else if (name == "--server-pid") {
      serverPid = std::stoi(argv[i + 1]);
    }
  }
  if (libraryPath.empty() || port == 0) {
    std::fprintf(stderr,
                 "usage: sondrel_host_rss_bench --library PATH --port P [--sessions N] "
                 "[--contexts N] [--server-pid PID]\n");
    return 2;
  }
  const auto serverKib = [serverPid] {
    return serverPid == 0 ? 0 : sondrel::platform::ResidentKib(serverPid).value_or(0);
  };
  const uint64_t serverIdle = serverKib();
  const unsigned long baseline = ResidentKib();
  sondrel::platform::ModuleHandle library =
      sondrel::platform::LoadModule(sondrel::platform::ToWide(libraryPath), nullptr);
  Exports exports{};
  if (library == nullptr || !Resolve(library, "CoreNew", exports.coreNew) ||
      !Resolve(library, "CoreFree", exports.coreFree) ||
      !Resolve(library, "CoreInit", exports.coreInit) ||
      !Resolve(library, "CoreScan", exports.coreScan) ||
      !Resolve(library, "CoreUninit", exports.coreUninit)) {
    std::fprintf(stderr, "cannot load %s: %s\n", libraryPath.c_str(),
                 sondrel::platform::LastModuleError().c_str());
    return 1;
  }
  const unsigned long loaded = ResidentKib();
  SondrelObject* sondrel = exports.coreNew();
  std::vector<SondrelScanContext*> opened;
  for (int i = 0; i < contexts; ++i) {
    SondrelScanContext* context = nullptr;
    if (exports.coreInit(sondrel, &context, "") != SONDREL_STATUS_SUCCESS) {
      std::fprintf(stderr, "CoreInit %d failed\n", i);
      return 1;
    }
    opened.push_back(context);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (EstablishedTo(port) < sessions && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  const int up = EstablishedTo(port);
  const unsigned long initialised = ResidentKib();
  // The server settles the sessions' buffers after the hello; give it a moment.
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const uint64_t serverConnected = serverKib();
  SmallFile file;
  int failures = 0;
  for (SondrelScanContext* context : opened) {
    HostCallbacks callbacks = SmallFileCallbacks(file);
    int32_t verdict = 0;
    char threat[256] = {};
    ScanRequest request{};
    request.path = "small.bin";
    request.verdict = &verdict;
    request.threatName = threat;
    request.threatNameCapacity = sizeof(threat);
    if (exports.coreScan(sondrel, &callbacks, &request, context) != SONDREL_STATUS_SUCCESS) {
      ++failures;
    }
  }
  const unsigned long scanned = ResidentKib();
  std::printf("client RSS before the library is loaded: %lu KiB\n", baseline);
  std::printf("client RSS with the library loaded, before CoreNew: %lu KiB (+%lu)\n", loaded,
              loaded - baseline);
  std::printf("client RSS with %d contexts and %d sessions up (%d expected): %lu KiB (+%lu)\n",
              contexts, up, sessions, initialised, initialised - baseline);
  std::printf("client RSS after one scan on each context (%d failed): %lu KiB (+%lu)\n", failures,
              scanned, scanned - baseline);
  if (serverPid != 0) {
    std::printf(
        "server RSS with no connections: %llu KiB; with the %d sessions: %llu KiB (+%llu)\n",
        static_cast<unsigned long long>(serverIdle), up,
        static_cast<unsigned long long>(serverConnected),
        static_cast<unsigned long long>(serverConnected - serverIdle));
  }
  for (size_t i = 0; i < opened.size(); ++i) {
    exports.coreUninit(sondrel, opened[i], i + 1 == opened.size() ? SONDREL_UNINIT_FINAL : 0);
  }
  exports.coreFree(sondrel);
  sondrel::platform::FreeModule(library);
  return up == sessions && failures == 0 ? 0 : 1;
}
