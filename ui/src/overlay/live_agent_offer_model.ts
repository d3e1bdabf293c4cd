// The offer of a finished dictation to the coding-agent session in the window it goes to, as the
// core announces it ("live-agent-offer") and closes it ("live-agent-offer-close").

export interface LiveAgentOffer {
  id: number;
  text: string;
  target: string;
  displayName: string;
  seconds: number;
}

export function readOffer(value: unknown): LiveAgentOffer | null {
  if (typeof value !== "object" || value === null) return null;
  const v = value as Record<string, unknown>;
  if (typeof v.id !== "number" || !Number.isInteger(v.id) || v.id <= 0) return null;
  if (typeof v.text !== "string" || typeof v.displayName !== "string" || v.displayName === "") return null;
  const seconds = typeof v.seconds === "number" && v.seconds > 0 ? Math.round(v.seconds) : 0;
  return { id: v.id, text: v.text, target: typeof v.target === "string" ? v.target : "", displayName: v.displayName, seconds };
}

// The id a close names, or null.
export function closedOffer(value: unknown): number | null {
  if (typeof value !== "object" || value === null) return null;
  const id = (value as Record<string, unknown>).id;
  return typeof id === "number" ? id : null;
}
