/*
 * Drives the gateway commands from end to end: a window of the headless shell starts a gateway,
 * real loopback peers connect to the port it replies, and each connection taken on is announced to
 * that window with a socket id. Reads, writes and closes then go by that id, while stop goes by
 * the gateway's own. Gateways and connections are kept in one hub for the whole process, so the
 * counts checked here hold only because the fixture closes its windows after each test. The two
 * tests that need a fresh counter or a lowered descriptor limit run in a child process and report
 * by exit code.
 */
#include "space_sockets/space_sockets.hpp"

#include <dirent.h>
#include <fcntl.h>

#include <poll.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <iostream>
#include <map>

#include "space_sockets/gateway_fixture.hpp"

namespace space_sockets_test {
namespace {

using namespace std::chrono_literals;

class SpaceSockets : public GatewayFixture {};

// Runs in a process of its own, so that the counter is fresh.
TEST_F(SpaceSockets, ids_count_from_space_1_across_gateways_and_connections) {
    // The threadsafe style runs the test binary again for the child instead of going on in a bare
    // fork, which would inherit the counter's value and have none of the fixture's threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Gateways and connections draw from one sequence: the first gateway takes space-1, its
    // connection space-2 and the next gateway space-3. The ids go to stderr so that a mismatch can
    // be read in the failure message.
    auto ids_in_order = [this] {
        const Gateway first = started("workbench-a");
        auto [peer, socket_id] = connect("workbench-a", first);
        const Gateway second = started("workbench-a");
        std::cerr << first.id << ' ' << socket_id << ' ' << second.id;
        std::exit(first.id == "space-1" && socket_id == "space-2" && second.id == "space-3" ? 0 : 1);
    };
    EXPECT_EXIT(ids_in_order(), testing::ExitedWithCode(0), "");
}

TEST_F(SpaceSockets, start_replies_the_gateway_id_and_a_port_on_the_loopback_interface) {
    auto reply = start("workbench-a");
    ASSERT_TRUE(reply.has_value()) << reply.error();
    // The serialized text is compared, not only the value, so this also pins serverId as the first
    // key of the reply.
    EXPECT_EQ(reply->dump().find("{\"serverId\":\"space-"), 0u);
    EXPECT_GT((*reply)["port"].get<int>(), 0);
    Peer peer((*reply)["port"].get<std::uint16_t>());
    EXPECT_TRUE(peer.connected());
}

// One window with 8 gateways reaches the limit of a window; eight windows with 8 each reach the 64
// allowed in all.
struct GatewayLimitCase {
    const char* name;
    int windows;  // each starts 8 gateways
};

class GatewayLimit : public GatewayFixture, public testing::WithParamInterface<GatewayLimitCase> {};

// In the second case the asker is "main", which owns no gateway, so its refusal can come only from
// the total of 8 x 8 = 64. In the first case only 8 exist, so the refusal comes from the window's
// own limit.
TEST_P(GatewayLimit, one_more_gateway_is_refused_until_one_is_stopped) {
    std::vector<std::string> labels;
    std::vector<Gateway> gateways;
    for (int w = 0; w < GetParam().windows; ++w) {
        labels.push_back("workbench-w" + std::to_string(w));
        open_window(labels.back());
        for (int i = 0; i < 8; ++i) gateways.push_back(started(labels.back()));
    }
    // With one window, the same window asks again; with eight, a ninth window asks.
    const std::string asker = GetParam().windows == 1 ? labels[0] : "main";
    EXPECT_EQ(start(asker), shell::Reply(std::unexpected(std::string("Too many Space gateways"))));
    // The start that follows is not retried, so the stopped gateway has to leave the count before
    // the stop command replies.
    ASSERT_TRUE(invoke(labels[0], "space_socket_stop", Json{{"id", gateways[0].id}}).has_value());
    EXPECT_TRUE(start(asker).has_value());
}

INSTANTIATE_TEST_SUITE_P(Limits, GatewayLimit,
                         testing::Values(GatewayLimitCase{"eight_per_window", 1}, GatewayLimitCase{"sixty_four_in_all", 8}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST_F(SpaceSockets, the_sixty_fifth_connection_to_a_gateway_is_closed_without_an_event) {
    const Gateway gateway = started("workbench-a");
    std::vector<std::unique_ptr<Peer>> peers;
    for (int i = 0; i < 64; ++i) peers.push_back(std::make_unique<Peer>(gateway.port));
    // All 64 must be announced before the extra peer connects; otherwise it could be taken on
    // ahead of one of them.
    EXPECT_EQ(wait_announced("workbench-a", gateway.id, 64).size(), 64u);
    Peer extra(gateway.port);
    // The kernel completes the handshake for a listening socket before the program accepts, so
    // even a refused peer connects. The refusal shows only as the end of its stream.
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.sees_end());
    EXPECT_EQ(announced("workbench-a", gateway.id).size(), 64u);
    EXPECT_EQ(space_sockets::connection_count(), 64u);
    // The other 64 still work.
    auto ids = announced("workbench-a", gateway.id);
    // The peers connected one after another, so the announcements come in the same order and
    // ids[63] belongs to peers[63]. Bytes sent by another peer would leave this read waiting.
    peers[63]->send({1, 2, 3});
    EXPECT_EQ(read("workbench-a", ids[63]), shell::Reply(Json::array({1, 2, 3})));
}

TEST_F(SpaceSockets, the_five_hundred_thirteenth_connection_in_all_is_closed_without_an_event) {
    std::vector<Gateway> gateways;
    for (int i = 0; i < 8; ++i) gateways.push_back(started("workbench-a"));
    std::vector<std::unique_ptr<Peer>> peers;
    for (const auto& gateway : gateways) {
        // 8 gateways with 64 connections each make 512. Both ends of every connection are in this
        // process, so the test needs more than 1024 descriptors.
        for (int i = 0; i < 64; ++i) peers.push_back(std::make_unique<Peer>(gateway.port));
    }
    for (const auto& gateway : gateways) wait_announced("workbench-a", gateway.id, 64);
    EXPECT_EQ(space_sockets::connection_count(), 512u);
    // The ninth gateway belongs to "main" because workbench-a already has its 8. It has no
    // connections of its own, so only the total can turn the extra peer away.
    const Gateway ninth = started("main");
    Peer extra(ninth.port);
    ASSERT_TRUE(extra.connected());
    EXPECT_TRUE(extra.sees_end());
    EXPECT_TRUE(announced("main", ninth.id).empty());
    // After one connection is closed, the ninth gateway takes a new one.
    const auto first = announced("workbench-a", gateways[0].id)[0];
    ASSERT_TRUE(invoke("workbench-a", "space_socket_close", Json{{"id", first}}).has_value());
    // The extra peer was closed, not queued, so a new peer has to connect to use the freed place.
    auto [peer, id] = connect("main", ninth);
    EXPECT_FALSE(id.empty());
}

// A chunk of `size` bytes, the id it is written to (the real one or one never given out) and the
// whole reply expected, either null or the error text.
struct WriteCase {
    const char* name;
    std::size_t size;
    bool known_id;
    shell::Reply expected;
};

class Writes : public GatewayFixture, public testing::WithParamInterface<WriteCase> {};

// The size is checked before the id: 32769 bytes to an unknown id are refused as too large, while
// 10 bytes to the same id are refused as unavailable.
TEST_P(Writes, a_chunk_is_sent_whole_or_refused_by_its_size_first) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    const auto bytes = pattern(GetParam().size);
    EXPECT_EQ(write("workbench-a", GetParam().known_id ? id : "space-999999", bytes), GetParam().expected);
    if (GetParam().expected.has_value()) {
        EXPECT_EQ(peer->receive(bytes.size()), bytes);
    }
    // Nothing more arrived: the next bytes the peer sees are these.
    ASSERT_TRUE(write("workbench-a", id, {42}).has_value());
    // The pattern starts with 0, so if any byte of a refused chunk had been sent, or an accepted
    // chunk sent twice, the peer would read 0 here instead of 42.
    EXPECT_EQ(peer->receive(1), std::vector<std::uint8_t>{42});
}

INSTANTIATE_TEST_SUITE_P(
    Chunks, Writes,
    testing::Values(WriteCase{"exactly_32768_bytes", 32768, true, Json(nullptr)},
                    WriteCase{"empty", 0, true, Json(nullptr)},
                    WriteCase{"one_byte_too_many_even_for_an_unknown_id", 32769, false,
                              std::unexpected(std::string("Space socket chunk too large"))},
                    WriteCase{"one_byte_too_many", 32769, true,
                              std::unexpected(std::string("Space socket chunk too large"))},
                    WriteCase{"to_an_unknown_id", 10, false, std::unexpected(std::string("Space socket unavailable"))}),
    [](const auto& p) { return std::string(p.param.name); });

// Three full reads give 98304 bytes, so 100000 take at least four. A stream keeps no message
// borders and a read may return less than the maximum, so the loop counts bytes, not reads.
TEST_F(SpaceSockets, a_read_returns_at_most_32768_bytes_and_the_rest_comes_next) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    const auto bytes = pattern(100000, 3);
    peer->send(bytes);
    std::vector<std::uint8_t> got;
    while (got.size() < bytes.size()) {
        auto reply = read("workbench-a", id);
        ASSERT_TRUE(reply.has_value() && reply->is_array()) << (reply ? reply->dump() : reply.error());
        // A reply without bytes would never bring the loop nearer to its end, so it fails the test
        // here.
        ASSERT_GE(reply->size(), 1u);
        ASSERT_LE(reply->size(), 32768u);
        auto chunk = from_json(*reply);
        got.insert(got.end(), chunk.begin(), chunk.end());
    }
    EXPECT_EQ(got, bytes);
}

TEST_F(SpaceSockets, through_the_bridge_a_write_is_read_from_its_text_and_a_read_written_as_text) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    // The numbers are put into the request as raw text, so odd spacing, values out of range and
    // broken JSON reach the bridge just as they are written here.
    const auto write_text = [&](const std::string& numbers) {
        return harness->invoke_text("workbench-a", "space_socket_write", R"({"id":")" + id + R"(","bytes":)" + numbers + "}");
    };
    EXPECT_EQ(write_text("[0, 1,127 ,255]"), "null");
    EXPECT_EQ(peer->receive(4), (std::vector<std::uint8_t>{0, 1, 127, 255}));
    peer->send({200});
    EXPECT_EQ(harness->invoke_text("workbench-a", "space_socket_read", R"({"id":")" + id + R"("})"), "[200]");

    // What is not an array of byte values is refused as the command's decoding refuses it.
    const std::string prefix = "invalid args `bytes` for command `space_socket_write`: ";
    EXPECT_EQ(write_text("[1,256]"), std::unexpected(prefix + "invalid value: integer `256`, expected u8"));
    EXPECT_EQ(write_text("[1.5]"), std::unexpected(prefix + "invalid type: floating point `1.5`, expected u8"));
    EXPECT_EQ(write_text("[-1]"), std::unexpected(prefix + "invalid type: integer `-1`, expected u8"));
    EXPECT_EQ(write_text(R"("AAEC")"), std::unexpected(prefix + "invalid type: string \"AAEC\", expected a sequence"));
    // One zero and 32768 more make 32769 values, one above the limit. Each is a valid byte, so
    // only the size can be the reason for the refusal.
    std::string too_many = "[0";
    for (int i = 1; i < 32769; ++i) too_many += ",0";
    EXPECT_EQ(write_text(too_many + "]"), std::unexpected(std::string("Space socket chunk too large")));
    // A leading zero is not valid JSON, so this fails while the whole text is parsed, before
    // `bytes` is looked at. Only the start of the message is compared, because the rest is the
    // parser's own wording.
    EXPECT_EQ(write_text("[01]").error().rfind("the arguments are not JSON: ", 0), 0u);
    // Nothing of the refused writes reached the peer.
    ASSERT_EQ(write_text("[42]"), "null");
    EXPECT_EQ(peer->receive(1), std::vector<std::uint8_t>{42});
}

// Null and the error mean different things: null says that the peer's stream has ended, the error
// that the window has no such socket. Bytes sent before the end are still delivered first, and the
// end can be read again and again until the close command removes the id.
TEST_F(SpaceSockets, after_the_peer_closes_every_read_is_null_until_the_window_closes_the_socket) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    peer->send({7});
    peer->close();
    EXPECT_EQ(read("workbench-a", id), shell::Reply(Json::array({7})));
    EXPECT_EQ(read("workbench-a", id), shell::Reply(Json(nullptr)));
    EXPECT_EQ(read("workbench-a", id), shell::Reply(Json(nullptr)));
    ASSERT_EQ(invoke("workbench-a", "space_socket_close", Json{{"id", id}}), shell::Reply(Json(nullptr)));
    const shell::Reply gone = std::unexpected(std::string("Space socket unavailable"));
    EXPECT_EQ(read("workbench-a", id), gone);
    EXPECT_EQ(write("workbench-a", id, {1}), gone);
}

// The ways in which a connection can end on the window's side while a read is waiting on it.
enum class Ending { StopGateway, CloseSocket, DestroyWindow };

class Endings : public GatewayFixture, public testing::WithParamInterface<Ending> {};

TEST_P(Endings, a_waiting_read_replies_null_and_the_peer_sees_the_end) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    auto [other_peer, other_id] = connect("workbench-a", gateway);
    // The peer sends nothing in this test, so this read can finish only through the ending.
    auto waiting = read_async("workbench-a", id);
    // The read has found its socket once it holds a reference beside the hub's and ours.
    ASSERT_TRUE(eventually([&] { return space_sockets::socket("workbench-a", id)->use_count() > 2; }));
    // The ending must come after the read has taken hold of its socket. If it came first, the read
    // would find no such id and reply the unavailable error instead of null.
    switch (GetParam()) {
    case Ending::StopGateway:
        ASSERT_TRUE(invoke("workbench-a", "space_socket_stop", Json{{"id", gateway.id}}).has_value());
        break;
    case Ending::CloseSocket:
        ASSERT_TRUE(invoke("workbench-a", "space_socket_close", Json{{"id", id}}).has_value());
        break;
    case Ending::DestroyWindow:
        ASSERT_TRUE(harness->on_main([&] { ASSERT_TRUE(harness->app().get_window("workbench-a")->close()); }));
        break;
    }
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(waiting.get(), shell::Reply(Json(nullptr)));
    EXPECT_TRUE(peer->sees_end());
    // Closing one connection leaves its neighbour; stopping the gateway ends both.
    EXPECT_EQ(space_sockets::socket("workbench-a", other_id).has_value(), GetParam() == Ending::CloseSocket);
}

INSTANTIATE_TEST_SUITE_P(Ways, Endings, testing::Values(Ending::StopGateway, Ending::CloseSocket, Ending::DestroyWindow),
                         [](const auto& p) {
                             switch (p.param) {
                             case Ending::StopGateway: return std::string("stop_gateway");
                             case Ending::CloseSocket: return std::string("close_socket");
                             case Ending::DestroyWindow: return std::string("destroy_window");
                             }
                             // An enum can hold a value outside its enumerators, so the lambda
                             // needs a return after the switch as well.
                             return std::string();
                         });

TEST_F(SpaceSockets, a_stopped_gateway_accepts_no_more_connections) {
    const Gateway gateway = started("workbench-a");
    ASSERT_TRUE(invoke("workbench-a", "space_socket_stop", Json{{"id", gateway.id}}).has_value());
    // The gateway leaves the count as soon as the stop command has replied, though its listener
    // may be closed a little later on its own thread.
    EXPECT_EQ(space_sockets::gateway_count(), 0u);
    // Until its thread has closed the listener a peer may still get in, but never past the
    // accept loop's check of the stop flag.
    EXPECT_TRUE(eventually([&] {
        // Each try opens a new connection. Being refused and being accepted but ended at once both
        // count as stopped; only a peer left open without an end makes the loop try again.
        Peer late(gateway.port);
        return !late.connected() || late.sees_end();
    }));
    EXPECT_TRUE(announced("workbench-a", gateway.id).empty());
}

TEST_F(SpaceSockets, destroying_a_window_stops_its_gateways_and_a_new_window_of_that_label_has_none) {
    const Gateway gateway = started("workbench-a");
    const Gateway kept = started("main");
    auto [peer, id] = connect("workbench-a", gateway);
    ASSERT_TRUE(harness->on_main([&] { ASSERT_TRUE(harness->app().get_window("workbench-a")->close()); }));
    EXPECT_TRUE(peer->sees_end());
    open_window("workbench-a");
    // The old id belonged to the destroyed window, so a new window with the same label does not
    // inherit the connection.
    EXPECT_EQ(read("workbench-a", id), shell::Reply(std::unexpected(std::string("Space socket unavailable"))));
    EXPECT_EQ(space_sockets::gateway_count(), 1u);  // main's
    // All eight gateways of the label are free again.
    for (int i = 0; i < 8; ++i) EXPECT_TRUE(start("workbench-a").has_value());
    auto [main_peer, main_id] = connect("main", kept);
    EXPECT_FALSE(main_id.empty());
}

// Ids are looked up per window and per kind. Stop and close reply null even when they match
// nothing, so their replies prove nothing by themselves; the read and the new connection at the
// end show that the socket and the gateway are both still alive.
TEST_F(SpaceSockets, another_windows_ids_are_unavailable_to_read_and_write_and_ignored_by_stop_and_close) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    const shell::Reply gone = std::unexpected(std::string("Space socket unavailable"));
    EXPECT_EQ(read("main", id), gone);
    EXPECT_EQ(write("main", id, {1}), gone);
    EXPECT_EQ(invoke("main", "space_socket_close", Json{{"id", id}}), shell::Reply(Json(nullptr)));
    EXPECT_EQ(invoke("main", "space_socket_stop", Json{{"id", gateway.id}}), shell::Reply(Json(nullptr)));
    // A socket id given to stop and a server id given to close change nothing either.
    EXPECT_EQ(invoke("workbench-a", "space_socket_stop", Json{{"id", id}}), shell::Reply(Json(nullptr)));
    EXPECT_EQ(invoke("workbench-a", "space_socket_close", Json{{"id", gateway.id}}), shell::Reply(Json(nullptr)));
    peer->send({9});
    EXPECT_EQ(read("workbench-a", id), shell::Reply(Json::array({9})));
    auto [second, second_id] = connect("workbench-a", gateway);
    EXPECT_FALSE(second_id.empty());
}

TEST_F(SpaceSockets, a_read_that_waits_for_its_peer_holds_no_worker_of_the_task_pool) {
    // The fixture's task pool has one worker.
    const Gateway gateway = started("workbench-a");
    auto [quiet, quiet_id] = connect("workbench-a", gateway);
    auto [busy, busy_id] = connect("workbench-a", gateway);
    std::vector<std::future<shell::Reply>> waiting;
    // Four reads wait on a peer that says nothing. If one of them kept the only worker, the write
    // and the read on the busy socket below could not run.
    for (int i = 0; i < 4; ++i) waiting.push_back(read_async("workbench-a", quiet_id));
    ASSERT_TRUE(write("workbench-a", busy_id, {5, 6}).has_value());
    EXPECT_EQ(busy->receive(2), (std::vector<std::uint8_t>{5, 6}));
    busy->send({8});
    EXPECT_EQ(read("workbench-a", busy_id), shell::Reply(Json::array({8})));
    // The waiting reads take turns on their socket: each gets one of the peer's chunks.
    for (std::uint8_t i = 0; i < 4; ++i) {
        // The next byte is sent only once the read before it has finished. Sent together, the
        // bytes could merge in the stream and one read would take them all, leaving the others
        // waiting.
        quiet->send({i});
        EXPECT_EQ(waiting[i].wait_for(10s), std::future_status::ready);
    }
    // Read i gets byte i, so the waiting reads are served in the order in which they were invoked.
    for (std::uint8_t i = 0; i < 4; ++i) EXPECT_EQ(waiting[i].get(), shell::Reply(Json::array({i})));
}

TEST_F(SpaceSockets, writing_to_a_peer_that_has_gone_fails_with_the_system_text_and_the_process_goes_on) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    // A reset rather than an orderly close, so that the next sends fail at once.
    const linger abort_close{1, 0};
    ASSERT_EQ(::setsockopt(peer->fd(), SOL_SOCKET, SO_LINGER, &abort_close, sizeof abort_close), 0);
    peer->close();
    shell::Reply reply = Json(nullptr);
    // The reset may not have been handled when the first write runs, so that write can still
    // succeed; up to ten are tried until one fails. Writing to a broken connection raises SIGPIPE
    // by default, which would end the process, so getting past this loop is part of the test.
    for (int i = 0; i < 10 && reply.has_value(); ++i) reply = write("workbench-a", id, pattern(1000));
    ASSERT_FALSE(reply.has_value());
    EXPECT_NE(reply.error().find(" (os error "), std::string::npos) << reply.error();
    // The socket stays registered until the window closes it.
    EXPECT_TRUE(space_sockets::socket("workbench-a", id).has_value());
}

// A write is first tried without waiting; one that finds no room (the peer is not
// reading) goes on in the writer lane from where it stopped, and the writes behind it
// keep their order.
TEST_F(SpaceSockets, writes_that_find_no_room_go_on_in_order_once_the_peer_reads) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    // Far more than the kernel keeps for a peer that does not read.
    std::vector<std::future<shell::Reply>> writes;
    std::vector<std::uint8_t> all;
    for (int i = 0; i < 160; ++i) {
        // The seed is the first byte of the chunk and differs for all 160: chunk 1 starts with 3,
        // chunk 100 with 300 - 256 = 44. Two chunks that changed places would therefore show in
        // the comparison.
        const auto chunk = pattern(32768, static_cast<std::uint8_t>(i * 3));
        all.insert(all.end(), chunk.begin(), chunk.end());
        writes.push_back(
            harness->invoke_async("workbench-a", "space_socket_write", Json{{"id", id}, {"bytes", as_json(chunk)}}));
    }
    // The peer has to read before the replies are awaited, since the later writes cannot finish
    // until it makes room. The total is 160 x 32768 = 5242880 bytes, and comparing inside
    // EXPECT_TRUE keeps them out of a failure message.
    EXPECT_TRUE(peer->receive(all.size()) == all);
    for (auto& w : writes) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_EQ(w.get(), shell::Reply(Json(nullptr)));
    }
}

TEST_F(SpaceSockets, many_peers_exchange_bytes_at_once) {
    constexpr int peer_count = 48;
    std::vector<Gateway> gateways;
    for (int i = 0; i < 3; ++i) gateways.push_back(started("workbench-a"));
    std::vector<std::unique_ptr<Peer>> peers;
    // Peers are dealt out in turn, 16 to each gateway, but the ids below are collected gateway by
    // gateway. The two lists do not match by index: peers[1] is on the second gateway, whose ids
    // start at ids[16].
    for (int i = 0; i < peer_count; ++i) peers.push_back(std::make_unique<Peer>(gateways[i % 3].port));
    std::map<std::uint16_t, std::string> id_of_port;  // by the peer's local port
    std::vector<std::string> ids;
    for (const auto& g : gateways) {
        for (const auto& id : wait_announced("workbench-a", g.id, peer_count / 3)) ids.push_back(id);
    }
    ASSERT_EQ(ids.size(), static_cast<std::size_t>(peer_count));
    // Every socket gets a read waiting first, then every peer sends, and the window echoes
    // each chunk back to whichever peer it came from.
    std::vector<std::future<shell::Reply>> reads;
    for (const auto& id : ids) reads.push_back(read_async("workbench-a", id));
    for (int i = 0; i < peer_count; ++i) peers[i]->send(pattern(1000, static_cast<std::uint8_t>(i)));
    std::vector<std::future<shell::Reply>> writes;
    // Each chunk goes back to the id it was read from, so the window need not know which peer that
    // is.
    for (std::size_t i = 0; i < ids.size(); ++i) {
        ASSERT_EQ(reads[i].wait_for(10s), std::future_status::ready);
        auto reply = reads[i].get();
        ASSERT_TRUE(reply.has_value() && reply->is_array());
        writes.push_back(harness->invoke_async("workbench-a", "space_socket_write", Json{{"id", ids[i]}, {"bytes", *reply}}));
    }
    for (auto& w : writes) {
        ASSERT_EQ(w.wait_for(10s), std::future_status::ready);
        EXPECT_TRUE(w.get().has_value());
    }
    // A first read may return fewer than the 1000 bytes; what every peer gets back is a
    // prefix of what it sent.
    for (int i = 0; i < peer_count; ++i) {
        // Peer i's pattern starts with the byte i, so an echo sent to the wrong peer already fails
        // on its first byte.
        const auto sent = pattern(1000, static_cast<std::uint8_t>(i));
        pollfd ready{peers[i]->fd(), POLLIN, 0};
        ASSERT_EQ(::poll(&ready, 1, 10000), 1);
        std::vector<std::uint8_t> back(1000);
        // A single receive may return only part of the echo, so the comparison covers just the
        // bytes that came.
        const ssize_t n = ::recv(peers[i]->fd(), back.data(), back.size(), 0);
        ASSERT_GT(n, 0);
        back.resize(static_cast<std::size_t>(n));
        EXPECT_TRUE(std::equal(back.begin(), back.end(), sent.begin())) << "peer " << i;
    }
}

TEST_F(SpaceSockets, the_listener_and_the_connections_are_closed_on_exec) {
    const Gateway gateway = started("workbench-a");
    auto [peer, id] = connect("workbench-a", gateway);
    int checked = 0;
    DIR* dir = ::opendir("/proc/self/fd");
    ASSERT_NE(dir, nullptr);
    while (const dirent* entry = ::readdir(dir)) {
        // The entries "." and ".." turn into 0 and so look at descriptor 0 again, which the
        // filters below drop unless it is a socket on this port.
        const int fd = std::atoi(entry->d_name);
        sockaddr_in local{};
        socklen_t length = sizeof local;
        // This fails for descriptors that are not sockets, and the family check drops sockets of
        // other kinds.
        if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0 || local.sin_family != AF_INET) continue;
        // An accepted connection keeps the listener's port as its local port. The peer's own
        // socket has the gateway's port only as its remote one, so it is not counted.
        if (ntohs(local.sin_port) != gateway.port) continue;
        ++checked;
        EXPECT_TRUE(::fcntl(fd, F_GETFD) & FD_CLOEXEC) << "descriptor " << fd;
    }
    ::closedir(dir);
    EXPECT_EQ(checked, 2);  // the listener and the accepted connection
}

// The system-call files of this process's other threads, opened ahead so that they can be
// read while no descriptor is left.
std::vector<base::UniqueFd> other_threads_syscall_files() {
    // Only threads alive at the time of the call are covered, and the calling thread is left out.
    // A file that cannot be opened stays in the list as an invalid descriptor, which the reader
    // skips.
    std::vector<base::UniqueFd> files;
    DIR* tasks = ::opendir("/proc/self/task");
    if (tasks == nullptr) return files;
    while (const dirent* entry = ::readdir(tasks)) {
        const int tid = std::atoi(entry->d_name);
        if (tid <= 0 || tid == static_cast<int>(::gettid())) continue;
        const std::string path = "/proc/self/task/" + std::to_string(tid) + "/syscall";
        files.emplace_back(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    }
    ::closedir(tasks);
    return files;
}

// Whether one of those threads is inside a sleep call right now.
bool one_sleeps(const std::vector<base::UniqueFd>& files) {
    for (const auto& file : files) {
        char text[64] = {};
        // Reading at offset 0 each time asks the kernel for the thread's present state again
        // through the same descriptor. The text starts with the number of the system call the
        // thread is in, and one byte is left for the terminator.
        if (::pread(file.get(), text, sizeof text - 1, 0) <= 0) continue;
        const long number = std::strtol(text, nullptr, 10);
        if (number == SYS_clock_nanosleep || number == SYS_nanosleep) return true;
    }
    return false;
}

// A gateway whose accept fails for want of descriptors waits for some to be freed and then
// serves the peer that was waiting, instead of ending its accept loop for good.
TEST(GatewayAccept, a_gateway_out_of_descriptors_serves_the_waiting_peer_once_some_are_freed) {
    // The lowered limit and the exits stay in the child process, so the other tests keep their
    // descriptors.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Each step that fails has its own exit code from 2 to 8, so the code reported by the parent
    // tells how far the child got.
    auto serves_after_exhaustion = [] {
        std::atomic<int> announced{0};
        auto gateway = space_sockets::start("workbench-a", [&](const space_sockets::Connection&) {
            ++announced;
            return true;
        });
        if (!gateway) std::exit(2);
        // This has to come after the start, so that the accept thread is among those listed, and
        // before the descriptors run out, since it opens files itself.
        const auto syscall_files = other_threads_syscall_files();
        const int peer = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        // A low limit keeps the filling short; every descriptor up to it is then taken.
        const rlimit low{64, 64};
        if (::setrlimit(RLIMIT_NOFILE, &low) != 0) std::exit(3);
        std::vector<base::UniqueFd> fillers;
        // dup gives the lowest free number, so the loop fills every gap below the limit and ends
        // when none is left. The check after it makes sure that this was the reason.
        for (int fd; (fd = ::dup(peer)) >= 0;) fillers.emplace_back(fd);
        if (errno != EMFILE) std::exit(4);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(gateway->port);
        // The peer's socket was made before the filling, and the kernel completes the handshake
        // without an accept, so connecting needs no new descriptor.
        if (::connect(peer, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) std::exit(5);
        // The accept loop is seen pausing after its failed accept, with nothing announced.
        if (!eventually([&] { return one_sleeps(syscall_files); })) std::exit(6);
        // The gateway must still be registered while it waits; a loop that had given up could not
        // serve the peer later.
        if (announced.load() != 0 || space_sockets::gateway_count() != 1) std::exit(7);
        // Freeing the descriptors is the only change made. The peer does not connect again, so the
        // one announcement must be for the connection that was waiting.
        fillers.clear();
        std::exit(eventually([&] { return announced.load() == 1; }) ? 0 : 8);
    };
    EXPECT_EXIT(serves_after_exhaustion(), testing::ExitedWithCode(0), "");
}

TEST(LoopbackPeers, only_127_0_0_0_8_and_exactly_ipv6_1_are_served) {
    struct Case {
        const char* address;
        bool served;
    };
    for (const Case c : {Case{"127.0.0.1", true}, Case{"127.255.3.4", true}, Case{"128.0.0.1", false},
                         Case{"10.0.0.1", false}, Case{"::1", true}, Case{"::2", false},
                         Case{"::ffff:127.0.0.1", false}, Case{"fe80::1", false}}) {
        sockaddr_storage storage{};
        if (std::string(c.address).find(':') == std::string::npos) {
            auto& v4 = reinterpret_cast<sockaddr_in&>(storage);
            v4.sin_family = AF_INET;
            ASSERT_EQ(::inet_pton(AF_INET, c.address, &v4.sin_addr), 1);
        } else {
            auto& v6 = reinterpret_cast<sockaddr_in6&>(storage);
            v6.sin6_family = AF_INET6;
            ASSERT_EQ(::inet_pton(AF_INET6, c.address, &v6.sin6_addr), 1);
        }
        EXPECT_EQ(space_sockets::is_loopback_peer(storage), c.served) << c.address;
    }
}

// The fixture builds its table from the same lib::commands(), so the modes checked here are the
// ones under which the tests above run.
TEST(GatewayCommands, read_and_write_run_as_tasks_and_the_others_within) {
    const auto& table = lib::commands();
    for (const auto* name : {"space_socket_start", "space_socket_stop", "space_socket_close"}) {
        EXPECT_EQ(table.runs(name), command_table::Runs::Within) << name;
    }
    for (const auto* name : {"space_socket_read", "space_socket_write"}) {
        EXPECT_EQ(table.runs(name), command_table::Runs::Task) << name;
    }
}

}  // namespace
}  // namespace space_sockets_test
