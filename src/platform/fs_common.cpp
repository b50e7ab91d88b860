#include "platform/fs.hpp"

namespace brindle::platform {

namespace fs = std::filesystem;

Result<void> write_file_replacing(const fs::path& to, std::string_view bytes, const fs::path& temp,
                                  const ReplaceStepContext& context) {
    auto failed = [&](ReplaceStep step, Error e) -> Result<void> {
        if (step != ReplaceStep::Create) remove_file_quietly(temp);
        if (context) e = std::move(e).context(context(step));
        return fail(std::move(e));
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
