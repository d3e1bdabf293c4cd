// The record of this module that crosses the command boundary, with its reflection block (JSON
// form and type description). Plain data; safe to copy between threads.
#pragma once

#include <optional>
#include <string>

#include "core/json/codec.h"

namespace orvalo::audit_log {

namespace json = ::orvalo::core::json;

struct AuditEntry {
  std::string ts;
  std::string tool;
  std::string decision;
  std::optional<std::string> reason;
  std::string args;

  bool operator==(const AuditEntry&) const = default;
};
ORVALO_RECORD(AuditEntry, " One decision about an assistant tool call, as the audit log keeps it.",
              ORVALO_FIELD(ts, " When it was decided: RFC 3339 in UTC."),
              ORVALO_FIELD(tool, " The tool's name as the model gave it."),
              ORVALO_FIELD(decision, " \"allowed\", \"denied\", \"user_confirmed\" or \"user_rejected\"."),
              ORVALO_FIELD(reason, " Why it was refused or granted, when a rule said."),
              ORVALO_FIELD(args, " The call's arguments as compact JSON (long texts cut, secrets hidden)."));

}  // namespace orvalo::audit_log
