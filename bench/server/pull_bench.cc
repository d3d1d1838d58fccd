// One large file pulled and scanned through one session against a running sondrel-server, and,
// as the baseline in the same run, the same bytes moved by a plain TCP sender and receiver over
// 127.0.0.1. Both read the file in 1 MiB blocks after one untimed pass has brought it into the
// page cache. Prints both rates, their ratio, and the server's resident memory with no
// connections and at its peak during the pull. Run by bench/server/run-scale-bench.sh on a
// sparse file (its size set with a truncation, no data written).
//
//   sondrel_pull_bench --port P --server-pid PID --file PATH
#include <algorithm>
#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "e2e/library_client.h"
#include "platform/child_process.h"

namespace {

using Clock = std::chrono::steady_clock;
using boost::asio::ip::tcp;

constexpr size_t kBlock = 1u << 20;

// The host's file: reads come from the file on disk, as a host's would.
struct DiskFile {
  std::ifstream stream;
  uint64_t size = 0;
};

HostCallbacks DiskFileCallbacks(DiskFile& file) {
  HostCallbacks callbacks{};
  callbacks.user = &file;
  callbacks.getSize = [](uint32_t* low, uint32_t* high, void* user) {
    const uint64_t size = static_cast<DiskFile*>(user)->size;
    *low = static_cast<uint32_t>(size);
    *high = static_cast<uint32_t>(size >> 32);
    return int32_t{0};
  };
  callbacks.read = [](void* buffer, const HostFileRange* range, uint32_t* read, void* user) {
    auto& disk = *static_cast<DiskFile*>(user);
    const uint64_t offset = std::min(range->offset, disk.size);
    const auto count =
        static_cast<std::streamsize>(std::min<uint64_t>(range->count, disk.size - offset));
    disk.stream.clear();
    disk.stream.seekg(static_cast<std::streamoff>(offset));
    disk.stream.read(static_cast<char*>(buffer), count);
    *read = static_cast<uint32_t>(disk.stream.gcount());
    return int32_t{0};
  };
  return callbacks;
}

// Reads the whole file once, so that every timed read finds it in the page cache.
void ReadThrough(const std::filesystem::path& path) {
  std::ifstream stream(path, std::ios::binary);
  std::vector<char> buffer(kBlock);
  while (stream.read(buffer.data(), static_cast<std::streamsize>(buffer.size()))) {
  }
}

// Seconds to send the file through a loopback TCP connection, read in blocks as the host reads it,
// into a receiver that takes every byte.
double RawLoopbackSeconds(const std::filesystem::path& path, uint64_t size) {
  boost::asio::io_context io;
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address("127.0.0.1"), 0));
  std::atomic<uint64_t> received{0};
  std::thread receiver([&] {
    tcp::socket socket = acceptor.accept();
    std::vector<char> buffer(kBlock);
    boost::system::error_code error;
    while (!error) {
      received += socket.read_some(boost::asio::buffer(buffer), error);
    }
  });
  const auto started = Clock::now();
  {
    tcp::socket socket(io);
    socket.connect(acceptor.local_endpoint());
    std::ifstream stream(path, std::ios::binary);
    std::vector<char> buffer(kBlock);
    for (uint64_t sent = 0; sent < size;) {
      const auto count = static_cast<std::streamsize>(std::min<uint64_t>(kBlock, size - sent));
      stream.read(buffer.data(), count);
      boost::asio::write(socket, boost::asio::buffer(buffer.data(), static_cast<size_t>(count)));
      sent += static_cast<uint64_t>(count);
    }
  }
  receiver.join();
  const double seconds = std::chrono::duration<double>(Clock::now() - started).count();
  return received == size ? seconds : -1;
}

}  // namespace

int main(int argc, char** argv) {
  uint16_t port = 0;
  int serverPid = 0;
  std::filesystem::path path;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string name = argv[i];
    if (name == "--port") {
      port = static_cast<uint16_t>(std::stoi(argv[i + 1]));
    } else if (name == "--server-pid") {
      serverPid = std::stoi(argv[i + 1]);
    } else if (name == "--file") {
      path = argv[i + 1];
    }
  }
  std::error_code error;
  const uint64_t size = std::filesystem::file_size(path, error);
  if (port == 0 || serverPid == 0 || error) {
    std::cerr << "usage: sondrel_pull_bench --port P --server-pid PID --file PATH\n";
    return 2;
  }
  ReadThrough(path);
  const double rawSeconds = RawLoopbackSeconds(path, size);

  const auto serverKib = [serverPid] {
    return sondrel::platform::ResidentKib(serverPid).value_or(0);
  };
  const uint64_t idleKib = serverKib();
  sondrel::test::LibraryClient client({{}}, port,
                                      "<usecache>0</usecache><timeout>600000</timeout>");
  if (!client.Init()) {
    std::cerr << "the library found no usable server on port " << port << "\n";
    return 1;
  }
  std::atomic<bool> pulling{true};
  std::atomic<uint64_t> peakKib{idleKib};
  std::thread sampler([&] {
    while (pulling) {
      peakKib = std::max<uint64_t>(peakKib, serverKib());
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  DiskFile file;
  file.stream.open(path, std::ios::binary);
  file.size = size;
  const auto started = Clock::now();
  const sondrel::test::ScanOutcome outcome = client.Scan(DiskFileCallbacks(file), path.string());
  const double pullSeconds = std::chrono::duration<double>(Clock::now() - started).count();
  pulling = false;
  sampler.join();

  const uint64_t mib = size >> 20;
  const double mibs = static_cast<double>(size) / (1 << 20);
  std::printf("raw loopback: %llu MiB in %.2f s, %.0f MiB/s\n",
              static_cast<unsigned long long>(mib), rawSeconds, mibs / rawSeconds);
  std::printf(
      "pull through one session: %llu MiB pulled and scanned in %.2f s, %.0f MiB/s "
      "(%.2f of raw), status %d verdict %d\n",
      static_cast<unsigned long long>(mib), pullSeconds, mibs / pullSeconds,
      rawSeconds / pullSeconds, outcome.status, outcome.verdict);
  std::printf("server RSS: with no connections %llu KiB, peak during the pull %llu KiB (+%llu)\n",
              static_cast<unsigned long long>(idleKib),
              static_cast<unsigned long long>(peakKib.load()),
              static_cast<unsigned long long>(peakKib.load() - idleKib));
  return rawSeconds > 0 && outcome.status == 0 ? 0 : 1;
}
