// A request to the cloud that did not give what was asked, by what a person can do about it:
// no cloud named, nobody signed in, no connection, a sign-in the cloud no longer takes, a refusal
// (with the cloud's own short reason), or an answer that could not be read.
export type CloudFailureKind = "no-cloud" | "signed-out" | "offline" | "expired" | "refused" | "unreadable";

export class CloudError extends Error {
  constructor(
    readonly kind: CloudFailureKind,
    readonly detail = "",
  ) {
    super(detail ? `${kind}: ${detail}` : kind);
  }
}
