// Appends <count> numbered records tagged <tag> to the log file <file>, through the same
// logger the program uses.
#include <cstdlib>
#include <string>

#include "log/logger.hpp"

int main(int argc, char** argv) {
    if (argc != 4) return 2;
    std::filesystem::path log_file = argv[1];
    std::string tag = argv[2];
    int count = std::atoi(argv[3]);
    auto file = brindle::platform::File::open_shared_append(log_file);
    if (!file) return 3;
    brindle::log::Logger logger(std::move(*file), *brindle::log::Filter::parse("info"));
    for (int i = 0; i < count; ++i) {
        logger.write(brindle::log::Level::Info, "writer", "line",
                     {brindle::log::Field::display("tag", tag), brindle::log::Field("n", i),
                      brindle::log::Field::display("pad", std::string(static_cast<std::size_t>(i % 300), 'x'))});
        // Keep the queue from overflowing: this test is about the file, not the queue.
        if (i % 1000 == 999) logger.flush();
    }
    logger.flush();
    return logger.dropped() == 0 ? 0 : 4;
}
