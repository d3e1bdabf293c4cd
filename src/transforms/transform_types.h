// The transforms' shared vocabulary: which transform runs (`TransformKind`, with the wire names
// used in events and in the cloud request) and why one produced no text (`TransformError`, with
// its reason code and overlay message key).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "settings/records.h"

namespace orvalo::transforms {

struct TransformKind {
  enum class Tag { Polish, PromptEngineer, Custom };
  Tag tag = Tag::Polish;
  settings::CustomTransform custom;  // Custom only

  static TransformKind polish() { return {Tag::Polish, {}}; }
  static TransformKind prompt_engineer() { return {Tag::PromptEngineer, {}}; }
  static TransformKind of_custom(settings::CustomTransform t) { return {Tag::Custom, std::move(t)}; }

  // "polish", "prompt_engineer", "custom".
  std::string_view wire_name() const;
  // The custom transform's name; nullopt for the built-in two.
  std::optional<std::string> display_name() const;
};

struct TransformError {
  enum class Kind { NoSelection, TooLong, SignInRequired, OnDevicePackMissing, Offline, Failed };
  Kind kind = Kind::Failed;
  std::string message;  // Failed only

  static TransformError of(Kind kind) { return {kind, {}}; }
  static TransformError failed(std::string message) { return {Kind::Failed, std::move(message)}; }

  // "no_selection", "too_long", "sign_in", "needs_pack", "offline", "failed".
  std::string_view reason() const;
  // "overlay.transform.noSelection", ..., "offline.connect", "overlay.transform.failed".
  std::string_view overlay_key() const;
  // The variant's name ("NoSelection").
  std::string_view name() const;
  bool operator==(const TransformError&) const = default;
};

}  // namespace orvalo::transforms
