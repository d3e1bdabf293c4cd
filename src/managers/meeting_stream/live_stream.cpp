/*
 * Merges three sources into one blocking wait for the stream's task: utterances from the
 * recorder's queue, events from the socket and the abort. A reader thread and the socket's
 * callback append to two deques, the abort sets a flag, and each then signals the same condition
 * variable. MeetingStream drives everything from the caller's thread through the StreamIo methods.
 * Sessions may come and go through connect() and release() while the utterance queue lives on, and
 * teardown stops the socket, then the reader, then the abort subscription.
 */
#include "managers/meeting_stream/live_stream.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "cloud_auth/endpoints.h"
#include "managers/meeting_stream/ws_client.h"

namespace orvalo::managers::meeting_stream {

namespace {

using namespace std::chrono_literals;

// How often the queue's reader looks whether the stream has ended.
constexpr auto kQueuePoll = 100ms;

// The task's inbox: the queue's utterances (moved here by a reader thread, in order) and the
// service's events, one condition for both, and the abort.
class LiveStreamIo final : public StreamIo {
 public:
  // `env` is kept by reference and must outlive this object. The queue's receiver is moved out of
  // `context` into the reader's closure, so the caller's context no longer holds it.
  LiveStreamIo(meeting::LiveStreamContext& context, const LiveStreamEnv& env)
      : env_(env), abort_(context.abort) {
    if (abort_) listening_ = abort_->subscribe([this] { on_abort(); });
    reader_ = std::thread([this, rx = std::move(context.input)]() mutable { read_queue(rx); });
  }
  ~LiveStreamIo() override {
    // The socket goes first so that its callback stops adding events. The reader then sees the
    // flag after at most one poll interval, about 100 ms, when the queue is idle.
    release();
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
    }
    reader_.join();  // the queue's receiving end goes with the reader
    // Ended by hand because `listening_` is declared before `mutex_` and would otherwise be
    // destroyed after it, leaving a late abort to lock a dead mutex.
    listening_.reset();
  }

  std::optional<StreamEvent> poll_queue() override {
    std::lock_guard lock(mutex_);
    return take_queue_locked();
  }

  // Blocks until a watched source has something, in fixed priority: abort, service event,
  // utterance or closed queue, deadline. Events of an unwatched source wake the loop but stay in
  // their deque.
  StreamEvent wait(bool watch_queue, bool watch_service,
                   std::optional<std::chrono::steady_clock::time_point> deadline) override {
    std::unique_lock lock(mutex_);
    for (;;) {
      if (aborted_) return {.kind = StreamEventKind::Aborted};
      if (watch_service && !service_.empty()) {
        StreamEvent e = std::move(service_.front());
        service_.pop_front();
        return e;
      }
      if (watch_queue) {
        if (auto e = take_queue_locked()) return std::move(*e);
      }
      if (deadline) {
        // The clock is read again so that only a deadline really reached gives Timer. What is
        // already waiting wins over a deadline in the past, because the deques are looked at
        // first.
        if (changed_.wait_until(lock, *deadline) == std::cv_status::timeout && std::chrono::steady_clock::now() >= *deadline)
          return {.kind = StreamEventKind::Timer};
      } else {
        changed_.wait(lock);
      }
    }
  }

  // True when the whole delay has passed, false as soon as the abort is raised. Other signals on
  // the shared condition do not shorten it.
  bool sleep_for(std::chrono::seconds delay) override {
    std::unique_lock lock(mutex_);
    return !changed_.wait_for(lock, delay, [&] { return aborted_; });
  }

  MintResult mint_key() override {
    if (aborted()) return std::unexpected(std::string("aborted"));
    return mint_stream_key_now(auth());
  }

  // Opens a new session whose callback may deliver events before open() has even returned. An
  // earlier session must be released first: replacing `client_` here would destroy it under the
  // mutex its callback needs.
  std::expected<void, std::string> connect() override {
    if (aborted()) return std::unexpected(std::string("aborted"));
    auto client = WsClient::open(cloud_auth::realtime_stream_url(), cloud_auth::realtime_stream_ca_file(), [this](StreamEvent e) {
      {
        std::lock_guard lock(mutex_);
        service_.push_back(std::move(e));
      }
      changed_.notify_all();
    });
    if (!client) return std::unexpected(client.error());
    std::lock_guard lock(mutex_);
    client_ = std::shared_ptr<WsClient>(std::move(*client));
    // An abort raised during open() found no client to close. Since both sides use the mutex,
    // either on_abort sees the client or this line sees the flag. The call still succeeds, and the
    // next wait reports the abort.
    if (aborted_) client_->close();
    return {};
  }

  bool send_text(std::string_view text) override { return send(true, text); }
  bool send_binary(std::string_view bytes) override { return send(false, bytes); }
  bool send_audio(std::span<const float> samples) override {
    auto client = current_client();
    return client && client->send_pcm(samples);
  }

  // The client is taken out under the lock but destroyed outside it, because its thread may be
  // waiting for the same mutex in the callback. Events are cleared afterwards, so what arrived
  // during the close does not reach the next session. Without a client this only clears them, so
  // it may be called twice.
  void release() override {
    std::shared_ptr<WsClient> client;
    {
      std::lock_guard lock(mutex_);
      client = std::move(client_);
    }
    client.reset();  // closes the socket and joins its thread
    std::lock_guard lock(mutex_);
    service_.clear();
  }

  bool signed_in() override { return auth().sessions().current().has_value(); }

  void report_usage(StreamUsage usage) override {
    if (env_.blocking) {
      (void)record_stream_usage(*env_.blocking, usage, auth());
      return;
    }
    // No pool was given: a thread of its own, so the report still never holds up the task.
    std::thread([usage, &auth = auth()] {
      struct Inline final : runtime::TaskExecutor {
        // Runs the task before returning, so the work is done on this thread while `here` still
        // exists.
        void execute(std::function<void()> task) override { task(); }
      } here;
      record_stream_usage(here, usage, auth).wait();
    }).detach();
  }

 private:
  cloud_auth::CloudAuth& auth() { return env_.auth ? *env_.auth : cloud_auth::CloudAuth::global(); }

  bool aborted() {
    std::lock_guard lock(mutex_);
    return aborted_;
  }

  // Hands out a shared owner, so the client stays alive during a send made without holding the
  // mutex.
  std::shared_ptr<WsClient> current_client() {
    std::lock_guard lock(mutex_);
    return client_;
  }

  bool send(bool text, std::string_view data) {
    auto client = current_client();
    return client && client->send(text, data);
  }

  // The flag is set before the close, so a waiter woken by either finds the abort first. The
  // client is only copied, which leaves its removal to release().
  void on_abort() {
    std::shared_ptr<WsClient> client;
    {
      std::lock_guard lock(mutex_);
      aborted_ = true;
      client = client_;
    }
    if (client) client->close();
    changed_.notify_all();
  }

  // Call with `mutex_` held. Utterances left in a closed queue come out first: with two left, the
  // calls give Utterance, Utterance, QueueClosed, and QueueClosed again each time after that.
  std::optional<StreamEvent> take_queue_locked() {
    if (aborted_) return StreamEvent{.kind = StreamEventKind::Aborted};
    if (!queue_.empty()) {
      StreamEvent e{.kind = StreamEventKind::Utterance, .utterance = std::move(queue_.front())};
      queue_.pop_front();
      return e;
    }
    if (queue_closed_) return StreamEvent{.kind = StreamEventKind::QueueClosed};
    return std::nullopt;
  }

  // Body of the reader thread. It ends when the queue closes or `stopping_` is set, and in the
  // second case utterances not yet received are dropped with the receiver.
  void read_queue(core::Receiver<StreamUtterance>& rx) {
    for (;;) {
      {
        std::lock_guard lock(mutex_);
        if (stopping_) return;
      }
      auto r = rx.recv_for(kQueuePoll);
      if (r.status == core::RecvStatus::Timeout) continue;
      {
        std::lock_guard lock(mutex_);
        if (r.status == core::RecvStatus::Value) queue_.push_back(std::move(*r.value));
        else queue_closed_ = true;
      }
      changed_.notify_all();
      if (r.status == core::RecvStatus::Closed) return;
    }
  }

  const LiveStreamEnv& env_;
  std::shared_ptr<meeting::StreamAbort> abort_;
  meeting::StreamAbort::Listening listening_;
  // Guards both deques, the three flags and `client_`; `changed_` is signalled after a change to
  // them that a waiter may be watching for.
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<StreamUtterance> queue_;
  bool queue_closed_ = false;
  bool stopping_ = false;
  bool aborted_ = false;
  std::deque<StreamEvent> service_;
  std::shared_ptr<WsClient> client_;
  std::thread reader_;
};

}  // namespace

void run_meeting_stream(meeting::LiveStreamContext context, const LiveStreamEnv& env) {
  StreamParams params{.meeting_id = context.meeting_id,
                      .label = context.label,
                      .db_path = context.db_path,
                      .backlog = context.never_reached,
                      .emitter = env.emitter,
                      .settings = env.settings};
  // Declared before the stream that refers to it, so the stream is destroyed first and the threads
  // are joined last, before the function returns.
  LiveStreamIo io(context, env);
  MeetingStream stream(std::move(params), io);
  stream.run();
}

}  // namespace orvalo::managers::meeting_stream
