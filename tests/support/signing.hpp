#pragma once
// This build tree's test signing keys (cmake/modules/script_signing.cmake) and, on POSIX systems,
// signing with them through scripts/sign-script.
#ifdef BRINDLE_SIGNING_FIXTURES
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "support/temp_dir.hpp"
#include "test_signing/fixtures.hpp"

namespace brindle::test::signing {

inline std::string from_hex(std::string_view hex) {
    std::string out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        out += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
    return out;
}

#ifdef BRINDLE_SCRIPT_SIGNING_DIR
inline const std::filesystem::path signing_dir{BRINDLE_SCRIPT_SIGNING_DIR};

// The DER signature of `bytes` by the named key ("test", "second" or "unknown"), made by
// scripts/sign-script as a release would be.
inline std::string sign(std::string_view bytes, std::string_view key_name) {
    TempDir dir;
    const auto script = dir / "script";
    write_file(script, bytes);
    const std::string command =
        fmt::format("OPENSSL=\"{}\" \"{}/scripts/sign-script\" \"{}\" \"{}\" >/dev/null", BRINDLE_OPENSSL_TOOL,
                    BRINDLE_SOURCE_DIR, (signing_dir / fmt::format("{}-key.pem", key_name)).string(), script.string());
    if (std::system(command.c_str()) != 0) throw std::runtime_error("sign-script failed: " + command);
    return read_file(dir / "script.sig");
}
#endif

} // namespace brindle::test::signing
#endif
