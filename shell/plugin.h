// Plugins of the desktop shell: services a page (and the core) reach by name. A page calls a
// plugin command as invoke("plugin:<plugin>|<command>", args); the shell hands the call to the
// plugin registered under that name. A plugin is either real (it does the work on this system)
// or a stand-in (it answers the way its callers expect without the service behind it); stand-in()
// says which, and the application logs the list at start.
//
// Threading: setup() runs once on the main thread while the application is built; handle() runs
// on the main thread and answers through `reply`, exactly once, from any thread.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "shell/access.h"
#include "shell/invoke.h"

namespace orvalo::shell {

class App;

struct PluginCall {
  std::string window_label;
  std::string command;    // the part after "|"
  std::string args_json;  // the arguments object as JSON text
  // What the grant lets the call act on (paths, URLs); nullopt when the context checks no calls.
  std::optional<CallScope> scope;
};

class Plugin {
 public:
  virtual ~Plugin() = default;
  virtual std::string_view name() const = 0;
  virtual bool stand_in() const = 0;
  // Runs while the application is built; an error stops the build.
  virtual std::expected<void, std::string> setup(App& app) { return {}; }
  // Takes a call of this plugin; false when the command is not one of its own (the shell then
  // answers "Command {} not found").
  virtual bool handle(App& app, const PluginCall& call, const Responder& reply) { return false; }
};

}  // namespace orvalo::shell
