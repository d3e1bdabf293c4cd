// The main window's pages other than Home are fetched when first needed, so the window's first
// page waits only for its own code: each page's module is asked for once, the window shows a
// loading line until it is there, and a page whose module could not be fetched says so and can be
// asked for again.
import { signal } from "@preact/signals";
import type { ComponentType } from "preact";

export type PageModules<P extends string> = Record<P, () => Promise<ComponentType>>;

export type PageState = { phase: "loading" } | { phase: "ready"; view: ComponentType } | { phase: "failed" };

export class PageLoader<P extends string> {
  private readonly states = signal<Partial<Record<P, PageState>>>({});
  private readonly asked = new Map<P, Promise<void>>();

  constructor(private readonly modules: PageModules<P>) {}

  // The page's state as a component reads it (subscribes the reader); asks for the module the
  // first time.
  state(page: P): PageState {
    const now = this.states.value[page];
    if (now === undefined) {
      // Read during a render: the request (and its signal writes) start after it.
      queueMicrotask(() => void this.load(page));
      return { phase: "loading" };
    }
    return now;
  }

  // Fetches the page's module (again, after a failure); resolves once it is ready or has failed
  // (never rejects).
  load(page: P): Promise<void> {
    const pending = this.asked.get(page);
    if (pending) return pending;
    this.set(page, { phase: "loading" });
    const request = this.modules[page]()
      .then((view) => {
        if (typeof view !== "function") throw new Error("its module holds no page");
        this.set(page, { phase: "ready", view });
      })
      .catch((e: unknown) => {
        console.warn(`[ui] the ${page} page could not be loaded: ${e instanceof Error ? e.message : String(e)}`);
        this.asked.delete(page);
        this.set(page, { phase: "failed" });
      });
    this.asked.set(page, request);
    return request;
  }

  // Fetches every page's module one after another (after the first page is drawn, so a later
  // visit does not wait).
  async loadAll(): Promise<void> {
    for (const page of Object.keys(this.modules) as P[]) await this.load(page);
  }

  private set(page: P, state: PageState) {
    this.states.value = { ...this.states.peek(), [page]: state };
  }
}
