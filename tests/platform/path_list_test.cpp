#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/path_list.hpp"

namespace brindle::platform {
namespace {

using Entries = std::vector<std::string>;

TEST(PathList, SplitsByEachSystemsRules) {
    struct Case {
        const char* list;
        PathListRules rules;
        Entries entries;
    };
    const Case cases[] = {
        {"", PathListRules::Posix, {}},
        {"/a:/b", PathListRules::Posix, {"/a", "/b"}},
        {"/a::/b:", PathListRules::Posix, {"/a", "", "/b", ""}},
        {"/a;b:\"c\"", PathListRules::Posix, {"/a;b", "\"c\""}},
        {"a;\"b;c\";d", PathListRules::Windows, {"a", "b;c", "d"}},
        {"C:\\a;;\"C:\\Program Files\"", PathListRules::Windows, {"C:\\a", "", "C:\\Program Files"}},
        {"a:b;c", PathListRules::Windows, {"a:b", "c"}},
        // A quote left open takes the rest of the list.
        {"\"a;b", PathListRules::Windows, {"a;b"}},
    };
    for (const auto& c : cases) EXPECT_EQ(split_path_list(c.list, c.rules), c.entries) << c.list;
}

TEST(PathList, JoinsWhatSplitsBackAndRefusesWhatCannotBeWritten) {
    struct Case {
        Entries entries;
        PathListRules rules;
        std::optional<std::string> list;
    };
    const Case cases[] = {
        {{"a", "b;c"}, PathListRules::Windows, "a;\"b;c\""},
        {{"a", "b\"c"}, PathListRules::Windows, std::nullopt},
        {{"/a", "/b"}, PathListRules::Posix, "/a:/b"},
        {{"/a", "/b:c"}, PathListRules::Posix, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(join_path_list(c.entries, c.rules), c.list);
        if (c.list) {
            EXPECT_EQ(split_path_list(*c.list, c.rules), c.entries);
        }
    }
    EXPECT_EQ(path_list_separator(), is_windows ? ';' : ':');
}

} // namespace
} // namespace brindle::platform
