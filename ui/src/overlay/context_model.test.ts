import { describe, expect, it } from "vitest";
import { appContextText, readAppContext } from "./context_model";

describe("the application named on the pill", () => {
  it.each([
    ["a named application", { appName: "Firefox", bundleId: "firefox", systemIconDataUrl: null }, { appName: "Firefox", bundleId: "firefox", icon: null }],
    ["an identifier only", { appName: null, bundleId: "org.gnome.Terminal", systemIconDataUrl: null }, { appName: null, bundleId: "org.gnome.Terminal", icon: null }],
    ["an icon kept only as an image", { appName: "Kate", bundleId: null, systemIconDataUrl: "data:image/png;base64,AAAA" }, { appName: "Kate", bundleId: null, icon: "data:image/png;base64,AAAA" }],
    ["an icon that is a link is dropped", { appName: "Kate", bundleId: null, systemIconDataUrl: "http://127.0.0.1/x.png" }, { appName: "Kate", bundleId: null, icon: null }],
    ["the hide's empty context", { appName: null, bundleId: null, systemIconDataUrl: null }, null],
    ["blank names", { appName: "  ", bundleId: "" }, null],
    ["not an object", "Firefox", null],
  ] as const)("%s", (_name, payload, expected) => {
    expect(readAppContext(payload)).toEqual(expected);
  });

  it("says where the words go, by name, else by identifier; a Quick Ask is a question", () => {
    expect(appContextText({ appName: "Firefox", bundleId: "firefox", icon: null }, false)).toBe("into Firefox");
    expect(appContextText({ appName: null, bundleId: "org.gnome.Terminal", icon: null }, false)).toBe("into org.gnome.Terminal");
    expect(appContextText({ appName: "Firefox", bundleId: null, icon: null }, true)).toBe("Asking Orvalo");
  });
});
