import { describe, expect, it } from "vitest";
import { fromBase64, keysFromCode, newKeys, recoveryCode, recoveryFileText, toBase64 } from "./keys";

describe("the sync keys", () => {
  it("are two different 32-byte keys in standard base64", () => {
    const k = newKeys();
    for (const key of [k.account_key, k.recovery_key]) {
      expect(key).toMatch(/^[A-Za-z0-9+/]{43}=$/);
      expect(fromBase64(key)).toHaveLength(32);
    }
    expect(k.account_key).not.toBe(k.recovery_key);
  });

  it("base64 matches the platform's", () => {
    for (const n of [0, 1, 2, 3, 31, 32, 33]) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 37 + 11) & 255);
      const text = toBase64(bytes);
      expect(text).toBe(Buffer.from(bytes).toString("base64"));
      expect(Array.from(fromBase64(text)!)).toEqual(Array.from(bytes));
    }
    expect(fromBase64("abc")).toBeNull();
  });

  it("the recovery code gives back both keys, however it is typed", () => {
    const k = newKeys();
    const code = recoveryCode(k);
    expect(code).toMatch(/^([0-9A-Z]{4}-){26}[0-9A-Z]$/);
    expect(keysFromCode(code)).toEqual(k);
    expect(keysFromCode(`  ${code.toLowerCase().replace(/-/g, " ")}\n`)).toEqual(k);
  });

  it("a mistyped, swapped or cut code is refused", () => {
    const code = recoveryCode(newKeys());
    const chars = code.replace(/-/g, "");
    const changed = chars.slice(0, 10) + (chars[10] === "A" ? "B" : "A") + chars.slice(11);
    const swapped = chars.slice(4, 8) + chars.slice(0, 4) + chars.slice(8);
    expect(keysFromCode(changed)).toBeNull();
    if (swapped !== chars) expect(keysFromCode(swapped)).toBeNull();
    expect(keysFromCode(chars.slice(0, -1))).toBeNull();
    expect(keysFromCode("")).toBeNull();
  });

  it("the recovery file holds the code", () => {
    const code = recoveryCode(newKeys());
    expect(recoveryFileText(code, Date.UTC(2026, 0, 2))).toContain(`\n${code}\n`);
  });
});
