// A scripted CallEvidenceSource for tests: it answers the values set on it, records what it was
// asked (window titles per pid, scripts, trees) and counts the elements read from its trees.
// Safe from several threads.
#pragma once

#include <atomic>
#include <map>
#include <mutex>

#include "platform/call_evidence.h"

namespace orvalo::platform {

// A node of a fake accessibility tree; children are shared so a large tree is cheap to build.
struct FakeTextNode {
  std::optional<std::string> role;
  std::array<std::optional<std::string>, 4> texts;
  std::vector<std::shared_ptr<FakeTextNode>> children;
};

class FakeCallEvidence final : public CallEvidenceSource {
 public:
  std::optional<std::vector<RunningProcess>> processes() override;
  std::optional<std::string> inhibitor_listing() override;
  std::optional<AudioClients> audio_clients() override;
  std::vector<std::string> window_titles(std::int32_t pid) override;
  std::string browser_script(const std::string& script) override;
  std::unique_ptr<AccessibleTextNode> accessible_application(std::int32_t pid,
                                                             std::chrono::milliseconds timeout) override;

  void set_processes(std::optional<std::vector<RunningProcess>> list);
  void set_inhibitors(std::optional<std::string> text);
  void set_audio(std::optional<AudioClients> clients);
  void set_titles(std::int32_t pid, std::vector<std::string> titles);
  // The output of a script that contains `needle` (first match wins; others answer "").
  void set_script(std::string needle, std::string output);
  void set_tree(std::int32_t pid, std::shared_ptr<FakeTextNode> root);

  std::vector<std::int32_t> titles_asked() const;
  std::vector<std::string> scripts_asked() const;
  std::size_t trees_asked() const;
  // role(), texts() and children() calls on nodes handed out so far.
  std::size_t node_reads() const { return node_reads_->load(); }
  std::chrono::milliseconds last_timeout() const;

 private:
  mutable std::mutex mutex_;
  std::optional<std::vector<RunningProcess>> processes_ = std::vector<RunningProcess>{};
  std::optional<std::string> inhibitors_ = std::string();
  std::optional<AudioClients> audio_ = AudioClients{};
  std::map<std::int32_t, std::vector<std::string>> titles_;
  std::vector<std::pair<std::string, std::string>> scripts_;
  std::map<std::int32_t, std::shared_ptr<FakeTextNode>> trees_;
  std::vector<std::int32_t> titles_asked_;
  std::vector<std::string> scripts_asked_;
  std::size_t trees_asked_ = 0;
  std::chrono::milliseconds last_timeout_{0};
  std::shared_ptr<std::atomic<std::size_t>> node_reads_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace orvalo::platform
