/*
 * Checks the display text of each Error constructor: every kind puts its own prefix before the
 * message, and http_status, unsupported and live_account_guard build the message from their
 * arguments. live_account_guard shows an unset paper flag as None and a set one as Some(false).
 */
#include "corvax/error.hpp"

#include <gtest/gtest.h>

namespace corvax {
namespace {

TEST(Error, DisplayTexts) {
    const std::pair<Error, const char*> cases[] = {
        {Error::config("x"), "config error: x"},
        {Error::login("x"), "login failed: x"},
        {Error::http("Short locate not supported"), "HTTP error: Short locate not supported"},
        {Error::websocket("x"), "WebSocket error: x"},
        {Error::json("x"), "JSON error: x"},
        {Error::io("x"), "IO error: x"},
        {Error::unsupported("ibkr", "short locates"), "not supported by the ibkr back end: short locates"},
        {Error::http_status(401, "https://h/api", "denied"),
         "HTTP error: HTTP 401 from https://h/api: denied"},
        {Error::live_account_guard("123", std::nullopt),
         "live account guard: account 123 is not a paper account (paperMoney=None). Set allow_live = true to "
         "trade on live accounts."},
        {Error::live_account_guard("A", false),
         "live account guard: account A is not a paper account (paperMoney=Some(false)). Set allow_live = "
         "true to "
         "trade on live accounts."},
    };
    for (const auto& [error, text] : cases) EXPECT_EQ(error.display(), text);
}

}  // namespace
}  // namespace corvax
