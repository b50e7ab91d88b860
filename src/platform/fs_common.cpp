#include "platform/fs.hpp"

#include <cstdint>
#include <random>

#include <fmt/format.h>

#include "platform/os_error.hpp"

namespace brindle::platform {

namespace fs = std::filesystem;

namespace {

// Names differ in 64 random bits: no other process can guess the next one.
std::string random_hex16() {
    // Made for each name, not kept: where it reads a device file, no descriptor of it stays open
    // for children to inherit.
    std::random_device source;
    std::uint64_t v = (std::uint64_t{source()} << 32) ^ source();
    return fmt::format("{:016x}", v);
}

// A taken name (another process's temporary file, or something planted) is given up for a
// fresh one; failing this often means something else is wrong.
constexpr int temp_name_attempts = 8;

} // namespace

TempFile::TempFile(fs::path target) : target_(std::move(target)) { pick_name(); }

TempFile::~TempFile() {
    file_.close();
    if (created_) remove_file_quietly(path_);
}

void TempFile::pick_name() {
    path_ = target_;
    path_ += fmt::format(".{}.tmp", random_hex16());
}

Result<void> TempFile::create() {
    for (int attempt = 1;; ++attempt) {
        auto file = File::create_exclusive(path_);
        if (file) {
            file_ = std::move(*file);
            created_ = true;
            return {};
        }
        if (!file.error().code() || !is_already_exists(*file.error().code()) || attempt == temp_name_attempts)
            return fail(std::move(file.error()));
        pick_name();
    }
}

Result<void> TempFile::replace_target() {
    file_.close();
    if (auto r = replace_file(path_, target_); !r) return r;
    created_ = false;
    return {};
}

Result<void> write_file_replacing(const fs::path& to, std::string_view bytes, const ReplaceStepContext& context) {
    TempFile temp(to);
    auto failed = [&](ReplaceStep step, Error e) -> Result<void> {
        if (context) e = std::move(e).context(context(step, temp.path()));
        return fail(std::move(e));
    };
    if (auto r = temp.create(); !r) return failed(ReplaceStep::Create, std::move(r.error()));
    if (auto r = temp.file().write_all(bytes); !r) return failed(ReplaceStep::Write, std::move(r.error()));
    if (auto r = temp.file().sync(); !r) return failed(ReplaceStep::Flush, std::move(r.error()));
    if (auto r = temp.replace_target(); !r) return failed(ReplaceStep::Rename, std::move(r.error()));
    return {};
}

Result<bool> create_new_file(const fs::path& to, std::string_view bytes) {
    TempFile temp(to);
    auto written = temp.create();
    if (written) written = temp.file().write_all(bytes);
    if (written) written = temp.file().sync();
    if (!written) return fail(std::move(written.error()));
    return temp.create_target();
}

void remove_file_quietly(const fs::path& p) {
    std::error_code ec;
    if (fs::is_directory(fs::symlink_status(p, ec))) return;
    fs::remove(p, ec);
}

bool something_exists(const fs::path& p) {
    std::error_code ec;
    return fs::exists(p, ec);
}

} // namespace brindle::platform
