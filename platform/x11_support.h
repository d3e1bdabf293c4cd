// Small pieces shared by the code that talks Xlib on a connection of its own: the record of
// protocol errors per connection (a grab that another client holds answers BadAccess) and the
// modifier masks that Alt, Super and NumLock have on the server's modifier map.
//
//   watch_x_errors(display);
//   XGrabKey(display, ...);
//   if (auto code = x_request_error(display)) ...;   // waits for the server; 0 when all went well
//   unwatch_x_errors(display);                       // before XCloseDisplay
//
// Xlib reports protocol errors through one process-wide handler; ours is installed once, records
// the errors of the connections being watched and hands every other error to the handler that was
// there before. Safe from any thread (each connection is used by one thread at a time).
#pragma once

// Xlib's own header is left to the .cpp files: its macros clash with other headers.
struct _XDisplay;

namespace orvalo::platform {

void watch_x_errors(_XDisplay* display);
void unwatch_x_errors(_XDisplay* display);
// XSync, then the code of the last error on `display` since the previous call (0: none).
int x_request_error(_XDisplay* display);

struct XModifierMasks {
  unsigned alt = 1u << 3;      // Mod1Mask
  unsigned super = 1u << 6;    // Mod4Mask
  unsigned num_lock = 1u << 4; // Mod2Mask
};
// Which ModN masks carry Alt, Super and NumLock on this server (the usual ones when not mapped).
XModifierMasks x_modifier_masks(_XDisplay* display);

}  // namespace orvalo::platform
