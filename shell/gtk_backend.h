// The GTK 3 + WebKitGTK backend: every window is a GtkWindow holding one WebKitWebView whose page
// is served from the embedded assets through the private scheme of context.h. A small script
// injected at document start gives the page `window.__ORVALO__.invoke(command, args)` (a promise,
// answered through a WebKit script-message handler) and `listen(event, handler)`; events from the
// core arrive as DOM CustomEvents named after the event, with the payload as `detail`.
//
// Calls from a page that was not served by the private scheme are refused, and the views never
// navigate away from it (other links are dropped and logged).
//
// Build it on the thread that will run the main loop; gtk_init happens there. Fails when no
// display can be opened.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "shell/automation.h"
#include "shell/backend.h"
#include "shell/context.h"

namespace orvalo::shell {

// `asset_scope`: the files the "asset:" scheme serves (shell/asset_protocol.h); unset, the scheme
// is not registered. `automation`: the views may be driven by a WebDriver session (shell/automation.h);
// unset, automation is not allowed.
std::expected<std::unique_ptr<Backend>, std::string> make_gtk_backend(
    const Context& context, BackendHost& host, std::optional<CallScope> asset_scope = std::nullopt,
    std::optional<AutomationOptions> automation = std::nullopt);

}  // namespace orvalo::shell
