// A loopback HTTP proxy that only tunnels: CONNECT host:port is answered "200 Connection
// established" and the bytes are relayed both ways; any other method (a plain-HTTP request through
// the proxy) is refused with 405. With "--basic user:password" a CONNECT without that Basic
// Proxy-Authorization is answered 407 with a Basic challenge (RFC 9110, sections 11.7.1 and 11.7.2;
// RFC 7617 for the Basic scheme).
//
//   connect_proxy <port file> <request log> [--basic user:password] [--listen address]
//
// Listens on 127.0.0.1 (or the address given) on a free port, writes "<port>\n" to <port file> (in one piece, through a
// rename), and appends "<request line> -> <status>" to <request log> for each request before it is
// answered. Runs until killed.
#include <array>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

std::string base64(std::string_view in) {
    static constexpr char alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    std::size_t i = 0;
    for (; i + 2 < in.size(); i += 3) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        for (int s : {18, 12, 6, 0}) out += alphabet[(v >> s) & 63];
    }
    if (i + 1 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16;
        out += alphabet[(v >> 18) & 63];
        out += alphabet[(v >> 12) & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        for (int s : {18, 12, 6}) out += alphabet[(v >> s) & 63];
        out += '=';
    }
    return out;
}

bool iequals_prefix(std::string_view line, std::string_view prefix) {
    if (line.size() < prefix.size()) return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (std::tolower((unsigned char)line[i]) != std::tolower((unsigned char)prefix[i])) return false;
    return true;
}

std::string trim(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
    return std::string(s);
}

struct Settings {
    std::filesystem::path log;
    // "Basic <token>" expected in Proxy-Authorization, when sign-in is asked for.
    std::optional<std::string> authorization;
};

std::mutex log_mutex;

void log_request(const Settings& s, const std::string& request_line, int status) {
    std::lock_guard lock(log_mutex);
    std::ofstream out(s.log, std::ios::app | std::ios::binary);
    out << request_line << " -> " << status << "\n";
}

// Copies one direction until it ends, then shuts the other side's sending half.
void relay(tcp::socket& from, tcp::socket& to) {
    std::array<char, 16 * 1024> buffer;
    boost::system::error_code ec;
    for (;;) {
        std::size_t n = from.read_some(asio::buffer(buffer), ec);
        if (ec || n == 0) break;
        asio::write(to, asio::buffer(buffer.data(), n), ec);
        if (ec) break;
    }
    to.shutdown(tcp::socket::shutdown_send, ec);
}

void refuse(tcp::socket& client, const Settings& s, const std::string& request_line, int status,
            std::string_view reason, std::string_view extra_header = {}) {
    log_request(s, request_line, status);
    std::string answer = "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\n";
    answer += extra_header;
    answer += "Content-Length: 0\r\nConnection: close\r\n\r\n";
    boost::system::error_code ec;
    asio::write(client, asio::buffer(answer), ec);
    client.shutdown(tcp::socket::shutdown_send, ec);
    // Let the client read the answer before the connection goes.
    std::array<char, 1024> sink;
    while (!ec) client.read_some(asio::buffer(sink), ec);
}

void serve(tcp::socket client, const Settings& s) {
    boost::system::error_code ec;
    asio::streambuf head;
    std::size_t n = asio::read_until(client, head, "\r\n\r\n", ec);
    if (ec) return;
    std::string text(asio::buffers_begin(head.data()), asio::buffers_begin(head.data()) + n);
    head.consume(n);
    std::string request_line = trim(text.substr(0, text.find("\r\n")));
    std::optional<std::string> authorization;
    for (std::size_t at = text.find("\r\n") + 2; at < text.size();) {
        std::size_t end = text.find("\r\n", at);
        std::string_view line(text.data() + at, end - at);
        if (iequals_prefix(line, "proxy-authorization:")) authorization = trim(line.substr(20));
        at = end + 2;
    }
    if (!request_line.starts_with("CONNECT ")) return refuse(client, s, request_line, 405, "Method Not Allowed");
    if (s.authorization && authorization != s.authorization)
        return refuse(client, s, request_line, 407, "Proxy Authentication Required",
                      "Proxy-Authenticate: Basic realm=\"loopback proxy\"\r\n");

    std::string target = request_line.substr(8, request_line.find(' ', 8) - 8);
    std::size_t colon = target.rfind(':');
    tcp::socket upstream(client.get_executor());
    tcp::resolver resolver(client.get_executor());
    auto endpoints = resolver.resolve(target.substr(0, colon), target.substr(colon + 1), ec);
    if (!ec) asio::connect(upstream, endpoints, ec);
    if (ec) return refuse(client, s, request_line, 502, "Bad Gateway");
    log_request(s, request_line, 200);
    asio::write(client, asio::buffer(std::string_view("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    if (ec) return;
    // Bytes the client sent after the request head belong to the tunnel.
    if (head.size() > 0) asio::write(upstream, head.data(), ec);
    std::thread back([&] { relay(upstream, client); });
    relay(client, upstream);
    back.join();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3 || argc % 2 == 0) {
        std::fprintf(stderr, "usage: connect_proxy <port file> <request log> [--basic user:password] [--listen address]\n");
        return 2;
    }
    Settings settings{.log = argv[2], .authorization = std::nullopt};
    std::string listen = "127.0.0.1";
    for (int i = 3; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--basic") settings.authorization = "Basic " + base64(argv[i + 1]);
        else if (flag == "--listen") listen = argv[i + 1];
        else return 2;
    }
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address(listen), 0));
    {
        std::filesystem::path port_file = argv[1];
        auto tmp = std::filesystem::path(port_file).concat(".tmp");
        std::ofstream(tmp, std::ios::binary) << acceptor.local_endpoint().port() << "\n";
        std::filesystem::rename(tmp, port_file);
    }
    for (;;) {
        tcp::socket client(io);
        boost::system::error_code ec;
        acceptor.accept(client, ec);
        if (ec) continue;
        std::thread([c = std::move(client), &settings]() mutable { serve(std::move(c), settings); }).detach();
    }
}
