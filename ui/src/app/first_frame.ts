// When the page's first frame has been drawn, for what should not stand in front of it. The core
// answers some of the page's calls on the window's own thread (the input set-up among them), and
// while it does the window draws nothing: asked before the first frame, they hold the first page
// back. Asked after it, they run while the user is already looking at Home.
//
//   const how = await firstFrame(pageHost());   // "drawn", "hidden" or "deadline"
//   if (how === "drawn") console.info("[ui] first page drawn");
//
// A window that is not shown (a hidden start, to the tray) draws no frame at all, so the wait
// also ends at once when the page is hidden, when it is hidden while waiting, and at the latest
// after a deadline.

export type FirstFrame = "drawn" | "hidden" | "deadline";

// What the wait needs of the page; the real page's in pageHost().
export interface FrameHost {
  requestAnimationFrame(callback: () => void): void;
  hidden(): boolean;
  onHidden(callback: () => void): () => void;  // the returned function stops listening
  setTimeout(callback: () => void, ms: number): () => void;  // the returned function cancels
}

// The longest the wait lasts when no frame comes (a loaded machine draws its first frame well
// within it).
export const kFirstFrameDeadlineMs = 1000;

export function firstFrame(host: FrameHost, deadlineMs = kFirstFrameDeadlineMs): Promise<FirstFrame> {
  if (host.hidden()) return Promise.resolve("hidden");
  return new Promise((resolve) => {
    let done = false;
    const cleanups: Array<() => void> = [];
    const finish = (how: FirstFrame) => {
      if (done) return;
      done = true;
      for (const cleanup of cleanups) cleanup();
      resolve(how);
    };
    cleanups.push(host.onHidden(() => finish("hidden")));
    cleanups.push(host.setTimeout(() => finish("deadline"), deadlineMs));
    // The first callback runs before the frame with the page is drawn, the second once it has
    // been: the frame between them carries the page.
    host.requestAnimationFrame(() => host.requestAnimationFrame(() => finish("drawn")));
  });
}

export function pageHost(): FrameHost {
  return {
    requestAnimationFrame: (callback) => void window.requestAnimationFrame(() => callback()),
    hidden: () => document.visibilityState === "hidden",
    onHidden: (callback) => {
      const listener = () => {
        if (document.visibilityState === "hidden") callback();
      };
      document.addEventListener("visibilitychange", listener);
      return () => document.removeEventListener("visibilitychange", listener);
    },
    setTimeout: (callback, ms) => {
      const id = window.setTimeout(callback, ms);
      return () => window.clearTimeout(id);
    },
  };
}
