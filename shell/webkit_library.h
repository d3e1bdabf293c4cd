// WebKitGTK, loaded when the first window backend with web views is made rather than linked in:
// a headless run (and every process before its first window) then maps neither WebKitGTK nor
// what it pulls in (JavaScriptCore, libsoup, GStreamer, the speech voices, ...).
//
//   auto wk = shell::webkit_library();           // loads once; later calls return the same table
//   if (!wk) return std::unexpected(wk.error()); // "WebKitGTK could not be loaded: ..."
//   WebKitWebContext* context = (*wk)->webkit_web_context_new();
//
// The table holds one pointer per function the shell calls, typed from WebKitGTK's own
// declarations. Safe from any thread.
#pragma once

#include <webkit2/webkit2.h>

#include <expected>
#include <string>

// Every WebKitGTK, JavaScriptCore and libsoup function the shell calls, the type functions behind
// the cast macros included.
#define ORVALO_WEBKIT_FUNCTIONS(X)                                    \
  X(webkit_web_view_get_type)                                         \
  X(webkit_application_info_new)                                      \
  X(webkit_application_info_set_name)                                 \
  X(webkit_application_info_set_version)                              \
  X(webkit_application_info_unref)                                    \
  X(webkit_automation_session_set_application_info)                   \
  X(webkit_navigation_policy_decision_get_type)                       \
  X(jsc_context_get_type)                                             \
  X(jsc_value_get_context)                                            \
  X(jsc_value_is_object)                                              \
  X(jsc_value_is_string)                                              \
  X(jsc_value_new_from_json)                                          \
  X(jsc_value_new_string)                                             \
  X(jsc_value_object_get_property)                                    \
  X(jsc_value_to_json)                                                \
  X(jsc_value_to_string)                                              \
  X(soup_message_headers_append)                                      \
  X(soup_message_headers_get_one)                                     \
  X(soup_message_headers_new)                                         \
  X(webkit_navigation_action_get_request)                             \
  X(webkit_navigation_policy_decision_get_navigation_action)          \
  X(webkit_policy_decision_ignore)                                    \
  X(webkit_script_message_reply_ref)                                  \
  X(webkit_script_message_reply_return_error_message)                 \
  X(webkit_script_message_reply_return_value)                         \
  X(webkit_script_message_reply_unref)                                \
  X(webkit_security_manager_register_uri_scheme_as_cors_enabled)      \
  X(webkit_security_manager_register_uri_scheme_as_secure)            \
  X(webkit_settings_set_enable_developer_extras)                      \
  X(webkit_settings_set_enable_write_console_messages_to_stdout)      \
  X(webkit_settings_set_hardware_acceleration_policy)                 \
  X(webkit_uri_request_get_uri)                                       \
  X(webkit_uri_scheme_request_finish_error)                           \
  X(webkit_uri_scheme_request_finish_with_response)                   \
  X(webkit_uri_scheme_request_get_http_headers)                       \
  X(webkit_uri_scheme_request_get_path)                               \
  X(webkit_uri_scheme_request_get_uri)                                \
  X(webkit_uri_scheme_response_new)                                   \
  X(webkit_uri_scheme_response_set_content_type)                      \
  X(webkit_uri_scheme_response_set_http_headers)                      \
  X(webkit_uri_scheme_response_set_status)                            \
  X(webkit_user_content_manager_add_script)                           \
  X(webkit_user_content_manager_new)                                  \
  X(webkit_user_content_manager_register_script_message_handler_with_reply) \
  X(webkit_user_script_new)                                           \
  X(webkit_user_script_unref)                                         \
  X(webkit_web_context_get_security_manager)                          \
  X(webkit_web_context_new)                                           \
  X(webkit_web_context_register_uri_scheme)                           \
  X(webkit_web_context_set_automation_allowed)                        \
  X(webkit_web_view_evaluate_javascript)                              \
  X(webkit_web_view_evaluate_javascript_finish)                       \
  X(webkit_web_view_get_settings)                                     \
  X(webkit_web_view_get_uri)                                          \
  X(webkit_web_view_load_uri)                                         \
  X(webkit_web_view_set_background_color)

namespace orvalo::shell {

inline constexpr const char* kWebKitLibraryFile = "libwebkit2gtk-4.1.so.0";

struct WebKitLibrary {
#define ORVALO_WEBKIT_POINTER(name) decltype(&::name) name = nullptr;
  ORVALO_WEBKIT_FUNCTIONS(ORVALO_WEBKIT_POINTER)
#undef ORVALO_WEBKIT_POINTER
};

// Opens `file` and resolves the whole table; fails with "WebKitGTK could not be loaded: " and the
// reason (the file missing or unloadable, or a function missing from it). Not cached.
std::expected<WebKitLibrary, std::string> open_webkit_library(const std::string& file);

// open_webkit_library(kWebKitLibraryFile) once for the process; the same answer afterwards.
std::expected<const WebKitLibrary*, std::string> webkit_library();

}  // namespace orvalo::shell
