#include "platform/call_evidence.h"

#include <algorithm>

#include "platform/atspi_elements.h"
#include "platform/audio_clients_pulse.h"
#include "platform/process_list.h"
#include "platform/x11_windows.h"

namespace orvalo::platform {
namespace {

class LinuxCallEvidence final : public CallEvidenceSource {
 public:
  explicit LinuxCallEvidence(HelperRunner run) : run_(std::move(run)) {}

  std::optional<std::vector<RunningProcess>> processes() override {
    auto ids = process_ids();
    if (ids.empty()) return std::nullopt;
    std::sort(ids.begin(), ids.end());
    std::vector<RunningProcess> list;
    list.reserve(ids.size());
    for (const auto pid : ids) {
      auto name = process_name(pid);
      if (!name) continue;
      const auto status = process_status(pid);
      list.push_back({pid, status ? status->ppid : 0, std::move(*name)});
    }
    return list;
  }

  std::optional<std::string> inhibitor_listing() override {
    if (!run_) return std::nullopt;
    return run_({"systemd-inhibit", "--list", "--no-legend"}, kEvidenceLimit);
  }

  std::optional<AudioClients> audio_clients() override { return pulse_audio_clients(kEvidenceLimit); }

  std::vector<std::string> window_titles(std::int32_t pid) override {
    std::vector<std::string> titles;
    for (auto& window : x11::windows_of_pid(pid))
      if (window.title) titles.push_back(std::move(*window.title));
    return titles;
  }

  std::string browser_script(const std::string&) override { return {}; }

  std::unique_ptr<AccessibleTextNode> accessible_application(std::int32_t pid,
                                                             std::chrono::milliseconds timeout) override {
    return atspi::application_text_tree(pid, timeout);
  }

 private:
  HelperRunner run_;
};

}  // namespace

std::shared_ptr<CallEvidenceSource> make_call_evidence_source(HelperRunner run) {
  return std::make_shared<LinuxCallEvidence>(std::move(run));
}

}  // namespace orvalo::platform
