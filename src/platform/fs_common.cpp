#include <fmt/format.h>

#include "base/text.hpp"
#include "platform/fs.hpp"

namespace brindle::platform {

namespace fs = std::filesystem;

namespace {

std::string default_context(ReplaceStep step, const fs::path& temp, const fs::path& to) {
    switch (step) {
    case ReplaceStep::Create: return fmt::format("creating {}", path_to_utf8(temp));
    case ReplaceStep::Write: return fmt::format("writing {}", path_to_utf8(temp));
    case ReplaceStep::Flush: return fmt::format("flushing {}", path_to_utf8(temp));
    case ReplaceStep::Rename: break;
    }
    return fmt::format("renaming {} \u2192 {}", path_to_utf8(temp), path_to_utf8(to));
}

} // namespace

Result<void> write_file_replacing(const fs::path& to, std::string_view bytes, const fs::path& temp,
                                  const ReplaceStepContext& context) {
    auto failed = [&](ReplaceStep step, Error e) -> Result<void> {
        if (step != ReplaceStep::Create) remove_file_quietly(temp);
        return fail(std::move(e).context(context ? context(step) : default_context(step, temp, to)));
    };
    {
        auto file = File::create_truncate(temp);
        if (!file) return failed(ReplaceStep::Create, std::move(file.error()));
        if (auto r = file->write_all(bytes); !r) return failed(ReplaceStep::Write, std::move(r.error()));
        if (auto r = file->sync(); !r) return failed(ReplaceStep::Flush, std::move(r.error()));
    }
    if (auto r = replace_file(temp, to); !r) return failed(ReplaceStep::Rename, std::move(r.error()));
    return {};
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
