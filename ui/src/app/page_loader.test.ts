import { describe, expect, it, vi } from "vitest";
import type { ComponentType } from "preact";
import { PageLoader } from "./page_loader";

const Alpha: ComponentType = () => null;
const Beta: ComponentType = () => null;

// A module request the test answers when it chooses.
function deferred() {
  let resolve!: (view: ComponentType) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<ComponentType>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

const settle = () => new Promise((r) => setTimeout(r, 0));

describe("PageLoader", () => {
  it("shows loading until the page's module is there, and asks for it once however often it is read", async () => {
    const request = deferred();
    const alpha = vi.fn(() => request.promise);
    const loader = new PageLoader({ alpha, beta: () => Promise.resolve(Beta) });
    expect(loader.state("alpha")).toEqual({ phase: "loading" });
    expect(loader.state("alpha")).toEqual({ phase: "loading" });
    await settle();
    expect(loader.state("alpha")).toEqual({ phase: "loading" });
    request.resolve(Alpha);
    await settle();
    expect(loader.state("alpha")).toEqual({ phase: "ready", view: Alpha });
    expect(alpha).toHaveBeenCalledTimes(1);
  });

  it("gives each page its own module", async () => {
    const loader = new PageLoader({ alpha: () => Promise.resolve(Alpha), beta: () => Promise.resolve(Beta) });
    await Promise.all([loader.load("alpha"), loader.load("beta")]);
    expect(loader.state("alpha")).toEqual({ phase: "ready", view: Alpha });
    expect(loader.state("beta")).toEqual({ phase: "ready", view: Beta });
  });

  it("says a page failed when its module could not be fetched, and asks again when told to", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const first = deferred();
    const alpha = vi.fn().mockReturnValueOnce(first.promise).mockResolvedValueOnce(Alpha);
    const loader = new PageLoader({ alpha });
    const loading = loader.load("alpha");
    first.reject(new Error("Importing a module script failed."));
    await loading;
    expect(loader.state("alpha")).toEqual({ phase: "failed" });
    // Reading a failed page does not start a request loop by itself.
    await settle();
    expect(alpha).toHaveBeenCalledTimes(1);
    expect(warn).toHaveBeenCalledWith(expect.stringContaining("the alpha page could not be loaded: Importing a module script failed."));
    await loader.load("alpha");
    expect(loader.state("alpha")).toEqual({ phase: "ready", view: Alpha });
    expect(alpha).toHaveBeenCalledTimes(2);
    warn.mockRestore();
  });

  it("says a page failed when its module holds no page rather than drawing nothing", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const loader = new PageLoader({ alpha: () => Promise.resolve(undefined as unknown as ComponentType) });
    await loader.load("alpha");
    expect(loader.state("alpha")).toEqual({ phase: "failed" });
    expect(warn).toHaveBeenCalledWith("[ui] the alpha page could not be loaded: its module holds no page");
    warn.mockRestore();
  });

  it("fetches every page ahead, past one that fails, without asking twice for one already asked for", async () => {
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const alpha = vi.fn(() => Promise.resolve(Alpha));
    const broken = vi.fn(() => Promise.reject(new Error("gone")));
    const beta = vi.fn(() => Promise.resolve(Beta));
    const loader = new PageLoader({ alpha, broken, beta });
    const opened = loader.load("alpha");
    await loader.loadAll();
    await opened;
    expect(alpha).toHaveBeenCalledTimes(1);
    expect(broken).toHaveBeenCalledTimes(1);
    expect(beta).toHaveBeenCalledTimes(1);
    expect(loader.state("alpha").phase).toBe("ready");
    expect(loader.state("broken").phase).toBe("failed");
    expect(loader.state("beta")).toEqual({ phase: "ready", view: Beta });
    warn.mockRestore();
  });
});
