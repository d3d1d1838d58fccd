/*
 * Runs one client connection, over plain TCP or TLS, as a chain of asynchronous reads and writes
 * on one strand. The public methods may be called from any thread and only post work to that
 * strand, where all state except noticePending_ is touched; Start must be called once after
 * construction. Reads feed a FrameReader, each complete message goes to a SessionHandler, and then
 * the next frame starts. Replies are queued under a byte cap and written one at a time, and
 * DoClose tears everything down exactly once.
 */
#include "server/connection.h"

#include <atomic>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <chrono>
#include <deque>
#include <type_traits>

#include "protocol/frame_reader.h"
#include "protocol/message_builder.h"
#include "server/server_log.h"
#include "server/session_handler.h"

namespace sondrel::server {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using TlsStream = asio::ssl::stream<tcp::socket>;

// Gives the TCP socket under either stream type, so executor, peer address, shutdown and close
// work the same for plain and TLS connections.
tcp::socket& Lowest(tcp::socket& socket) {
  return socket;
}
tcp::socket& Lowest(TlsStream& stream) {
  return stream.next_layer();
}

std::string PeerOf(tcp::socket& socket) {
  boost::system::error_code error;
  const tcp::endpoint endpoint = socket.remote_endpoint(error);
  if (error) {
    return "unknown";
  }
  const std::string address = endpoint.address().to_string();
  return (endpoint.address().is_v6() ? "[" + address + "]" : address) + ":" +
         std::to_string(endpoint.port());
}

template <typename Stream>
class BasicConnection final : public Connection,
                              public std::enable_shared_from_this<BasicConnection<Stream>> {
 public:
  // Members are initialised in declaration order, so stream_ must stay declared before strand_ and
  // peer_, which read it. The timers are built on the strand, so their wait handlers run there
  // without bind_executor. peer_ is taken now, while remote_endpoint can still answer.
  BasicConnection(Stream stream, ServerContext& context, ClosedListener onClosed)
      : stream_(std::move(stream)),
        strand_(asio::make_strand(Lowest(stream_).get_executor())),
        readTimer_(strand_),
        writeTimer_(strand_),
        context_(context),
        onClosed_(std::move(onClosed)),
        peer_(PeerOf(Lowest(stream_))),
        reader_(FrameReader::Limits{context.options.maxFrame, context.options.maxFrame}) {}

  // Begin is posted rather than run in the constructor because it needs shared_from_this, which
  // works only once a shared_ptr owns the object.
  void Start() override {
    asio::post(strand_, [self = this->shared_from_this()] { self->Begin(); });
  }

  void Close(const std::string& reason) override {
    asio::post(strand_, [self = this->shared_from_this(), reason] { self->DoClose(reason); });
  }

  void AnnounceLoad() override {
    // Changes that come while a notice waits for the strand are told by that notice.
    if (noticePending_.exchange(true)) {
      return;
    }
    asio::post(strand_, [self = this->shared_from_this()] {
      // The flag is cleared before the session is told, so a change that comes during
      // OnLoadChanged posts a fresh notice instead of being lost.
      self->noticePending_.store(false);
      if (!self->closed_ && self->session_ != nullptr) {
        self->session_->OnLoadChanged();
      }
    });
  }

  const std::string& peer() const override { return peer_; }

  // The message is built on the caller's thread and only queued on the strand; a failed build
  // closes the connection.
  void Send(const OutgoingHeader& header, std::span<const uint8_t> payload) override {
    CommMessagePtr message =
        BuildMessage(header, const_cast<uint8_t*>(payload.data()),
                     static_cast<uint32_t>(payload.size()), true, CompressionSettings{-1, 0});
    if (message == nullptr) {
      Close("no memory for a message");
      return;
    }
    asio::post(strand_, [self = this->shared_from_this(), message = std::move(message)] {
      self->Enqueue(message);
    });
  }

  void CloseAfterWrites() override {
    asio::post(strand_, [self = this->shared_from_this()] {
      self->closeAfterWrites_ = true;
      // With no write in flight the connection closes at once; otherwise WriteNext closes it when
      // the queue runs dry.
      if (!self->writing_) {
        self->DoClose("closed after the answer");
      }
    });
  }

 private:
  void Begin() {
    context_.metrics.SessionOpened();
    // The session holds the connection only as a weak sink, so it does not keep the connection
    // alive. A TLS connection first gets frameTimeout to finish its handshake; StartFrame then
    // re-arms the read timer with the idle limit.
    session_ = std::make_shared<SessionHandler>(
        context_, std::weak_ptr<MessageSink>(this->shared_from_this()), peer_);
    SERVER_DEBUG("connection from " << peer_);
    if constexpr (std::is_same_v<Stream, TlsStream>) {
      ArmReadTimer(context_.options.frameTimeout, "a TLS handshake that does not finish");
      stream_.async_handshake(
          asio::ssl::stream_base::server,
          asio::bind_executor(
              strand_, [self = this->shared_from_this()](const boost::system::error_code& error) {
                if (self->closed_) {
                  return;
                }
                if (error) {
                  self->CloseForCause("TLS handshake: " + error.message());
                  return;
                }
                self->StartFrame();
              }));
    } else {
      StartFrame();
    }
  }

  // expires_after cancels a pending wait, whose handler then gets an error, and the generation
  // also voids a handler that was already queued with success before this re-arm. reason is kept
  // as a raw pointer, so callers pass string literals.
  void ArmReadTimer(Seconds seconds, const char* reason) {
    const uint64_t generation = ++readTimerGeneration_;
    readTimer_.expires_after(SteadyDuration(seconds));
    readTimer_.async_wait([self = this->shared_from_this(), generation,
                           reason](const boost::system::error_code& error) {
      if (!error && !self->closed_ && generation == self->readTimerGeneration_) {
        self->CloseForCause(reason);
      }
    });
  }

  void StartFrame() {
    ArmReadTimer(context_.options.idleTimeout, "idle for too long");
    ReadHeader();
  }

  // A header is read with async_read_some, taking whatever bytes arrive, while a body uses
  // async_read, which completes only when the reader's buffer is full. That buffer lives in
  // reader_, which the captured self keeps alive.
  void ReadHeader() {
    const std::span<uint8_t> buffer = reader_.Buffer();
    stream_.async_read_some(
        asio::buffer(buffer.data(), buffer.size()),
        asio::bind_executor(strand_, [self = this->shared_from_this()](
                                         const boost::system::error_code& error, size_t read) {
          self->OnRead(error, read);
        }));
  }

  void ReadBody() {
    const std::span<uint8_t> buffer = reader_.Buffer();
    asio::async_read(stream_, asio::buffer(buffer.data(), buffer.size()),
                     asio::bind_executor(strand_, [self = this->shared_from_this()](
                                                      const boost::system::error_code& error,
                                                      size_t read) { self->OnRead(error, read); }));
  }

  void OnRead(const boost::system::error_code& error, size_t read) {
    // Handlers can still complete after DoClose, so a closed connection ignores them.
    if (closed_) {
      return;
    }
    if (error) {
      DoClose(error == asio::error::eof ? "closed by the client" : "read: " + error.message());
      return;
    }
    // AtFrameStart is asked before Consume, so the first bytes of each frame put the whole frame
    // under frameTimeout. A client that was idle for minutes and then sends half a header has only
    // frameTimeout to finish the frame.
    if (reader_.AtFrameStart() && read > 0) {
      ArmReadTimer(context_.options.frameTimeout, "a frame that does not arrive in time");
    }
    switch (reader_.Consume(read)) {
      // The reader's state after Consume picks the next step: an exact read for a body, a fresh
      // idle wait at a frame boundary, or more header bytes.
      case FrameReader::Status::NeedMore:
        if (reader_.ReadingBody()) {
          ReadBody();
        } else if (reader_.AtFrameStart()) {
          StartFrame();
        } else {
          ReadHeader();
        }
        return;
      case FrameReader::Status::Message:
        if (session_->OnRecord(reader_.TakeMessage()) == SessionHandler::Verdict::Close) {
          CloseForCause("a message that does not hold together");
          return;
        }
        StartFrame();
        return;
      case FrameReader::Status::HeaderRefused:
        // A wrong version names the number the client sent; the reader describes any other header
        // problem.
        CloseForCause(reader_.problem() == FrameProblem::WrongVersion
                          ? "communication version " + std::to_string(reader_.header().commVersion)
                          : std::string("a frame with a ") +
                                DescribeFrameProblem(reader_.problem()));
        return;
      case FrameReader::Status::NoMemory:
        CloseForCause("no memory for a frame");
        return;
      case FrameReader::Status::UncompressFailed:
        CloseForCause("a payload that does not decompress");
        return;
      case FrameReader::Status::BodyRefused:
        CloseForCause(std::string("a frame with a ") + reader_.decoded().refusal);
        return;
    }
  }

  void Enqueue(const CommMessagePtr& message) {
    if (closed_) {
      return;
    }
    // queuedBytes_ also counts the message being written, which leaves the total only in
    // OnWritten, so a single message above writeQueueBytes always closes the connection. With a 1
    // MiB cap and 900 KiB queued, a 200 KiB message closes it.
    if (queuedBytes_ + message->size() > context_.options.writeQueueBytes) {
      CloseForCause("the client does not read what it is sent");
      return;
    }
    queue_.push_back(message);
    queuedBytes_ += message->size();
    if (!writing_) {
      WriteNext();
    }
  }

  void WriteNext() {
    // The write timer is not cancelled here; bumping the generation makes its handler do nothing.
    if (queue_.empty()) {
      writing_ = false;
      ++writeTimerGeneration_;
      if (closeAfterWrites_) {
        DoClose("closed after the answer");
      }
      return;
    }
    writing_ = true;
    const uint64_t generation = ++writeTimerGeneration_;
    // Each message gets frameTimeout to be written completely, and it stays at the front of the
    // queue until OnWritten pops it, which keeps the bytes being written alive.
    writeTimer_.expires_after(SteadyDuration(context_.options.frameTimeout));
    writeTimer_.async_wait(
        [self = this->shared_from_this(), generation](const boost::system::error_code& error) {
          if (!error && !self->closed_ && generation == self->writeTimerGeneration_) {
            self->CloseForCause("the client does not take what it is sent");
          }
        });
    const CommMessagePtr& next = queue_.front();
    asio::async_write(stream_, asio::buffer(next->data(), next->size()),
                      asio::bind_executor(strand_, [self = this->shared_from_this()](
                                                       const boost::system::error_code& error,
                                                       size_t) { self->OnWritten(error); }));
  }

  void OnWritten(const boost::system::error_code& error) {
    if (closed_) {
      return;
    }
    if (error) {
      DoClose("write: " + error.message());
      return;
    }
    queuedBytes_ -= queue_.front()->size();
    queue_.pop_front();
    WriteNext();
  }

  // Counts a refusal and logs it only for the first cause; a later call just reaches DoClose,
  // which returns.
  void CloseForCause(const std::string& reason) {
    if (!closed_) {
      context_.metrics.ConnectionRefused();
      SERVER_INFO("closing " << peer_ << ": " << reason);
    }
    DoClose(reason);
  }

  // closed_ is set first so handlers finishing later return early, generations are bumped so timer
  // handlers do nothing, and shutting and closing the TCP socket ends any read or write in flight
  // with an error. For TLS only the socket underneath is shut, so no TLS close_notify is sent. The
  // session and its metric are closed only if Begin created them, matching SessionOpened.
  void DoClose(const std::string& reason) {
    if (closed_) {
      return;
    }
    closed_ = true;
    ++readTimerGeneration_;
    ++writeTimerGeneration_;
    readTimer_.cancel();
    writeTimer_.cancel();
    boost::system::error_code ignored;
    Lowest(stream_).shutdown(tcp::socket::shutdown_both, ignored);
    Lowest(stream_).close(ignored);
    queue_.clear();
    queuedBytes_ = 0;
    if (session_ != nullptr) {
      session_->OnClosed();
      context_.metrics.SessionClosed();
    }
    SERVER_DEBUG("closed " << peer_ << ": " << reason);
    // The listener gets a raw pointer, and the object outlives this call because every strand
    // handler that reaches DoClose holds a shared_ptr to it.
    if (onClosed_) {
      onClosed_(this);
    }
  }

  Stream stream_;
  asio::strand<asio::any_io_executor> strand_;
  asio::steady_timer readTimer_;
  asio::steady_timer writeTimer_;
  ServerContext& context_;
  const ClosedListener onClosed_;
  const std::string peer_;
  std::shared_ptr<SessionHandler> session_;

  FrameReader reader_;
  uint64_t readTimerGeneration_ = 0;

  std::deque<CommMessagePtr> queue_;
  size_t queuedBytes_ = 0;
  bool writing_ = false;
  bool closeAfterWrites_ = false;
  uint64_t writeTimerGeneration_ = 0;
  bool closed_ = false;
  // Atomic because AnnounceLoad reads and sets it off the strand.
  std::atomic<bool> noticePending_{false};
};

}  // namespace

// The returned object is owned by a shared_ptr, as shared_from_this needs, and nothing runs until
// the caller calls Start.
std::shared_ptr<Connection> MakePlainConnection(tcp::socket socket, ServerContext& context,
                                                Connection::ClosedListener onClosed) {
  return std::make_shared<BasicConnection<tcp::socket>>(std::move(socket), context,
                                                        std::move(onClosed));
}

std::shared_ptr<Connection> MakeTlsConnection(tcp::socket socket, asio::ssl::context& tls,
                                              ServerContext& context,
                                              Connection::ClosedListener onClosed) {
  return std::make_shared<BasicConnection<TlsStream>>(TlsStream(std::move(socket), tls), context,
                                                      std::move(onClosed));
}

}  // namespace sondrel::server
