// Built where the openssl tool was found at configure time (POSIX sockets).
#ifdef BRINDLE_OPENSSL_TOOL
#include "install_script/raw_tls_server.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

#include <fmt/format.h>
#include <openssl/ssl.h>

#include "install_script/https_server.hpp"

namespace brindle::test {

namespace {

// Deleters that let unique_ptr release the OpenSSL context and session through SSL_CTX_free and
// SSL_free, not through delete.
struct CtxFree {
    void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
    void operator()(SSL* s) const { SSL_free(s); }
};

// Builds a server-side TLS context loaded with HttpsServer's certificate chain and PEM private
// key. It throws runtime_error if the context cannot be made or either file fails to load.
std::unique_ptr<SSL_CTX, CtxFree> server_context() {
    std::unique_ptr<SSL_CTX, CtxFree> ctx(SSL_CTX_new(TLS_server_method()));
    if (!ctx || SSL_CTX_use_certificate_chain_file(ctx.get(), HttpsServer::certificate_file().c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(ctx.get(), HttpsServer::key_file().c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("raw TLS server: could not load the certificate");
    return ctx;
}

} // namespace

// addr{} leaves sin_port at 0, so bind takes any free loopback port, and getsockname writes the
// chosen port back into addr; len must hold the buffer size before that call. The thread starts
// only after port_ is set.
RawTlsServer::RawTlsServer(std::string answer, End end) : answer_(std::move(answer)), end_(end) {
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
        throw std::runtime_error("raw TLS server: could not listen");
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] { serve(); });
}

// stopping_ is set before the join, because serve() tests it between 20 ms polls and in the Stall
// wait. The listener is closed only after the thread has ended, so serve() never polls a closed
// descriptor.
RawTlsServer::~RawTlsServer() {
    stopping_ = true;
    thread_.join();
    ::close(listener_);
}

std::string RawTlsServer::host() const { return fmt::format("127.0.0.1:{}", port_); }

void RawTlsServer::serve() {
    auto ctx = server_context();
    while (!stopping_) {
        pollfd p{listener_, POLLIN, 0};
        // The 20 ms poll timeout, instead of a blocking accept, lets the loop come back to check
        // stopping_ even when no client connects.
        if (::poll(&p, 1, 20) <= 0) continue;
        int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) continue;
        std::unique_ptr<SSL, SslFree> ssl(SSL_new(ctx.get()));
        SSL_set_fd(ssl.get(), fd);
        // If the handshake fails, nothing is read or written; the socket is simply closed below.
        if (SSL_accept(ssl.get()) == 1) {
            // The request: read up to the blank line that ends its headers.
            std::string request;
            char buf[4096];
            // The request's content is never inspected. Reading up to the header terminator only
            // waits for the client to finish sending before the answer goes out. A closed or
            // failed read ends the wait early.
            while (request.find("\r\n\r\n") == std::string::npos) {
                int n = SSL_read(ssl.get(), buf, sizeof buf);
                if (n <= 0) break;
                request.append(buf, static_cast<std::size_t>(n));
            }
            SSL_write(ssl.get(), answer_.data(), static_cast<int>(answer_.size()));
            // Stall holds the connection open with no further bytes until the destructor sets
            // stopping_, so the client sees the answer followed by a hang.
            if (end_ == End::Stall) {
                while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
            } else if (end_ == End::TlsClose) {
                // TlsClose sends a TLS close_notify before the TCP close; Cut skips this step.
                SSL_shutdown(ssl.get());
            }
        }
        // For End::Cut: the socket closes with no TLS close before it.
        ::close(fd);
    }
}

} // namespace brindle::test

#endif // BRINDLE_OPENSSL_TOOL
