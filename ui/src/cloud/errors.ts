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

// What a core error text says about the cloud, as a sentence key: the core's refusals of a cloud
// request ("… requires sign-in (no auth session)", "… sign-in token expired …", "network error: …",
// "not sent: …") stand inside its own longer messages. Null when the text is about something else.
export function cloudProblemKey(text: string, cloudNamed: boolean): string | null {
  if (/\(no auth session\)|requires? sign-in/i.test(text)) return cloudNamed ? "cloud.fail.signedOut" : "cloud.noCloud";
  if (/sign-in token expired/i.test(text)) return "cloud.fail.expired";
  if (/network error:|(^|: )not sent:/i.test(text)) return "cloud.fail.offline";
  return null;
}
