// The end-to-end sync keys on the page's side: two random 32-byte keys, and the recovery code
// that carries both, written for a person to keep (groups of four letters and digits, with a
// check character group so a mistyped code is caught before it is stored).
import type { E2eKeys } from "../../bindings";

const B64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
// Crockford's base32: no I, L, O or U, so a code read aloud or copied by hand stays unambiguous.
const B32 = "0123456789ABCDEFGHJKMNPQRSTVWXYZ";
const KEY_BYTES = 32;

export function toBase64(bytes: Uint8Array): string {
  let out = "";
  for (let i = 0; i < bytes.length; i += 3) {
    const n = (bytes[i] << 16) | ((bytes[i + 1] ?? 0) << 8) | (bytes[i + 2] ?? 0);
    out += B64[(n >> 18) & 63] + B64[(n >> 12) & 63];
    out += i + 1 < bytes.length ? B64[(n >> 6) & 63] : "=";
    out += i + 2 < bytes.length ? B64[n & 63] : "=";
  }
  return out;
}

export function fromBase64(text: string): Uint8Array | null {
  if (text.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(text)) return null;
  const pad = text.endsWith("==") ? 2 : text.endsWith("=") ? 1 : 0;
  const out: number[] = [];
  for (let i = 0; i < text.length; i += 4) {
    const q = text.slice(i, i + 4).replace(/=/g, "A");
    const n = [...q].reduce((acc, c) => (acc << 6) | B64.indexOf(c), 0);
    out.push((n >> 16) & 255, (n >> 8) & 255, n & 255);
  }
  return new Uint8Array(out.slice(0, out.length - pad));
}

function randomBytes(n: number): Uint8Array {
  const bytes = new Uint8Array(n);
  crypto.getRandomValues(bytes);
  return bytes;
}

export function newKeys(): E2eKeys {
  return { account_key: toBase64(randomBytes(KEY_BYTES)), recovery_key: toBase64(randomBytes(KEY_BYTES)) };
}

function check(bytes: Uint8Array): number {
  // A position-weighted sum: a swapped pair of groups changes it too.
  let sum = 0;
  bytes.forEach((b, i) => (sum = (sum + b * (i + 1)) % 1024));
  return sum;
}

function toBase32(bytes: Uint8Array): string {
  let bits = 0;
  let value = 0;
  let out = "";
  for (const b of bytes) {
    value = (value << 8) | b;
    bits += 8;
    while (bits >= 5) {
      out += B32[(value >> (bits - 5)) & 31];
      bits -= 5;
    }
    value &= (1 << bits) - 1;
  }
  if (bits > 0) out += B32[(value << (5 - bits)) & 31];
  return out;
}

function fromBase32(text: string, length: number): Uint8Array | null {
  let bits = 0;
  let value = 0;
  const out: number[] = [];
  for (const c of text) {
    const v = B32.indexOf(c);
    if (v < 0) return null;
    value = (value << 5) | v;
    bits += 5;
    if (bits >= 8) {
      out.push((value >> (bits - 8)) & 255);
      bits -= 8;
    }
    value &= (1 << bits) - 1;
  }
  return out.length === length ? new Uint8Array(out) : null;
}

// The code for both keys: 64 bytes in base32 (103 characters), two check characters, in groups.
export function recoveryCode(keys: E2eKeys): string {
  const a = fromBase64(keys.account_key);
  const r = fromBase64(keys.recovery_key);
  if (!a || !r || a.length !== KEY_BYTES || r.length !== KEY_BYTES) throw new Error("keys are not 32 bytes");
  const both = new Uint8Array(KEY_BYTES * 2);
  both.set(a, 0);
  both.set(r, KEY_BYTES);
  const c = check(both);
  const text = toBase32(both) + B32[c >> 5] + B32[c & 31];
  return text.match(/.{1,4}/g)!.join("-");
}

// The keys a typed or pasted code stands for, or null when it is not a whole, correct code.
// Case, spaces and dashes do not matter; O, I and L read as 0, 1 and 1.
export function keysFromCode(code: string): E2eKeys | null {
  const text = code.toUpperCase().replace(/[\s-]/g, "").replace(/O/g, "0").replace(/[IL]/g, "1");
  if (text.length !== 105) return null;
  const both = fromBase32(text.slice(0, 103), KEY_BYTES * 2);
  if (!both) return null;
  const c = check(both);
  if (text.slice(103) !== B32[c >> 5] + B32[c & 31]) return null;
  return { account_key: toBase64(both.slice(0, KEY_BYTES)), recovery_key: toBase64(both.slice(KEY_BYTES)) };
}

// What the recovery code file holds.
export function recoveryFileText(code: string, nowMs: number): string {
  return [
    "Orvalo recovery code",
    "",
    code,
    "",
    "This code restores the keys of your encrypted Orvalo history on another computer.",
    "Keep it somewhere safe, away from this computer. Anyone who has it can read your synced history.",
    `Made ${new Date(nowMs).toISOString().slice(0, 10)}.`,
    "",
  ].join("\n");
}
