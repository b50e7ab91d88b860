#pragma once
// A real HTTPS server on 127.0.0.1 for the download tests, with a test CA and a server
// certificate (SAN IP:127.0.0.1) made by the openssl tool once per test process.

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace brindle::test {

struct HttpsAnswer {
    int status = 200;
    std::string body;
    // Sent as Location when not empty.
    std::string location;
    // Send the headers (announcing `body`'s length), then hold the body back until the server stops.
    bool stall_body = false;
};

class HttpsServer {
public:
    HttpsServer();
    ~HttpsServer();
    HttpsServer(const HttpsServer&) = delete;
    HttpsServer& operator=(const HttpsServer&) = delete;

    // "127.0.0.1:<port>"
    std::string host() const;
    // The test CA's certificate, PEM: the only root the downloads under test should trust.
    static const std::string& ca_pem();
    // The server's certificate and key files, issued by that CA for 127.0.0.1.
    static std::string certificate_file();
    static std::string key_file();

    // Answers every GET; the default answers 404.
    void answer(std::function<HttpsAnswer(const std::string& path)> answer);

    struct Request {
        std::string path;
        std::string user_agent;
    };
    std::vector<Request> requests() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace brindle::test
