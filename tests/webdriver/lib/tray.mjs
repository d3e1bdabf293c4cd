// The tray as a desktop panel reads it: the tests' own status-notifier watcher (which prints
// "ready", then "<service> <path>" of the item that registers), and the item's menu read and
// clicked over com.canonical.dbusmenu.
import { spawn } from "node:child_process";
import readline from "node:readline";
import { eventually, run, within } from "./harness.mjs";

export function startWatcher() {
  const child = spawn(process.env.ORVALO_TRAY_WATCHER, [], { stdio: ["ignore", "pipe", "inherit"] });
  const lines = [];
  readline.createInterface({ input: child.stdout }).on("line", (l) => lines.push(l));
  return { child, lines };
}

// A watcher started and ready to take an item's registration (before the application starts).
export async function startReadyWatcher() {
  const watcher = startWatcher();
  await eventually(() => watcher.lines.includes("ready"), { what: "the status-notifier watcher" });
  return watcher;
}

// The item ({service, path}) that registered with `watcher`, once one has.
export async function registeredItem(watcher) {
  const line = await eventually(() => watcher.lines.find((l) => l !== "ready"), { timeout: 60000, what: "the tray item's registration" });
  const [service, path] = line.split(" ");
  return { service, path };
}

// Ends `watcher` (none: nothing to do), killing it when it does not end within 10 s.
export async function stopWatcher(watcher) {
  if (!watcher) return;
  const gone = new Promise((resolve) => watcher.child.once("exit", resolve));
  watcher.child.kill("SIGTERM");
  await within(10000, "the watcher's exit", gone).catch(() => watcher.child.kill("SIGKILL"));
}

function gdbus(dest, objectPath, method, ...args) {
  return run("gdbus", ["call", "--session", "--dest", dest, "--object-path", objectPath, "--method", method, ...args], { timeout: 10000 });
}

function menuPath(item) {
  const out = gdbus(item.service, item.path, "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", "Menu");
  const m = out.match(/objectpath '([^']+)'/);
  if (!m) throw new Error(`no menu path in ${out}`);
  return m[1];
}

// The menu's items of the registered `item` ({service, path}): id, label, enabled and check state.
export function trayMenu(item) {
  const out = gdbus(item.service, menuPath(item), "com.canonical.dbusmenu.GetLayout", "0", "int32 -1", "@as []");
  return [...out.matchAll(/\((\d+), \{([^{}]*)\}/g)].map((m) => {
    const props = m[2];
    const label = props.match(/'label': <'((?:[^'\\]|\\.)*)'>/)?.[1] ?? "";
    return {
      id: Number(m[1]),
      label: label.replace(/_(?!_)/g, "").replace(/__/g, "_"),
      enabled: !/'enabled': <false>/.test(props),
      toggled: props.match(/'toggle-state': <(\d+)>/)?.[1] === "1",
    };
  });
}

// Clicks the menu item labelled `label`, as a panel does.
export function clickTrayItem(item, label) {
  const found = trayMenu(item).find((i) => i.label === label);
  if (!found) throw new Error(`no tray item "${label}" in ${JSON.stringify(trayMenu(item).map((i) => i.label))}`);
  gdbus(item.service, menuPath(item), "com.canonical.dbusmenu.Event", String(found.id), "clicked", "<int32 0>", "0");
}
