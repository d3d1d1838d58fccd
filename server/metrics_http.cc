/*
 * Serves the metrics listener. MetricsHttp accepts connections in a loop on its strand and hands
 * each socket to a MetricsExchange. The exchange reads one request, answers it through the render
 * and ready callbacks, writes the response and shuts the socket down. Each pending handler holds a
 * shared_ptr to its object. So an exchange lives until its last handler has run, and the listener
 * lives until Stop closes the acceptor and the pending accept ends.
 */
#include "server/metrics_http.h"

#include <boost/asio/post.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <chrono>

#include "server/listening_socket.h"
#include "server/server_log.h"

namespace sondrel::server {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The expiry set before the read also bounds the write, because the stream's timer stays set until
// changed. A client that stalls is cut off 10 s after the exchange starts.
constexpr auto kRequestTimeout = std::chrono::seconds(10);

// One HTTP exchange: read the request, write the answer, close.
class MetricsExchange : public std::enable_shared_from_this<MetricsExchange> {
 public:
  MetricsExchange(tcp::socket socket, MetricsHttp::Render render, MetricsHttp::Ready ready)
      : stream_(std::move(socket)), render_(std::move(render)), ready_(std::move(ready)) {}

  void Start() {
    stream_.expires_after(kRequestTimeout);
    http::async_read(stream_, buffer_, request_,
                     [self = shared_from_this()](const beast::error_code& error, size_t) {
                       self->OnRequest(error);
                     });
  }

 private:
  void OnRequest(const beast::error_code& error) {
    // On a read error or the time-out nothing is answered. When the last reference drops, the
    // exchange is destroyed and its socket closed.
    if (error) {
      return;
    }
    // The answer uses the client's HTTP version and announces the close, since each connection
    // serves one request.
    response_.version(request_.version());
    response_.keep_alive(false);
    const bool get = request_.method() == http::verb::get;
    if (get && request_.target() == "/metrics") {
      response_.result(http::status::ok);
      response_.set(http::field::content_type, "text/plain; version=0.0.4");
      response_.body() = render_();
    } else if (get && request_.target() == "/live") {
      Answer(http::status::ok, "live\n");
    } else if (get && request_.target() == "/ready") {
      // Readiness is asked at each request, so the answer follows the server's state at that
      // moment.
      const bool ready = ready_();
      Answer(ready ? http::status::ok : http::status::service_unavailable,
             ready ? "ready\n" : "not ready\n");
    } else {
      Answer(http::status::not_found, "not found\n");
    }
    // Sets Content-Length from the body just filled.
    response_.prepare_payload();
    http::async_write(stream_, response_,
                      [self = shared_from_this()](const beast::error_code&, size_t) {
                        // Write errors are ignored: the socket is shut down either way, and the
                        // exchange ends with this handler.
                        beast::error_code ignored;
                        self->stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
                      });
  }

  void Answer(http::status status, const char* text) {
    response_.result(status);
    response_.set(http::field::content_type, "text/plain");
    response_.body() = text;
  }

  beast::tcp_stream stream_;
  const MetricsHttp::Render render_;
  const MetricsHttp::Ready ready_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> request_;
  http::response<http::string_body> response_;
};

}  // namespace

// The acceptor is bound to the strand, so its completion handlers run there. Start and Stop post
// to the same strand, so the acceptor is never used from two threads at once.
MetricsHttp::MetricsHttp(asio::io_context& io, Render render, Ready ready)
    : io_(io),
      render_(std::move(render)),
      ready_(std::move(ready)),
      strand_(asio::make_strand(io)),
      acceptor_(strand_) {}

bool MetricsHttp::Open(const ListenAddress& address, std::string& error) {
  return OpenListeningSocket(acceptor_, address, " for metrics", error);
}

ListenAddress MetricsHttp::bound() const {
  return BoundAddress(acceptor_);
}

void MetricsHttp::Start() {
  asio::post(strand_, [self = shared_from_this()] { self->Accept(); });
}

void MetricsHttp::Stop() {
  asio::post(strand_, [self = shared_from_this()] {
    boost::system::error_code ignored;
    self->acceptor_.close(ignored);
  });
}

void MetricsHttp::Accept() {
  acceptor_.async_accept(io_, [self = shared_from_this()](const boost::system::error_code& error,
                                                          tcp::socket socket) {
    // After Stop closes the acceptor, the pending accept completes with an error. This check ends
    // the loop there without logging a warning.
    if (!self->acceptor_.is_open()) {
      return;
    }
    if (!error) {
      // Accepted sockets use io_ itself, not the strand, so exchanges run apart from the accept
      // loop.
      std::make_shared<MetricsExchange>(std::move(socket), self->render_, self->ready_)->Start();
    } else {
      SERVER_WARN("metrics accept: " << error.message());
    }
    // Accepting continues after an accept error as well.
    self->Accept();
  });
}

}  // namespace sondrel::server
