// Built where the openssl tool was found at configure time.
#ifdef BRINDLE_OPENSSL_TOOL
#include "install_script/https_server.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>
#include <httplib.h>

#include "support/temp_dir.hpp"

namespace brindle::test {

namespace fs = std::filesystem;

namespace {

// The generated files' folder and the CA certificate text, made once and shared by every server in
// the process.
struct Certificates {
    fs::path dir;
    std::string ca_pem;
};

// Runs the configured openssl through the shell with its output discarded; a non-zero status
// throws with the full command, so the certificate set-up stops at the first failed step.
void run_openssl(const std::string& args) {
    std::string command = fmt::format("\"{}\" {} >/dev/null 2>&1", BRINDLE_OPENSSL_TOOL, args);
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed: " + command);
}

const Certificates& certificates() {
    // A function-local static, so openssl runs at most once per process; if a step throws, the
    // next call retries the whole set-up. The process id in the folder name keeps separate test
    // processes from sharing files.
    static const Certificates certs = [] {
        Certificates c;
        c.dir = fs::temp_directory_path() / fmt::format("brindle-test-certs-{}", ::getpid());
        fs::create_directories(c.dir);
        auto at = [&](const char* name) { return (c.dir / name).string(); };
        // P-256 keys written without a passphrase (-nodes), so the server can load its key without
        // a prompt.
        const std::string ec = "-newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // A self-signed CA valid for two days, marked as a CA and allowed only to sign
        // certificates.
        run_openssl(fmt::format("req -x509 {} -keyout {} -out {} -days 2 -subj /CN=Brindle-Test-CA "
                                "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
                                ec, at("ca.key"), at("ca.crt")));
        run_openssl(fmt::format("req {} -keyout {} -out {} -subj /CN=127.0.0.1", ec, at("server.key"),
                                at("server.csr")));
        write_file(c.dir / "server.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                                         "extendedKeyUsage=serverAuth\n");
        run_openssl(fmt::format("x509 -req -in {} -CA {} -CAkey {} -CAcreateserial -out {} -days 2 -extfile {}",
                                at("server.csr"), at("ca.crt"), at("ca.key"), at("server.crt"), at("server.ext")));
        c.ca_pem = read_file(c.dir / "ca.crt");
        // Removes the folder at exit; errors are ignored so a cleanup failure never changes the
        // exit status.
        std::atexit([] {
            std::error_code ignored;
            fs::remove_all(certificates().dir, ignored);
        });
        return c;
    }();
    return certs;
}

} // namespace

struct HttpsServer::Impl {
    Impl()
        : server((certificates().dir / "server.crt").c_str(), (certificates().dir / "server.key").c_str()) {}

    httplib::SSLServer server;
    std::thread thread;
    int port = 0;
    // Lets stalled content providers leave their wait loop, so stop() and join() can finish.
    std::atomic<bool> stopping{false};
    // Guards answer and requests, which the server thread and the test thread both touch.
    mutable std::mutex mutex;
    std::function<HttpsAnswer(const std::string&)> answer = [](const std::string&) {
        HttpsAnswer a;
        a.status = 404;
        a.body = "not here";
        return a;
    };
    std::vector<Request> requests;
};

HttpsServer::HttpsServer() : impl_(std::make_unique<Impl>()) {
    Impl& s = *impl_;
    if (!s.server.is_valid()) throw std::runtime_error("test HTTPS server could not load its certificate");
    // Each GET is recorded and the answer function copied under the lock, then called outside it,
    // so a slow answer does not block answer() or requests().
    s.server.Get(".*", [&s](const httplib::Request& req, httplib::Response& res) {
        std::function<HttpsAnswer(const std::string&)> answer;
        {
            std::lock_guard lock(s.mutex);
            s.requests.push_back({req.path, req.get_header_value("User-Agent")});
            answer = s.answer;
        }
        HttpsAnswer a = answer(req.path);
        res.status = a.status;
        if (!a.location.empty()) res.set_header("Location", a.location);
        // Headers announce the body's length, but the provider never writes: it waits until the
        // server stops and returns false, which ends the response with no body bytes.
        if (a.stall_body) {
            res.set_content_provider(a.body.size(), "text/plain", [&s](size_t, size_t, httplib::DataSink&) {
                while (!s.stopping) std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            });
        } else {
            res.set_content(a.body, "application/octet-stream");
        }
    });
    // Port 0 picks a free port; a failed bind returns -1.
    s.port = s.server.bind_to_any_port("127.0.0.1");
    if (s.port <= 0) throw std::runtime_error("test HTTPS server could not bind");
    // The listen loop runs on its own thread; the wait after it keeps a test from connecting
    // before the server is running.
    s.thread = std::thread([&s] { s.server.listen_after_bind(); });
    while (!s.server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
}

// stopping must be set before stop() so a stalled provider returns and the join cannot hang.
HttpsServer::~HttpsServer() {
    impl_->stopping = true;
    impl_->server.stop();
    impl_->thread.join();
}

std::string HttpsServer::host() const { return fmt::format("127.0.0.1:{}", impl_->port); }

const std::string& HttpsServer::ca_pem() { return certificates().ca_pem; }
std::string HttpsServer::certificate_file() { return (certificates().dir / "server.crt").string(); }
std::string HttpsServer::key_file() { return (certificates().dir / "server.key").string(); }

void HttpsServer::answer(std::function<HttpsAnswer(const std::string&)> answer) {
    std::lock_guard lock(impl_->mutex);
    impl_->answer = std::move(answer);
}

std::vector<HttpsServer::Request> HttpsServer::requests() const {
    std::lock_guard lock(impl_->mutex);
    return impl_->requests;
}

} // namespace brindle::test

#endif // BRINDLE_OPENSSL_TOOL
