/*
 * Tests for the Error type and Result helpers. The plain format shows only the outermost message,
 * while the alternate {:#} form joins the whole chain with ": ". with_context adds a layer only to
 * a failure, and Error::os keeps the system error code along with its text.
 */
#include "base/error.hpp"

#include <gtest/gtest.h>

namespace brindle {
namespace {

// Fails with a formatted message for anything outside '0'..'9'; otherwise yields the digit's
// value, e.g. '7' gives 7.
Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return failf("not a digit: {}", c);
    return c - '0';
}

TEST(Error, PlainFormShowsOutermostAndAlternateShowsChain) {
    // Each context call wraps the error so far, so "downloading" ends up outermost and "connection
    // refused" innermost.
    Error e = Error("connection refused").context("GET https://x.example/a").context("downloading");
    EXPECT_EQ(fmt::format("{}", e), "downloading");
    EXPECT_EQ(fmt::format("{:#}", e), "downloading: GET https://x.example/a: connection refused");
    EXPECT_EQ(e.message(), "downloading");
}

TEST(Error, WithContextWrapsOnlyFailures) {
    int built = 0;
    // The context is built by a lambda here so the test can count calls: built staying at 0 shows
    // the builder runs only for failures.
    auto ok = with_context(parse_digit('7'), [&] { ++built; return std::string("reading"); });
    ASSERT_TRUE(ok);
    EXPECT_EQ(*ok, 7);
    EXPECT_EQ(built, 0);

    auto bad = with_context(parse_digit('x'), "reading input");
    ASSERT_FALSE(bad);
    EXPECT_EQ(fmt::format("{:#}", bad.error()), "reading input: not a digit: x");
}

TEST(Error, OsErrorCarriesTheSystemText) {
    auto code = std::make_error_code(std::errc::no_such_file_or_directory);
    Error e = Error::os(code, "opening cache");
    EXPECT_EQ(fmt::format("{:#}", e), "opening cache: " + code.message());
    ASSERT_TRUE(e.code());
    EXPECT_EQ(*e.code(), code);
    EXPECT_FALSE(code.message().empty());
}

} // namespace
} // namespace brindle
