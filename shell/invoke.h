// The command boundary as the shell sees it: a page calls invoke(name, args) and gets a promise;
// the shell hands the call to one InvokeHandler (the command dispatcher) and settles the promise
// with the answer the handler replies.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace orvalo::shell {

// A command's answer: on success `json` is the result as JSON text ("null" for no result); on
// failure `json` is the error as JSON text (usually a JSON string with the display text or code).
struct InvokeResult {
  bool ok = false;
  std::string json;
};

// Settles one call; call it exactly once, from any thread.
using Responder = std::function<void(InvokeResult)>;

// Receives every call, on the main thread: the calling window's label, the command name and the
// arguments object as JSON text.
using InvokeHandler = std::function<void(std::string_view window_label, std::string_view command,
                                         std::string_view args_json, Responder reply)>;

// The error text of an argument that failed to decode, as every command and plugin answers it:
// "invalid args `{key}` for command `{command}`: {message}".
inline std::string invalid_args_error(std::string_view command, std::string_view key, std::string_view message) {
  std::string text = "invalid args `";
  text.append(key).append("` for command `").append(command).append("`: ").append(message);
  return text;
}

}  // namespace orvalo::shell
