// The session's keyring, as a desktop login leaves it: gnome-keyring's secret service on this
// test's session bus, unlocked with an empty password (which creates the login collection), so
// secrets are sealed with its key and nothing prompts. The caller ends it with kill("SIGTERM").
import { spawn } from "node:child_process";
import { eventually, run } from "./harness.mjs";

export async function startKeyring() {
  const child = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { stdio: ["pipe", "ignore", "ignore"] });
  child.stdin.end("\n");
  // Asking the keyring before it owns its name would start another one through bus activation.
  await eventually(
    () => run("gdbus", ["call", "--session", "--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets"], { timeout: 5000 }).includes("true"),
    { timeout: 20000, what: "the keyring on the session bus" },
  );
  return child;
}
