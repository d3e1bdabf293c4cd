import { describe, expect, it } from "vitest";
import { firstFrame, type FirstFrame, type FrameHost } from "./first_frame";

// A page whose frames, visibility and timers the test steps by hand.
class FakePage implements FrameHost {
  frames: Array<() => void> = [];
  isHidden = false;
  hiddenListeners = new Set<() => void>();
  timers = new Map<number, { callback: () => void; ms: number }>();
  private nextTimer = 1;

  requestAnimationFrame(callback: () => void) {
    this.frames.push(callback);
  }
  hidden() {
    return this.isHidden;
  }
  onHidden(callback: () => void) {
    this.hiddenListeners.add(callback);
    return () => this.hiddenListeners.delete(callback);
  }
  setTimeout(callback: () => void, ms: number) {
    const id = this.nextTimer++;
    this.timers.set(id, { callback, ms });
    return () => this.timers.delete(id);
  }

  // One frame: the callbacks asked for before it run, those they ask for wait for the next.
  drawFrame() {
    const due = this.frames;
    this.frames = [];
    for (const callback of due) callback();
  }
  hide() {
    this.isHidden = true;
    for (const listener of [...this.hiddenListeners]) listener();
  }
  fireTimers() {
    const due = [...this.timers.values()];
    this.timers.clear();
    for (const timer of due) timer.callback();
  }
}

// The promise's outcome so far, after the microtasks it queued have run.
async function outcome(promise: Promise<FirstFrame>): Promise<FirstFrame | "pending"> {
  return Promise.race([promise, new Promise<"pending">((resolve) => setTimeout(() => resolve("pending"), 0))]);
}

describe("the wait for the first frame", () => {
  it("ends once the frame after the one that laid the page out has come", async () => {
    const page = new FakePage();
    const wait = firstFrame(page, 1000);
    expect(await outcome(wait)).toBe("pending");
    page.drawFrame();
    expect(await outcome(wait)).toBe("pending");
    page.drawFrame();
    expect(await outcome(wait)).toBe("drawn");
    // Nothing of the wait is left behind: no timer, no listener.
    expect(page.timers.size).toBe(0);
    expect(page.hiddenListeners.size).toBe(0);
  });

  it("does not wait at all in a page that is not shown", async () => {
    const page = new FakePage();
    page.isHidden = true;
    const wait = firstFrame(page, 1000);
    expect(await outcome(wait)).toBe("hidden");
    expect(page.frames.length).toBe(0);
    expect(page.timers.size).toBe(0);
  });

  it("ends when the page is hidden while it waits", async () => {
    const page = new FakePage();
    const wait = firstFrame(page, 1000);
    page.drawFrame();
    page.hide();
    expect(await outcome(wait)).toBe("hidden");
    expect(page.timers.size).toBe(0);
    // A frame that still comes changes nothing.
    page.drawFrame();
    expect(await wait).toBe("hidden");
  });

  it("ends at its deadline when no frame comes", async () => {
    const page = new FakePage();
    const wait = firstFrame(page, 750);
    expect([...page.timers.values()].map((t) => t.ms)).toEqual([750]);
    page.fireTimers();
    expect(await outcome(wait)).toBe("deadline");
    expect(page.hiddenListeners.size).toBe(0);
  });
});
