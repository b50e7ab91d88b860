#pragma once
// The loopback proxy of tests/helpers/connect_proxy.cpp (CONNECT only, optionally asking for a
// Basic sign-in), started for one test and killed at its end.

#include <string>
#include <vector>

#include "support/helper_processes.hpp"
#include "support/temp_dir.hpp"

namespace brindle::test {

class LoopbackProxy {
public:
    // extra_args: "--basic user:password" to ask for a sign-in, "--listen <address>" for another
    // loopback address than 127.0.0.1.
    explicit LoopbackProxy(std::vector<std::string> extra_args = {}) {
        std::string listen = "127.0.0.1";
        for (std::size_t i = 0; i + 1 < extra_args.size(); ++i)
            if (extra_args[i] == "--listen") listen = extra_args[i + 1];
        std::vector<std::string> args{(dir_ / "port").string(), (dir_ / "requests").string()};
        args.insert(args.end(), extra_args.begin(), extra_args.end());
        started_ = processes_.start(BRINDLE_HELPER_CONNECT_PROXY, args).has_value();
        std::string port = started_ ? read_text_when_written(dir_ / "port") : "";
        address_ = listen + ":" + port.substr(0, port.find('\n'));
    }
    bool started() const { return started_ && !address_.ends_with(':'); }
    const std::string& address() const { return address_; }
    // "<request line> -> <status>" for each request the proxy answered.
    std::string requests() const { return read_file(dir_ / "requests"); }

private:
    TempDir dir_;
    HelperProcesses processes_;
    bool started_ = false;
    std::string address_;
};

} // namespace brindle::test
