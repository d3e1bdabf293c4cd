import { describe, expect, it } from "vitest";
import { profileOf, readCallback, storageKeyFor, withState } from "./callback";

describe("readCallback", () => {
  const cases: [string, string, string | null, ReturnType<typeof readCallback>][] = [
    ["loopback with code", "http://127.0.0.1:21517/auth/callback?state=s1&code=abc", "s1", { kind: "code", code: "abc" }],
    ["link with code", "orvalo://auth/callback?code=x%2By&state=s1", "s1", { kind: "code", code: "x+y" }],
    ["code in the fragment", "orvalo://auth/callback?state=s1#code=frag", "s1", { kind: "code", code: "frag" }],
    ["no code", "orvalo://auth/callback?state=s1", "s1", { kind: "error", key: "cloud.signIn.noCode", detail: "" }],
    ["empty code", "orvalo://auth/callback?state=s1&code=", "s1", { kind: "error", key: "cloud.signIn.noCode", detail: "" }],
    ["wrong state", "orvalo://auth/callback?state=other&code=abc", "s1", { kind: "error", key: "cloud.signIn.wrongState", detail: "" }],
    ["missing state", "orvalo://auth/callback?code=abc", "s1", { kind: "error", key: "cloud.signIn.wrongState", detail: "" }],
    ["nothing asked", "orvalo://auth/callback?state=s1&code=abc", null, { kind: "error", key: "cloud.signIn.notAsked", detail: "" }],
    [
      "refused with a description",
      "orvalo://auth/callback?error=access_denied&error_description=User+cancelled",
      "s1",
      { kind: "error", key: "cloud.signIn.refused", detail: "User cancelled" },
    ],
    ["refused without one", "orvalo://auth/callback#error=server_error", null, { kind: "error", key: "cloud.signIn.refused", detail: "server_error" }],
    ["not an address", "::", "s1", { kind: "error", key: "cloud.signIn.noCode", detail: "" }],
  ];
  for (const [name, url, state, want] of cases) it(name, () => expect(readCallback(url, state)).toEqual(want));
});

describe("the sign-in's addresses and keys", () => {
  it("adds the state to the return address, keeping its query", () => {
    expect(withState("http://127.0.0.1:4000/auth/callback", "a b")).toBe("http://127.0.0.1:4000/auth/callback?state=a+b");
    expect(withState("https://example.org/auth/callback?x=1", "s")).toBe("https://example.org/auth/callback?x=1&state=s");
  });
  it("names the session key after the server's first host label", () => {
    expect(storageKeyFor("https://abcd.example.co/auth/v1")).toBe("sb-abcd-auth-token");
    expect(storageKeyFor("http://127.0.0.1:5555")).toBe("sb-127-auth-token");
  });
  it("reads the profile the way the account start-up does", () => {
    expect(profileOf({ id: "u1", email: "a@b.c", user_metadata: { full_name: "Ada", name: "A" } })).toEqual({
      userId: "u1",
      email: "a@b.c",
      displayName: "Ada",
      avatarUrl: null,
    });
    // full_name present but not a text: no name, as the start-up reads it.
    expect(profileOf({ id: "u1", user_metadata: { full_name: 3, name: "A" } }).displayName).toBe(null);
    expect(profileOf({ id: "u1", user_metadata: { name: "Bea", avatar_url: "https://x/y.png" } })).toMatchObject({ displayName: "Bea", avatarUrl: "https://x/y.png", email: null });
  });
});
