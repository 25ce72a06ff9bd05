#pragma once
// Channels between threads: first-in first-out queues with many senders and one
// receiver.
//
// - unbounded: sends never block and take no lock (a lock-free queue and a parker), so a
//   real-time audio callback may send; each send allocates one node.
// - bounded: a send waits while the channel holds `capacity` values.
// - oneshot: carries one value; its sender is used up by the send.
//
// A channel is closed for the receiver when every sender is gone: it still receives what
// was sent, then learns the channel is disconnected. A send fails when the receiver is
// gone and hands the value back. Receives with a time-out wait on an injected clock, so
// tests drive time by hand.
//
// Senders may be copied and used from any thread; a receiver belongs to one thread at a
// time. A moved-from sender or receiver may only be destroyed or assigned to.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "base/clock.hpp"
#include "base/parker.hpp"

namespace base::channel {

enum class TryReceiveError {
    Empty,         // nothing waiting, and a sender may still send
    Disconnected,  // nothing waiting, and every sender is gone
};

enum class ReceiveError {
    Timeout,
    Disconnected,
};

// A send whose receiver is gone; the value comes back to the sender.
template <class T>
struct SendError {
    T value;
};

template <class T>
using SendResult = std::expected<void, SendError<T>>;

namespace detail {

// The waiting receives of a receiver (`Derived`) whose try_receive never waits and whose
// channel unparks its parker() on every send and when the last sender leaves.
template <class Derived, class T>
class WaitingReceives {
public:
    // The oldest value, waiting until `deadline` on `clock` for one.
    [[nodiscard]] std::expected<T, ReceiveError> receive_until(std::chrono::steady_clock::time_point deadline,
                                                               const Clock& clock = Clock::system()) {
        Derived& self = static_cast<Derived&>(*this);
        for (;;) {
            std::expected<T, TryReceiveError> received = self.try_receive();
            if (received) return std::move(*received);
            if (received.error() == TryReceiveError::Disconnected) return std::unexpected(ReceiveError::Disconnected);
            if (clock.steady_now() >= deadline) return std::unexpected(ReceiveError::Timeout);
            clock.park_until(self.parker(), deadline);
        }
    }

    [[nodiscard]] std::expected<T, ReceiveError> receive_for(std::chrono::nanoseconds timeout,
                                                             const Clock& clock = Clock::system()) {
        return receive_until(clock.steady_now() + timeout, clock);
    }
};

// A multi-producer single-consumer queue of linked nodes. push is one atomic exchange
// and one store; pop belongs to the single consumer. While a push is half done the queue
// may look empty to pop; the pusher's following unpark covers that.
template <class T>
class NodeQueue {
public:
    NodeQueue() : m_head(new Node), m_tail(m_head.load()) {}
    ~NodeQueue() {
        // The consumer's node holds no value; every node after it holds one.
        Node* node = m_tail->next.load(std::memory_order_relaxed);
        delete m_tail;
        while (node != nullptr) {
            Node* next = node->next.load(std::memory_order_relaxed);
            std::destroy_at(&node->value);
            delete node;
            node = next;
        }
    }
    NodeQueue(const NodeQueue&) = delete;
    NodeQueue& operator=(const NodeQueue&) = delete;

    void push(T value) {
        Node* node = new Node;
        std::construct_at(&node->value, std::move(value));
        Node* previous = m_head.exchange(node, std::memory_order_acq_rel);
        previous->next.store(node, std::memory_order_release);
    }

    // Moves the oldest value into `out`; false when there is none.
    template <class Out>
    bool pop(Out& out) {
        Node* next = m_tail->next.load(std::memory_order_acquire);
        if (next == nullptr) return false;
        out.emplace(std::move(next->value));
        // The node becomes the consumer's empty node.
        std::destroy_at(&next->value);
        delete m_tail;
        m_tail = next;
        return true;
    }

private:
    struct Node {
        Node() {}
        ~Node() {}
        std::atomic<Node*> next{nullptr};
        // Alive from push until pop; never in the consumer's node.
        union {
            T value;
        };
    };

    std::atomic<Node*> m_head;  // the newest node; senders swing it
    Node* m_tail;               // the consumer's empty node; its successor holds the oldest value
};

template <class T>
struct UnboundedState {
    explicit UnboundedState(std::shared_ptr<Parker> wake) : parker(std::move(wake)) {}

    NodeQueue<T> queue;
    std::shared_ptr<Parker> parker;
    std::atomic<std::size_t> senders{1};
    std::atomic<bool> senders_gone{false};
    std::atomic<bool> receiver_gone{false};
};

template <class T>
struct BoundedState {
    explicit BoundedState(std::size_t limit) : capacity(limit == 0 ? 1 : limit) {}

    const std::size_t capacity;
    const std::shared_ptr<Parker> parker = std::make_shared<Parker>();
    std::mutex mutex;
    std::condition_variable space;  // a value was taken or the receiver left
    std::deque<T> items;            // guarded by mutex
    std::size_t senders = 1;        // guarded by mutex
    bool receiver_gone = false;     // guarded by mutex
};

}  // namespace detail

template <class T>
class Receiver;

template <class T>
class Sender {
public:
    Sender(const Sender& other) : m_state(other.m_state) {
        if (m_state) m_state->senders.fetch_add(1, std::memory_order_relaxed);
    }
    Sender(Sender&&) noexcept = default;
    Sender& operator=(const Sender& other) {
        Sender copy(other);
        std::swap(m_state, copy.m_state);
        return *this;
    }
    Sender& operator=(Sender&& other) noexcept {
        if (this != &other) {
            release();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Sender() { release(); }

    // Queues `value` without blocking. Fails, handing the value back, when the receiver is
    // gone. Takes no lock.
    [[nodiscard]] SendResult<T> send(T value) const {
        if (m_state->receiver_gone.load(std::memory_order_acquire)) {
            return std::unexpected(SendError<T>{std::move(value)});
        }
        m_state->queue.push(std::move(value));
        m_state->parker->unpark();
        return {};
    }

private:
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded(std::shared_ptr<Parker> wake);

    explicit Sender(std::shared_ptr<detail::UnboundedState<T>> state) : m_state(std::move(state)) {}

    void release() {
        if (m_state && m_state->senders.fetch_sub(1, std::memory_order_acq_rel) == 1) {
            m_state->senders_gone.store(true, std::memory_order_release);
            m_state->parker->unpark();
        }
        m_state.reset();
    }

    std::shared_ptr<detail::UnboundedState<T>> m_state;
};

// The receiving end: try_receive, and receive_until and receive_for, which wait on a clock.
template <class T>
class Receiver : public detail::WaitingReceives<Receiver<T>, T> {
public:
    Receiver(Receiver&&) noexcept = default;
    Receiver& operator=(Receiver&& other) noexcept {
        if (this != &other) {
            leave();
            m_state = std::move(other.m_state);
        }
        return *this;
    }
    ~Receiver() { leave(); }

    // The oldest value, without waiting.
    [[nodiscard]] std::expected<T, TryReceiveError> try_receive() {
        // An optional rather than the expected itself: g++ 12 reports a false
        // "may be used uninitialized" when an expected holding an error is moved at -O3.
        std::optional<T> received;
        if (m_state->queue.pop(received)) return std::move(*received);
        if (!m_state->senders_gone.load(std::memory_order_acquire)) return std::unexpected(TryReceiveError::Empty);
        // Every send finished before the last sender left; look once more for them.
        if (m_state->queue.pop(received)) return std::move(*received);
        return std::unexpected(TryReceiveError::Disconnected);
    }

private:
    friend class detail::WaitingReceives<Receiver<T>, T>;
    template <class U>
    friend std::pair<Sender<U>, Receiver<U>> unbounded(std::shared_ptr<Parker> wake);

    Parker& parker() { return *m_state->parker; }

    explicit Receiver(std::shared_ptr<detail::UnboundedState<T>> state) : m_state(std::move(state)) {}

    void leave() {
        if (m_state) m_state->receiver_gone.store(true, std::memory_order_release);
        m_state.reset();
    }

    std::shared_ptr<detail::UnboundedState<T>> m_state;
};

// A new unbounded channel. Channels made with the same `wake` parker all wake the one
// thread that receives from them, so it can sleep on that parker (through a clock) until
// any of them has something; without one the channel makes its own.
template <class T>
[[nodiscard]] std::pair<Sender<T>, Receiver<T>> unbounded(std::shared_ptr<Parker> wake = nullptr) {
    if (!wake) wake = std::make_shared<Parker>();
    auto state = std::make_shared<detail::UnboundedState<T>>(std::move(wake));
    return {Sender<T>(state), Receiver<T>(state)};
}

template <class T>
class BoundedReceiver;

template <class T>
class BoundedSender {
public:
    BoundedSender(const BoundedSender& other) : m_state(other.m_state) {
        std::lock_guard lock(m_state->mutex);
        ++m_state->senders;
    }
    BoundedSender(BoundedSender&&) noexcept = default;
    BoundedSender& operator=(const BoundedSender&) = delete;
    BoundedSender& operator=(BoundedSender&&) = delete;
    ~BoundedSender() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            if (--m_state->senders > 0) return;
        }
        m_state->parker->unpark();
    }

    // Queues `value`, first waiting while the channel is full. Fails, handing the value
    // back, when the receiver is gone (also while waiting).
    [[nodiscard]] SendResult<T> send(T value) const {
        {
            std::unique_lock lock(m_state->mutex);
            m_state->space.wait(lock, [&] {
                return m_state->receiver_gone || m_state->items.size() < m_state->capacity;
            });
            if (m_state->receiver_gone) return std::unexpected(SendError<T>{std::move(value)});
            m_state->items.push_back(std::move(value));
        }
        m_state->parker->unpark();
        return {};
    }

private:
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded(std::size_t capacity);

    explicit BoundedSender(std::shared_ptr<detail::BoundedState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::BoundedState<T>> m_state;
};

template <class T>
class BoundedReceiver : public detail::WaitingReceives<BoundedReceiver<T>, T> {
public:
    BoundedReceiver(BoundedReceiver&&) noexcept = default;
    BoundedReceiver& operator=(BoundedReceiver&&) = delete;
    ~BoundedReceiver() {
        if (!m_state) return;
        {
            std::lock_guard lock(m_state->mutex);
            m_state->receiver_gone = true;
        }
        m_state->space.notify_all();
    }

    [[nodiscard]] std::expected<T, TryReceiveError> try_receive() {
        std::unique_lock lock(m_state->mutex);
        if (m_state->items.empty()) {
            return std::unexpected(m_state->senders == 0 ? TryReceiveError::Disconnected : TryReceiveError::Empty);
        }
        T value = std::move(m_state->items.front());
        m_state->items.pop_front();
        lock.unlock();
        m_state->space.notify_one();
        return value;
    }

private:
    friend class detail::WaitingReceives<BoundedReceiver<T>, T>;
    template <class U>
    friend std::pair<BoundedSender<U>, BoundedReceiver<U>> bounded(std::size_t capacity);

    Parker& parker() { return *m_state->parker; }

    explicit BoundedReceiver(std::shared_ptr<detail::BoundedState<T>> state) : m_state(std::move(state)) {}

    std::shared_ptr<detail::BoundedState<T>> m_state;
};

// A new channel that holds at most `capacity` values (at least one).
template <class T>
[[nodiscard]] std::pair<BoundedSender<T>, BoundedReceiver<T>> bounded(std::size_t capacity) {
    auto state = std::make_shared<detail::BoundedState<T>>(capacity);
    return {BoundedSender<T>(state), BoundedReceiver<T>(state)};
}

template <class T>
class OneshotSender {
public:
    OneshotSender(OneshotSender&&) noexcept = default;
    OneshotSender& operator=(OneshotSender&&) noexcept = default;

    // Sends the one value and gives the sender up, so the receiver sees the channel
    // closed once it has taken the value.
    [[nodiscard]] SendResult<T> send(T value) && {
        const Sender<T> last = std::move(m_sender);
        return last.send(std::move(value));
    }

private:
    template <class U>
    friend std::pair<OneshotSender<U>, Receiver<U>> oneshot();

    explicit OneshotSender(Sender<T> sender) : m_sender(std::move(sender)) {}

    Sender<T> m_sender;
};

// A new channel for one value. Its receiver is an ordinary receiver: after the value it
// reports the channel disconnected, as it does when the sender is dropped unused.
template <class T>
[[nodiscard]] std::pair<OneshotSender<T>, Receiver<T>> oneshot() {
    auto [sender, receiver] = unbounded<T>();
    return {OneshotSender<T>(std::move(sender)), std::move(receiver)};
}

}  // namespace base::channel
