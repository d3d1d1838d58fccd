/*
 * A socket for the framed message protocol, over plain TCP or a TLS stream built on the same
 * socket. For asynchronous writes, write_message queues a message and starts do_write only when
 * the queue was empty; handle_write then pops the written message and starts the next. Reads run
 * as a loop: do_read_header resets the FrameReader, ReadFramePart reads the part it asks for, and
 * HandleRead feeds the bytes in. HandleRead then either reads on, hands a whole message to
 * process_message, or closes and ends the loop. Receive and WriteNow do the same framing as
 * blocking calls.
 */
#include "comm/comm_socket_base.h"

#include <openssl/x509.h>
#include <openssl/x509_vfy.h>

#include <array>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/write.hpp>
#include <cstring>
#include <exception>
#include <string>
#include <utility>

#include "logging/log.h"

namespace sondrel {
namespace {

// The text a certificate subject must contain for its certificate problems to go unlogged.
constexpr const char* kTrustedSubjectText = "Quorvex";

}  // namespace

CommSocketBase::CommSocketBase(boost::asio::io_context& ioService, std::string_view loggerCategory)
    : logger_(GetLogger(loggerCategory)),
      strand_(boost::asio::make_strand(ioService)),
      socket_(ioService),
      ioService_(&ioService) {}

// The TLS stream is built on socket_, so it is destroyed before the socket closes; close errors
// are ignored, since nothing here can act on them.
CommSocketBase::~CommSocketBase() {
  tlsStream_.reset();
  boost::system::error_code ignored;
  socket_.close(ignored);
}

void CommSocketBase::close() {
  do_close();
}

// Only the front message is written, and it stays queued until handle_write pops it, so its bytes
// stay valid through the whole write. The mutex is recursive because handle_write and
// write_message call this while already holding it.
void CommSocketBase::do_write() {
  std::lock_guard<std::recursive_mutex> lock(writeMutex_);
  if (writeQueue_.empty()) {
    return;
  }
  const CommMessage& front = *writeQueue_.front();
  const auto buffer = boost::asio::buffer(front.data(), front.size());
  StartOnStream(
      [&buffer](auto& stream, auto&& handler) {
        boost::asio::async_write(stream, buffer, std::forward<decltype(handler)>(handler));
      },
      [self = shared_from_this()](const boost::system::error_code& error, size_t) {
        self->handle_write(error);
      });
}

// These do nothing here; EndReadLoop calls the read one after closing, and handle_write calls the
// write one after a failed write.
void CommSocketBase::on_read_error(const boost::system::error_code&) {}

void CommSocketBase::on_write_error(const boost::system::error_code&) {}

void CommSocketBase::log_traffic() {
  LOG_INFO(logger_, "TRAFFIC: Sent - " << bytesSent() << ", Received - " << bytesReceived() << " "
                                       << address());
}

void CommSocketBase::do_read_header() {
  // A fresh reader starts again at the beginning of a frame.
  incoming_ = FrameReader{};
  ReadFramePart();
}

// Reads exactly as many bytes as the reader's current buffer holds. The completion handler holds a
// shared pointer, which keeps this object alive until HandleRead runs.
void CommSocketBase::ReadFramePart() {
  const std::span<uint8_t> span = incoming_.Buffer();
  const auto buffer = boost::asio::buffer(span.data(), span.size());
  // Without TLS the read starts under the write lock (see writeMutex_); with TLS the strand keeps
  // the two apart.
  std::unique_lock<std::recursive_mutex> lock(writeMutex_, std::defer_lock);
  if (!useTls_) {
    lock.lock();
  }
  StartOnStream(
      [&buffer](auto& stream, auto&& handler) {
        boost::asio::async_read(stream, buffer, std::forward<decltype(handler)>(handler));
      },
      [self = shared_from_this()](const boost::system::error_code& error, size_t bytes) {
        self->HandleRead(error, bytes);
      });
}

int CommSocketBase::write_message(CommMessagePtr message) {
  // In sync mode the write happens on the calling thread and its error code is returned; otherwise
  // 0 means only that the message was queued.
  if (syncMode()) {
    return WriteNow(message);
  }
  // Once the connection is shut nothing can be written any more; a queued write would hold this
  // object in a handler that no thread may ever run.
  if (closed()) {
    return boost::asio::error::not_connected;
  }
  std::lock_guard<std::recursive_mutex> lock(writeMutex_);
  // A non-empty queue means a write is already running, and handle_write will reach this message;
  // only the first message starts the chain.
  const bool writing = !writeQueue_.empty();
  writeQueue_.push_back(std::move(message));
  if (!writing) {
    if (useTls_) {
      // With TLS the first write is posted to the strand instead of being started on this thread.
      boost::asio::post(strand_, [self = shared_from_this()] { self->do_write(); });
    } else {
      do_write();
    }
  }
  return 0;
}

// Returns the error value on failure; a short write is only logged, and the call still returns 0.
int CommSocketBase::WriteNow(const CommMessagePtr& message) {
  const auto buffer = boost::asio::buffer(message->data(), message->size());
  boost::system::error_code error;
  const size_t written =
      WithStream([&](auto& stream) { return boost::asio::write(stream, buffer, error); });
  if (error) {
    LOG_DEBUG(logger_, "Error writing to the socket " << error.value() << " " << error.message()
                                                      << " " << address());
    return error.value();
  }
  if (written < message->size()) {
    LOG_ERROR(logger_, "Nu s-a putut scrie in socket toata memoria "
                           << written << " " << message->size() << " " << address());
  }
  return 0;
}

// Blocking read of one frame: it reads the reader's buffer and calls Consume until the frame ends.
// It returns 0 with message set, or a kReceive code with message empty, exceptions included.
int CommSocketBase::Receive(CommMessagePtr& message) {
  message.reset();
  const auto readExactly = [this](boost::asio::mutable_buffer buffer,
                                  boost::system::error_code& error) {
    return WithStream([&](auto& stream) { return boost::asio::read(stream, buffer, error); });
  };
  const auto failed = [this](const std::string& text) {
    LOG_INFO(logger_, address() << " Error Receiving message " << text);
    return kReceiveFailed;
  };
  try {
    FrameReader reader;
    while (true) {
      boost::system::error_code error;
      const std::span<uint8_t> buffer = reader.Buffer();
      const bool body = reader.ReadingBody();
      const size_t bytes = readExactly(boost::asio::buffer(buffer.data(), buffer.size()), error);
      if (error) {
        if (body) {
          // A body cut short is never delivered: the stream is broken and the record incomplete.
          LOG_ERROR(logger_, address() << " Receive read less than expected " << bytes << " vs "
                                       << reader.header().bodyLength);
        }
        return failed(error.message());
      }
      switch (reader.Consume(bytes)) {
        case FrameReader::Status::NeedMore:
          continue;
        case FrameReader::Status::Message:
          // A decompressed body shorter than announced is only logged, and the message is still
          // delivered.
          if (reader.header().compressed != 0 && reader.decoded().ShortOutput()) {
            LOG_ERROR(logger_, address() << " uncompressed len unexpected "
                                         << reader.decoded().outputLength << " vs "
                                         << reader.decoded().payloadLength);
          }
          message = reader.TakeMessage();
          return 0;
        case FrameReader::Status::HeaderRefused: {
          const FrameHeader& header = reader.header();
          if (reader.problem() == FrameProblem::WrongVersion) {
            LOG_ERROR(logger_, address() << " Receive - different communication versions!!! "
                                         << header.commVersion << " vs " << frame::kCommVersion
                                         << " Client will be disconnected.");
          } else {
            LOG_ERROR(logger_, address()
                                   << " Receive - frame refused: "
                                   << DescribeFrameProblem(reader.problem()) << ", bodyLength "
                                   << header.bodyLength << ", compressedLength "
                                   << header.compressedLength << ". Client will be disconnected.");
          }
          // A refused header, of another version or refused for another reason, gives
          // kReceiveBadFrame; body problems give kReceiveBadPayload.
          return kReceiveBadFrame;
        }
        case FrameReader::Status::NoMemory:
          return failed("no memory for the body");
        case FrameReader::Status::UncompressFailed:
          LOG_ERROR(logger_,
                    address() << " Receive - failed to uncompress " << reader.decoded().zlibCode);
          return kReceiveBadPayload;
        case FrameReader::Status::BodyRefused:
          LOG_ERROR(logger_, address() << " Receive - refused message: " << reader.decoded().refusal
                                       << ", payloadLength " << reader.decoded().payloadLength);
          return kReceiveBadPayload;
      }
    }
  } catch (const std::exception& exception) {
    message.reset();
    return failed(exception.what());
  }
}

// Disabling drops the TLS stream, and enabling with a null context leaves everything as it was.
// The verify callback only logs and returns OpenSSL's own preverified result.
void CommSocketBase::attach_tls(bool enable, boost::asio::ssl::context* context) {
  if (!enable) {
    tlsStream_.reset();
    useTls_ = false;
    return;
  }
  if (context == nullptr) {
    return;
  }
  tlsStream_ = std::make_unique<TlsStream>(socket_, *context);
  tlsStream_->set_verify_mode(boost::asio::ssl::verify_none);
  tlsStream_->set_verify_callback(
      [this](bool preverified, boost::asio::ssl::verify_context& verifyContext) {
        return VerifyCertificate(preverified, verifyContext);
      });
  useTls_ = true;
  tlsContext_ = context;
}

void CommSocketBase::do_close() {
  // exchange lets only the first call do the work; later calls just log.
  if (closed_.exchange(true)) {
    LOG_DEBUG(logger_, "Not calling again do_close()");
    return;
  }
  // No write may be started on the socket while it is being shut down.
  std::lock_guard<std::recursive_mutex> lock(writeMutex_);
  const auto logFailure = [this](const boost::system::error_code& error) {
    LOG_DEBUG(logger_, "Exception on do_close. " << error.message() << " " << address());
  };
  const auto closeSocket = [this, &logFailure] {
    boost::system::error_code error;
    socket_.shutdown(boost::asio::ip::tcp::socket::shutdown_both, error);
    if (error) {
      logFailure(error);
    }
    socket_.close(error);
    if (error) {
      logFailure(error);
    }
  };
  if (tlsStream_ != nullptr && socket_.is_open()) {
    // Our close_notify goes out, but the server's is not waited for: a server that never answers
    // must not hold the I/O thread. Non-blocking, the shutdown ends with would_block instead.
    boost::system::error_code error;
    socket_.non_blocking(true, error);
    tlsStream_->shutdown(error);
    if (error && error != boost::asio::error::would_block) {
      logFailure(error);
    }
    // The socket is closed right after the TLS shutdown, so the plain close below is skipped.
    closeSocket();
  }
  // Plain TCP closes here: shutdown in both directions, then close, with each failure only logged.
  if (socket_.is_open()) {
    closeSocket();
  }
}

// The written message is popped even on error, but its bytes are counted only on success. The next
// write starts under the lock, and on_write_error runs only after the lock is released.
void CommSocketBase::handle_write(const boost::system::error_code& error) {
  {
    std::lock_guard<std::recursive_mutex> lock(writeMutex_);
    if (!writeQueue_.empty()) {
      const size_t length = writeQueue_.front()->size();
      writeQueue_.pop_front();
      if (!error) {
        bytesSent_.fetch_add(length, std::memory_order_relaxed);
      }
      if (!writeQueue_.empty()) {
        do_write();
      }
    }
  }
  if (error) {
    LOG_ERROR(logger_, "handle_write - error ");
    on_write_error(error);
  }
}

void CommSocketBase::HandleRead(const boost::system::error_code& error, size_t bytes) {
  // Taken before Consume moves the reader on, so it tells which part of the frame this read was
  // for.
  const bool body = incoming_.ReadingBody();
  if (error) {
    if (body) {
      LOG_ERROR(logger_, "handle_read_body - error ");
    } else {
      LOG_INFO(logger_, "handle_read_header - message: " << error.message());
    }
    EndReadLoop(error);
    return;
  }
  const FrameReader::Status status = incoming_.Consume(bytes);
  const FrameHeader& header = incoming_.header();
  // A header of another version is not counted: it is not our traffic.
  if (body || status != FrameReader::Status::HeaderRefused ||
      incoming_.problem() != FrameProblem::WrongVersion) {
    bytesReceived_.fetch_add(bytes, std::memory_order_relaxed);
  }
  switch (status) {
    case FrameReader::Status::NeedMore:
      ReadFramePart();
      return;
    case FrameReader::Status::Message:
      // As in Receive, a short decompressed body is logged and the message is delivered anyway.
      if (header.compressed != 0 && incoming_.decoded().ShortOutput()) {
        LOG_ERROR(logger_, "decompressed len != expected len "
                               << incoming_.decoded().outputLength << " "
                               << incoming_.decoded().payloadLength << " " << address());
      }
      {
        CommMessagePtr message = incoming_.TakeMessage();
        // The next header is already being read while this message is processed.
        ReadFramePart();
        // Ownership of the message passes to process_message while the next read is already
        // pending.
        process_message(std::move(message));
      }
      return;
    case FrameReader::Status::HeaderRefused:
      if (incoming_.problem() == FrameProblem::WrongVersion) {
        LOG_INFO(logger_, "handle_read_header - different communication versions!!! "
                              << header.commVersion << " vs " << frame::kCommVersion
                              << " Client will be disconnected. " << address());
      } else {
        LOG_INFO(logger_, "handle_read_header - frame refused: "
                              << DescribeFrameProblem(incoming_.problem()) << ", bodyLength "
                              << header.bodyLength << ", compressedLength "
                              << header.compressedLength << ". Client will be disconnected. "
                              << address());
      }
      // Protocol refusals close the connection and pass an empty error code to on_read_error; only
      // a body too big to allocate passes no_memory.
      EndReadLoop({});
      return;
    case FrameReader::Status::NoMemory:
      LOG_ERROR(logger_, "do_read_body - no memory for a body of "
                             << header.bodyLength << " bytes. Client will be disconnected. "
                             << address());
      EndReadLoop(boost::asio::error::no_memory);
      return;
    case FrameReader::Status::UncompressFailed:
      LOG_ERROR(logger_, "handle_read_body - fail to uncompress message!!! len="
                             << incoming_.decoded().outputLength << " must be "
                             << incoming_.decoded().payloadLength << " compressed len "
                             << header.compressedLength << " " << address());
      EndReadLoop({});
      return;
    case FrameReader::Status::BodyRefused:
      LOG_ERROR(logger_, "handle_read_body - refused message: "
                             << incoming_.decoded().refusal << ", payloadLength "
                             << incoming_.decoded().payloadLength
                             << ". Client will be disconnected. " << address());
      EndReadLoop({});
      return;
  }
}

// Closes first, then calls the hook; no further read is started, so the read loop ends here.
void CommSocketBase::EndReadLoop(const boost::system::error_code& error) {
  close();
  on_read_error(error);
}

// Logs the OpenSSL error for the certificate under check unless its subject contains
// kTrustedSubjectText, and returns the preverified verdict unchanged. With no current certificate
// the subject buffer stays empty, so such an error is always logged.
bool CommSocketBase::VerifyCertificate(bool preverified,
                                       boost::asio::ssl::verify_context& context) {
  X509_STORE_CTX* store = context.native_handle();
  std::array<char, 256> subject{};
  if (X509* certificate = X509_STORE_CTX_get_current_cert(store); certificate != nullptr) {
    X509_NAME_oneline(X509_get_subject_name(certificate), subject.data(),
                      static_cast<int>(subject.size()));
  }
  const int error = X509_STORE_CTX_get_error(store);
  if (error != 0 && std::strstr(subject.data(), kTrustedSubjectText) == nullptr) {
    LOG_WARN(logger_, "SLL verify certificate: " << X509_verify_cert_error_string(error));
  }
  return preverified;
}

}  // namespace sondrel
