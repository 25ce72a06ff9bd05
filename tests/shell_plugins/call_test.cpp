// A plugin command that replies after its handler has returned: the page gets that reply
// and nothing of the handler's own result.

#include <gtest/gtest.h>

#include <chrono>
#include <future>

#include "shell/harness.hpp"
#include "shell_plugins/call.hpp"

namespace {

using base::Json;
using shell::headless::Harness;

TEST(PluginCall, a_handler_that_replies_later_sends_that_reply_alone) {
    auto handed = std::make_shared<std::promise<shell::Resolver>>();
    auto resolver_future = handed->get_future();
    shell::Builder builder;
    builder.plugin(shell_plugins::make_plugin(
        "later", {{"answer", [handed](shell_plugins::Call& call) -> shell_plugins::Result {
                       handed->set_value(call.reply_later());
                       return Json("from the handler");
                   }}}));
    Harness harness(std::move(builder));
    auto replies = std::make_shared<std::atomic<int>>(0);
    auto reply = harness.invoke_async("main", "plugin:later|answer", Json::object(), std::nullopt, replies);
    ASSERT_EQ(resolver_future.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the handler did not run";
    const shell::Resolver resolver = resolver_future.get();
    // Once the main thread has run a task after the delivery, the handler has returned and
    // its result would have been sent.
    ASSERT_TRUE(harness.on_main([] {}));
    EXPECT_EQ(reply.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
    EXPECT_FALSE(resolver.replied());

    EXPECT_TRUE(resolver.resolve(Json("from the worker")));
    ASSERT_EQ(reply.wait_for(std::chrono::seconds(60)), std::future_status::ready);
    const auto answer = reply.get();
    ASSERT_TRUE(answer.has_value()) << answer.error();
    EXPECT_EQ(*answer, Json("from the worker"));
    EXPECT_EQ(replies->load(), 1);
}

}  // namespace
