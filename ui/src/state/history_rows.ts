// The few newest rows of the history a page shows (Home's last dictations, the newest
// read-alouds, the conversations), read through the paged read when the page opens and again
// after every change of the history; an answer older than the last change asked for is dropped.
import { useEffect, useRef, useState } from "preact/hooks";
import { getHistoryEntriesPage, type HistoryEntry } from "../bindings";
import { historyChanges } from "./store";

export type HistoryKind = "dictation" | "read_aloud" | "meeting" | "conversation";

export interface HistoryRows {
  rows: HistoryEntry[] | null; // null until the first answer; the last answer stays when a read fails
  error: string | null; // the last read's refusal
}

// The newest `limit` rows (of `kind`, or of every kind), newest first.
export function useHistoryRows(limit: number, kind: HistoryKind | null = null): HistoryRows {
  const [rows, setRows] = useState<HistoryRows>({ rows: null, error: null });
  const asked = useRef(0);
  const change = historyChanges.value.seq;
  useEffect(() => {
    const mine = ++asked.current;
    getHistoryEntriesPage(0, limit, null, kind).then(
      (page) => {
        if (mine === asked.current) setRows({ rows: page.entries, error: null });
      },
      (e) => {
        const error = typeof e === "string" ? e : e instanceof Error ? e.message : String(e);
        console.warn(`[ui] reading the newest history rows failed: ${error}`);
        if (mine === asked.current) setRows((before) => ({ rows: before.rows, error }));
      },
    );
  }, [limit, kind, change]);
  useEffect(
    () => () => {
      asked.current = -1;
    },
    [],
  );
  return rows;
}
