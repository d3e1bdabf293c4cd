// Every sentence the Zoom module answers, in one table. They are shown to the user unchanged as
// the commands' error strings, so none of them carries a token, a code, a lease or a path.
#pragma once

#include <string_view>

namespace orvalo::zoom::message {

// Sealing and keys.
inline constexpr std::string_view kStoreUnavailable =
    "Unlock your system credential store to use Zoom. Orvalo never saves Zoom data without encryption.";
inline constexpr std::string_view kKeyCreationFailed = "Couldn't create a Zoom encryption key";
// The advice here is to disconnect first, whereas kUpgradeNeeded and kReconnect ask only for a
// reconnect.
inline constexpr std::string_view kKeyInvalid = "The saved Zoom encryption key is invalid. Disconnect and reconnect Zoom.";
inline constexpr std::string_view kKeyMissing = "The Zoom encryption key is missing. Disconnect and reconnect Zoom.";
inline constexpr std::string_view kEncryptFailed = "Couldn't encrypt Zoom data";
inline constexpr std::string_view kUpgradeNeeded = "Reconnect Zoom to upgrade its local data protection.";
inline constexpr std::string_view kUndecodable = "Couldn't decrypt Zoom data";
inline constexpr std::string_view kNotAuthentic = "Couldn't decrypt Zoom data. Disconnect and reconnect Zoom.";
inline constexpr std::string_view kRosterUnreadable = "Couldn't read Zoom participants";

// The operation frame.
inline constexpr std::string_view kSignInFirst = "Sign in to Orvalo to verify your Zoom connection.";
// Answered when the timed wait runs out; the caller then holds no lock and must not go on.
inline constexpr std::string_view kLockBusy = "Another Zoom operation is still finishing. Please retry.";
// One sentence for several causes: the session is gone or belongs to another device id, the
// credentials path moved, or the generation advanced. The caller cannot tell them apart from the
// text.
inline constexpr std::string_view kChanged = "The Orvalo account or Zoom connection changed. Please retry.";
// A bare file name such as "zoom-credentials.json" leads here, since it has no parent folder.
inline constexpr std::string_view kInvalidAccountPath = "Invalid account path";

// The saved connection.
inline constexpr std::string_view kStoreFailed = "Couldn't store Zoom connection";
// Not limited to sign-in: replace_private_file passes it on when it cannot draw a temporary name,
// so storing credentials or removal watches can answer it too.
inline constexpr std::string_view kNoRandom = "Couldn't start secure Zoom sign-in";
inline constexpr std::string_view kNotConnected = "Connect your Zoom account in Settings → Account first.";
// The file decrypted, but its content did not parse as Credentials.
inline constexpr std::string_view kReconnect = "Reconnect your Zoom account.";
inline constexpr std::string_view kInvalidSession = "Zoom returned an invalid session. Please reconnect.";

// Removal references.
inline constexpr std::string_view kWatchesUnreadable = "Couldn't verify saved Zoom removal references.";
// retain_zoom_lease also answers this for a lease that is not well formed. A lease already on the
// list succeeds even when the list is full.
inline constexpr std::string_view kTooManyLeases =
    "Too many retained Zoom authorizations. Remove or replace imported Zoom speaker labels before connecting again.";
inline constexpr std::string_view kWatchesUnwritable = "Couldn't preserve Zoom removal references";
// Shared by two deletions, the removal watches and, in clear_zoom_connection_data, the credentials
// file.
inline constexpr std::string_view kCleanupFailed = "Couldn't finish Zoom cleanup. Please retry.";

// Removal.
inline constexpr std::string_view kMarkRemovalFailed = "Couldn't mark Zoom removal. Please retry.";
// The "retry" sentences belong to finish_pending_zoom_removal; clear_zoom_connection_data uses
// kRemoveParticipants instead.
inline constexpr std::string_view kRemoveParticipantsRetry = "Couldn't remove Zoom participants. Please retry.";
inline constexpr std::string_view kRemoveNamesRetry = "Couldn't remove Zoom speaker names. Please retry.";
// Covers two distant points of the removal: a failed VACUUM after the rows were cleared, and a
// failed deletion of the pending marker at the very end.
inline constexpr std::string_view kRemovalUnfinished = "Couldn't finish removing Zoom data. Please retry.";
// By this point the database rows are already cleared and committed.
inline constexpr std::string_view kRemoveConnectionRetry = "Couldn't remove Zoom connection. Please retry.";

// Checkpoints.
inline constexpr std::string_view kCheckpointBusy =
    "Couldn't finish Zoom storage upgrade while another database reader is active. Please retry.";
// Also answered when the VACUUM of upgrade_zoom_storage fails.
inline constexpr std::string_view kCheckpointFailed = "Couldn't finish Zoom storage upgrade. Please retry.";

// Storage upgrade.
inline constexpr std::string_view kInspectConnection = "Couldn't inspect Zoom connection";
// The file is neither sealed nor parseable; it is left as it was.
inline constexpr std::string_view kUpgradeConnection = "Couldn't upgrade Zoom connection. Use Disconnect to reconnect.";
// Decided before the upgrade writes anything, which is what makes the promise about preserved data
// hold.
inline constexpr std::string_view kUpgradeKeyMissing =
    "The Zoom encryption key is missing. Existing encrypted data is preserved; restore the system credential-store key "
    "or use Disconnect before reconnecting.";
inline constexpr std::string_view kInspectParticipants = "Couldn't inspect Zoom participants";
// Covers opening the database, a roster that is not a JSON array of strings, and a failed update
// or commit; kInspectParticipants is for failed queries.
inline constexpr std::string_view kUpgradeParticipants = "Couldn't upgrade Zoom participants";
inline constexpr std::string_view kUpgradeStorage = "Couldn't upgrade Zoom storage";
inline constexpr std::string_view kMarkUpgrade = "Couldn't mark Zoom storage upgrade";
// Only the marker could not be deleted; the data is already converted, and the next run goes
// through the finishing steps again.
inline constexpr std::string_view kUpgradeUnfinished = "Couldn't finish Zoom storage upgrade";

// Imported names and the clean-up.
inline constexpr std::string_view kInspectNames = "Couldn't inspect imported Zoom names";
inline constexpr std::string_view kRemoveParticipants = "Couldn't remove Zoom participants";
inline constexpr std::string_view kLabelsKeyMissing =
    "The Zoom label encryption key is missing. Existing names and connection are preserved; restore the key or "
    "remove/replace those imported labels before disconnecting.";
// Answered when there is no credentials file and the list of retained leases is empty.
inline constexpr std::string_view kNoRemovalReference =
    "Imported Zoom names have no saved removal reference. Your data is preserved; remove or replace those labels "
    "before reconnecting.";
// The credentials opened but hold no lease, so there is nothing to retain for the names.
inline constexpr std::string_view kLegacyWithNames =
    "This legacy connection has imported Zoom labels without a verified installation. Remove or replace those labels "
    "before reconnecting or disconnecting; your data is preserved.";

}  // namespace orvalo::zoom::message
