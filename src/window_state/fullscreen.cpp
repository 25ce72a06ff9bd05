#include "window_state/fullscreen.hpp"

#include <algorithm>
#include <future>
#include <map>

#include "base/log.hpp"
#include "base/thread.hpp"
#include "window_state/tracking.hpp"

namespace window_state::fullscreen {
namespace {

using namespace std::chrono_literals;

constexpr auto tick = 250ms;
constexpr auto gap = 250ms;
constexpr auto limit = 5s;

// One window's confirmation observer: the shell that calls it and its token.
struct Observer {
    shell::App app;
    shell::ObserverId id = 0;
};

// Main-thread data, so it needs no lock: the main thread is the only one that observes.
thread_local std::map<std::string, Observer> observers;

void remove_observer(const std::string& label) {
    auto found = observers.find(label);
    if (found == observers.end()) return;
    const Observer observer = std::move(found->second);
    observers.erase(found);
    observer.app.remove_fullscreen_observer(observer.id);
}

// The queue is finished: nothing waits, nothing is active and no worker runs.
void reset(Queue& queue) {
    queue.waiting.clear();
    queue.active.reset();
    queue.next_start.reset();
    queue.worker_running = false;
}

// The window system confirmed that the window entered full screen, whoever asked for it.
void confirmed(const shell::App& app, const shell::Window& window, std::uint64_t generation) {
    auto store = app.state<WindowStates>();
    {
        auto lock = store->lock();
        State& state = store->state();
        auto found = state.windows.find(window.label());
        if (state.closing || found == state.windows.end() || found->second.generation != generation) return;
        found->second.fullscreen_restore = FullscreenRestore::Idle;
        found->second.restored_at.reset();
        drop_requests(state, window.label(), generation, store->now());
    }
    schedule(app, window);
}

// Sleeps until a tick has passed on the store's clock; a sleeper may wake early.
void sleep_one_tick(const WindowStates& store) {
    const Instant until = store.now() + tick;
    while (store.now() < until) store.sleeper().sleep_for(until - store.now());
}

// Ticks while the queue has work: one pump step on the main thread per tick, each awaited
// before the next, so at most one step is ever pending.
void worker(std::shared_ptr<WindowStates> store, shell::App app) {
    for (;;) {
        sleep_one_tick(*store);
        auto answer = std::make_shared<std::promise<bool>>();
        std::future<bool> more = answer->get_future();
        // The promise lives in the task: a task dropped unrun breaks it and ends the wait.
        if (!app.run_on_main_thread([app, answer] { answer->set_value(pump(app)); })) return;
        answer.reset();
        try {
            if (!more.get()) return;
        } catch (const std::future_error&) {
            return;
        }
    }
}

}  // namespace

void drop_requests(State& state, const std::string& label, std::uint64_t generation, Instant now) {
    std::erase_if(state.fullscreen.waiting, [&](const Request& request) {
        return request.label == label && request.generation == generation;
    });
    auto& active = state.fullscreen.active;
    if (active && active->label == label && active->generation == generation) {
        active.reset();
        state.fullscreen.next_start = now + gap;
    }
}

void enqueue(const shell::App& app, const shell::Window& window, std::uint64_t generation) {
    auto store = app.state<WindowStates>();
    {
        auto lock = store->lock();
        State& state = store->state();
        if (state.closing) return;
        auto found = state.windows.find(window.label());
        if (found == state.windows.end() || found->second.generation != generation ||
            found->second.fullscreen_restore != FullscreenRestore::Pending) {
            return;
        }
        state.fullscreen.waiting.push_back(Request{window.label(), generation});
        if (state.fullscreen.worker_running) return;
        state.fullscreen.worker_running = true;
    }
    if (!base::try_start_detached("", [store, app] { worker(store, app); })) {
        // Without a worker nothing would clear the flag and the queue would never move
        // again; cleared, the next enqueue starts one for every request still waiting.
        auto lock = store->lock();
        store->state().fullscreen.worker_running = false;
    }
}

std::expected<void, std::string> observe(const shell::App& app, const shell::Window& window,
                                         std::uint64_t generation) {
    auto id = app.observe_fullscreen_entered(window, [app, window, generation] {
        confirmed(app, window, generation);
    });
    if (!id) return std::unexpected(id.error());
    remove_observer(window.label());
    observers.insert_or_assign(window.label(), Observer{app, *id});
    return {};
}

void forget_fullscreen_observer(const shell::Window& window) { remove_observer(window.label()); }

bool pump(const shell::App& app) {
    auto store = app.state<WindowStates>();
    const Instant now = store->now();
    ActiveRequest active;
    {
        auto lock = store->lock();
        Queue& queue = store->state().fullscreen;
        if (store->state().closing) {
            reset(queue);
            return false;
        }
        if (!queue.active) {
            if (queue.waiting.empty()) {
                reset(queue);
                return false;
            }
            if (queue.next_start && now < *queue.next_start) return true;
            Request next = std::move(queue.waiting.front());
            queue.waiting.pop_front();
            queue.active = ActiveRequest{std::move(next.label), next.generation, now, false};
        }
        active = *queue.active;
    }
    const Request request{active.label, active.generation};

    auto window = app.get_window(active.label);
    if (!window || !store->current_generation(active.label, active.generation)) {
        // Gone or reopened: the request ends without a word.
        auto lock = store->lock();
        drop_requests(store->state(), active.label, active.generation, now);
        return true;
    }
    if (now - active.started >= limit) {
        failed(app, request, active.requested ? "no AppKit completion notification" : "window not ready");
        return true;
    }
    if (active.requested) return true;

    bool saved_maximized = false;
    {
        auto lock = store->lock();
        const auto& placements = store->state().placements;
        if (auto saved = placements.find(active.label); saved != placements.end()) saved_maximized = saved->second.maximized;
    }
    if (!window->is_visible().value_or(false)) return true;
    if (saved_maximized && !window->is_maximized().value_or(false)) return true;

    {
        auto lock = store->lock();
        auto& current = store->state().fullscreen.active;
        if (current && current->label == active.label && current->generation == active.generation) {
            current->requested = true;
            current->started = now;
        }
    }
    if (auto asked = window->set_fullscreen(true); !asked) failed(app, request, asked.error());
    return true;
}

void failed(const shell::App& app, const Request& request, const std::string& reason) {
    base::log("[window-state] fullscreen restore " + request.label + ": " + reason + "; retaining saved fullscreen");
    auto store = app.state<WindowStates>();
    auto lock = store->lock();
    State& state = store->state();
    if (auto found = state.windows.find(request.label);
        found != state.windows.end() && found->second.generation == request.generation) {
        found->second.fullscreen_restore = FullscreenRestore::Retained;
        found->second.restored_at.reset();
    }
    drop_requests(state, request.label, request.generation, store->now());
}

}  // namespace window_state::fullscreen
