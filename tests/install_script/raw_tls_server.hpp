#pragma once
// A TLS server on 127.0.0.1 that sends one canned answer, byte for byte, to each connection and
// then ends it either cleanly (TLS close) or by cutting the TCP connection without one, which a
// regular HTTP server library never does. Uses the certificates of HttpsServer.

#include <atomic>
#include <memory>
#include <string>
#include <thread>

namespace brindle::test {

class RawTlsServer {
public:
    enum class End { TlsClose, Cut, Stall };

    RawTlsServer(std::string answer, End end);
    ~RawTlsServer();
    RawTlsServer(const RawTlsServer&) = delete;
    RawTlsServer& operator=(const RawTlsServer&) = delete;

    // "127.0.0.1:<port>"
    std::string host() const;

private:
    void serve();

    std::string answer_;
    End end_;
    int listener_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
};

} // namespace brindle::test
