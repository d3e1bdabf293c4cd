import { describe, expect, it } from "vitest";
import type { E2eKeys, HistoryEntry, RestoredHistoryEntry } from "../../bindings";
import { newKeys } from "./keys";
import { START, syncHistory, type CloudItem, type SyncDeps, type SyncPlace } from "./history_sync";

// The cloud's history store as the sync sees it: copies by id (a copy sent again replaces the
// old one and moves to the end), read in pages after a cursor.
class Cloud {
  items: (CloudItem & { seq: number })[] = [];
  seq = 0;
  posts = 0;
  request = async <T,>(method: "GET" | "POST", path: string, body?: unknown): Promise<T> => {
    if (method === "POST") {
      this.posts += 1;
      for (const item of (body as { items: CloudItem[] }).items) {
        this.items = this.items.filter((i) => i.id !== item.id);
        this.items.push({ ...item, seq: ++this.seq });
      }
      return { stored: (body as { items: unknown[] }).items.length } as T;
    }
    const url = new URL(path, "http://cloud");
    const after = Number(url.searchParams.get("after") || "0");
    const limit = Number(url.searchParams.get("limit"));
    const newer = this.items.filter((i) => i.seq > after);
    const page = newer.slice(0, limit);
    const cursor = page.length ? String(page[page.length - 1].seq) : url.searchParams.get("after") ?? "";
    return { items: page.map(({ seq: _seq, ...i }) => i), cursor, more: newer.length > limit } as T;
  };
}

// One computer: its history rows (with `synced_from` for the ones that came down), its place.
class Computer {
  rows: (HistoryEntry & { synced_from: string | null })[] = [];
  place: SyncPlace = START;
  historyId: string | null = null;
  nextId = 1;
  constructor(
    readonly name: string,
    public keys: E2eKeys,
  ) {}
  add(text: string, timestamp: number, kind = "dictation") {
    this.rows.push({ id: this.nextId++, file_name: `${text}.wav`, timestamp, saved: false, title: text, transcription_text: text, post_processed_text: null, post_process_prompt: null, is_agent: false, agent_response: null, app_bundle_id: null, app_name: "Editor", kind, synced_from: null });
  }
  texts() {
    return this.rows.map((r) => r.transcription_text).sort();
  }
  deps(cloud: Cloud): SyncDeps {
    return {
      keys: this.keys,
      request: cloud.request,
      claimHistoryId: async (candidate) => (this.historyId ??= candidate),
      entriesSince: async (ts) => this.rows.filter((r) => r.timestamp > ts).map(({ synced_from: _s, ...r }) => r),
      restoredIds: async () => this.rows.filter((r) => r.synced_from !== null).map((r) => r.id),
      importRestored: async (entries: RestoredHistoryEntry[]) => {
        let added = 0;
        for (const e of entries) {
          if (e.kind !== "dictation" && e.kind !== "read_aloud") continue;
          if (this.rows.some((r) => r.synced_from === e.synced_from)) continue;
          this.rows.push({ ...e, id: this.nextId++ });
          added += 1;
        }
        return added;
      },
      loadPlace: async () => this.place,
      savePlace: async (p) => void (this.place = p),
      newId: () => `${this.name}-history`,
    };
  }
}

describe("history sync", () => {
  it("carries a row made on one computer to the other, once, and never back", async () => {
    const cloud = new Cloud();
    const keys = newKeys();
    const a = new Computer("a", keys);
    const b = new Computer("b", keys);
    a.add("from a", 100);
    a.add("read to me", 101, "read_aloud");
    a.add("a meeting", 102, "meeting");
    b.add("from b", 200);

    expect(await syncHistory(a.deps(cloud))).toEqual({ historyId: "a-history", sent: 2, received: 0, unreadable: 0 });
    expect(await syncHistory(b.deps(cloud))).toEqual({ historyId: "b-history", sent: 1, received: 2, unreadable: 0 });
    expect(b.texts()).toEqual(["from a", "from b", "read to me"]);
    expect(b.rows.find((r) => r.title === "read to me")?.kind).toBe("read_aloud");
    // The cloud holds ciphertext, not the words.
    expect(JSON.stringify(cloud.items)).not.toContain("from a");

    // A's next sync brings B's row; nothing that came down goes back up.
    expect(await syncHistory(a.deps(cloud))).toMatchObject({ sent: 0, received: 1 });
    expect(a.texts()).toEqual(["a meeting", "from a", "from b", "read to me"]);
    expect(cloud.items).toHaveLength(3);
    // Nothing new: nothing moves.
    const posts = cloud.posts;
    expect(await syncHistory(a.deps(cloud))).toMatchObject({ sent: 0, received: 0 });
    expect(await syncHistory(b.deps(cloud))).toMatchObject({ sent: 0, received: 0 });
    expect(cloud.posts).toBe(posts);
    expect(a.rows).toHaveLength(4);
    expect(b.rows).toHaveLength(3);
  });

  it("sends a row made later in the same second as the last one sent, and only that row", async () => {
    const cloud = new Cloud();
    const a = new Computer("a", newKeys());
    a.add("first", 300);
    await syncHistory(a.deps(cloud));
    a.add("second", 300);
    a.add("later", 301);
    expect(await syncHistory(a.deps(cloud))).toMatchObject({ sent: 2 });
    expect(cloud.seq).toBe(3);
  });

  it("reads every page the cloud has", async () => {
    const cloud = new Cloud();
    const keys = newKeys();
    const a = new Computer("a", keys);
    for (let i = 0; i < 230; i += 1) a.add(`row ${i}`, 1000 + i);
    expect(await syncHistory(a.deps(cloud))).toMatchObject({ sent: 230 });
    const b = new Computer("b", keys);
    expect(await syncHistory(b.deps(cloud))).toMatchObject({ received: 230 });
    expect(b.rows).toHaveLength(230);
  });

  it("counts copies it cannot read (other keys, a copy moved to another id) and adds none of them", async () => {
    const cloud = new Cloud();
    const a = new Computer("a", newKeys());
    a.add("secret", 100);
    a.add("moved", 101);
    await syncHistory(a.deps(cloud));
    const stranger = new Computer("c", newKeys());
    expect(await syncHistory(stranger.deps(cloud))).toMatchObject({ received: 0, unreadable: 2 });
    expect(stranger.rows).toHaveLength(0);

    const b = new Computer("b", a.keys);
    cloud.items[1] = { ...cloud.items[1], id: "a-history:99" };
    expect(await syncHistory(b.deps(cloud))).toMatchObject({ received: 1, unreadable: 1 });
    expect(b.texts()).toEqual(["secret"]);
  });

  it("keeps its place when the cloud fails half way, and sends the rest next time", async () => {
    const cloud = new Cloud();
    const a = new Computer("a", newKeys());
    for (let i = 0; i < 60; i += 1) a.add(`row ${i}`, 500 + i);
    let calls = 0;
    const failing = { ...a.deps(cloud), request: async <T,>(m: "GET" | "POST", p: string, b?: unknown): Promise<T> => {
      calls += 1;
      if (calls === 2) throw new Error("offline");
      return cloud.request<T>(m, p, b);
    } };
    await expect(syncHistory(failing)).rejects.toThrow("offline");
    expect(cloud.items).toHaveLength(50);
    expect(await syncHistory(a.deps(cloud))).toMatchObject({ sent: 10 });
    expect(cloud.items).toHaveLength(60);
  });
});
