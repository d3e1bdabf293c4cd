#include "platform/call_evidence_fake.h"

namespace orvalo::platform {
namespace {

class FakeNodeView final : public AccessibleTextNode {
 public:
  FakeNodeView(std::shared_ptr<FakeTextNode> node, std::shared_ptr<std::atomic<std::size_t>> reads)
      : node_(std::move(node)), reads_(std::move(reads)) {}
  std::optional<std::string> role() override {
    ++*reads_;
    return node_->role;
  }
  std::array<std::optional<std::string>, 4> texts() override {
    ++*reads_;
    return node_->texts;
  }
  std::vector<std::unique_ptr<AccessibleTextNode>> children() override {
    ++*reads_;
    std::vector<std::unique_ptr<AccessibleTextNode>> out;
    out.reserve(node_->children.size());
    for (const auto& child : node_->children) out.push_back(std::make_unique<FakeNodeView>(child, reads_));
    return out;
  }

 private:
  std::shared_ptr<FakeTextNode> node_;
  std::shared_ptr<std::atomic<std::size_t>> reads_;
};

}  // namespace

std::optional<std::vector<RunningProcess>> FakeCallEvidence::processes() {
  std::lock_guard lock(mutex_);
  return processes_;
}
std::optional<std::string> FakeCallEvidence::inhibitor_listing() {
  std::lock_guard lock(mutex_);
  return inhibitors_;
}
std::optional<AudioClients> FakeCallEvidence::audio_clients() {
  std::lock_guard lock(mutex_);
  return audio_;
}
std::vector<std::string> FakeCallEvidence::window_titles(std::int32_t pid) {
  std::lock_guard lock(mutex_);
  titles_asked_.push_back(pid);
  auto it = titles_.find(pid);
  return it == titles_.end() ? std::vector<std::string>{} : it->second;
}
std::string FakeCallEvidence::browser_script(const std::string& script) {
  std::lock_guard lock(mutex_);
  scripts_asked_.push_back(script);
  for (const auto& [needle, output] : scripts_)
    if (script.find(needle) != std::string::npos) return output;
  return {};
}
std::unique_ptr<AccessibleTextNode> FakeCallEvidence::accessible_application(std::int32_t pid,
                                                                             std::chrono::milliseconds timeout) {
  std::lock_guard lock(mutex_);
  ++trees_asked_;
  last_timeout_ = timeout;
  auto it = trees_.find(pid);
  if (it == trees_.end()) return nullptr;
  return std::make_unique<FakeNodeView>(it->second, node_reads_);
}

void FakeCallEvidence::set_processes(std::optional<std::vector<RunningProcess>> list) {
  std::lock_guard lock(mutex_);
  processes_ = std::move(list);
}
void FakeCallEvidence::set_inhibitors(std::optional<std::string> text) {
  std::lock_guard lock(mutex_);
  inhibitors_ = std::move(text);
}
void FakeCallEvidence::set_audio(std::optional<AudioClients> clients) {
  std::lock_guard lock(mutex_);
  audio_ = std::move(clients);
}
void FakeCallEvidence::set_titles(std::int32_t pid, std::vector<std::string> titles) {
  std::lock_guard lock(mutex_);
  titles_[pid] = std::move(titles);
}
void FakeCallEvidence::set_script(std::string needle, std::string output) {
  std::lock_guard lock(mutex_);
  scripts_.emplace_back(std::move(needle), std::move(output));
}
void FakeCallEvidence::set_tree(std::int32_t pid, std::shared_ptr<FakeTextNode> root) {
  std::lock_guard lock(mutex_);
  trees_[pid] = std::move(root);
}
std::vector<std::int32_t> FakeCallEvidence::titles_asked() const {
  std::lock_guard lock(mutex_);
  return titles_asked_;
}
std::vector<std::string> FakeCallEvidence::scripts_asked() const {
  std::lock_guard lock(mutex_);
  return scripts_asked_;
}
std::size_t FakeCallEvidence::trees_asked() const {
  std::lock_guard lock(mutex_);
  return trees_asked_;
}
std::chrono::milliseconds FakeCallEvidence::last_timeout() const {
  std::lock_guard lock(mutex_);
  return last_timeout_;
}

}  // namespace orvalo::platform
