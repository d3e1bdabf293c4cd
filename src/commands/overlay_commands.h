// The overlay's window-state commands: meeting_notch_set_long_timer {long} (stores the flag and,
// when it changed, re-lays out a visible notch on the main thread), meeting_notch_current_frame
// (the last published notch frame or null), set_onboarding_active {active}, set_window_chrome_color
// {red, green, blue} (accepted; this desktop draws no chrome of ours) and get_oauth_redirect_url
// (the configured web address followed by "/auth/callback").
#pragma once

namespace orvalo::commands {

class CommandBodies;
void register_overlay_commands(CommandBodies& bodies);

}  // namespace orvalo::commands
