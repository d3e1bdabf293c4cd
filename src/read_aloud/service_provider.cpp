#include "read_aloud/service_provider.h"

#include "logging/log.h"
#include "read_aloud/triggers.h"

namespace orvalo::read_aloud {
namespace {
constexpr std::string_view kTarget = "orvalo_app_lib::read_aloud";
}

bool ServiceAppHandle::set(shell::App& app) {
  shell::App* none = nullptr;
  return app_.compare_exchange_strong(none, &app);
}

ServiceAppHandle& service_app_handle() {
  static ServiceAppHandle handle;
  return handle;
}

bool store_service_app_handle(shell::App& app) { return service_app_handle().set(app); }

void read_aloud_with_orvalo(const ServiceAppHandle& handle, std::optional<std::string> text, const BeginReading& begin) {
  if (!text) return;
  shell::App* app = handle.get();
  if (!app) return;
  logging::info(kTarget, "read_aloud: service invoked with {} chars", text->size());
  begin(*app, std::move(*text), "service");
}

void read_aloud_with_orvalo(std::optional<std::string> text) {
  read_aloud_with_orvalo(service_app_handle(), std::move(text), [](shell::App& app, std::string t, std::string_view source) {
    begin_read_aloud(app, std::move(t), source);
  });
}

}  // namespace orvalo::read_aloud
