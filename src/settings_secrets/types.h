// The records and enums of this module that cross the command boundary, each with its
// reflection block (JSON form and type description).
// Plain data; safe to copy between threads.
#pragma once

#include <cstdint>
#include <string>

#include "core/json/codec.h"

namespace orvalo::settings_secrets {

enum class SecretStorage { Protected, Unprotected, Locked, Lost };
ORVALO_ENUM(SecretStorage, " How the active account's credentials are stored, for Settings.",
           ORVALO_VARIANT(Protected, "protected", " In the credential store, or there are none."),
           ORVALO_VARIANT(Unprotected, "unprotected",
                          " Kept in memory for this run only, never written, because the credential store refused them."),
           ORVALO_VARIANT(Locked, "locked", " Sealed, and the credential store won't open them this run."),
           ORVALO_VARIANT(Lost, "lost", " Sealed with a key the credential store no longer has."));

}  // namespace orvalo::settings_secrets
