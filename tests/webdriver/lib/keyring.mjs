// The session's keyring, unlocked with an empty password (which creates the login collection) as a
// desktop login leaves it: what the application seals with the system credential store finds its
// key, and nothing prompts.
//
//   const keyring = await startKeyring();
//   await keyring.stop();
import { spawn } from "node:child_process";
import { eventually, run, within } from "./harness.mjs";

const gdbus = (...args) => run("gdbus", ["call", "--session", ...args], { timeout: 5000 });

export async function startKeyring() {
  const child = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], { stdio: ["pipe", "ignore", "ignore"] });
  child.stdin.end("\n");
  // Asking the keyring before it owns its name would start another one through bus activation.
  await eventually(
    () => gdbus("--dest", "org.freedesktop.DBus", "--object-path", "/org/freedesktop/DBus",
      "--method", "org.freedesktop.DBus.NameHasOwner", "org.freedesktop.secrets").includes("true"),
    { timeout: 20000, what: "the keyring on the session bus" },
  );
  await eventually(
    () => /<false>/.test(gdbus("--dest", "org.freedesktop.secrets", "--object-path", "/org/freedesktop/secrets/collection/login",
      "--method", "org.freedesktop.DBus.Properties.Get", "org.freedesktop.Secret.Collection", "Locked")),
    { timeout: 20000, what: "the login keyring unlocked" },
  );
  return {
    child,
    async stop() {
      if (child.exitCode !== null || child.signalCode !== null) return;
      const gone = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await within(10000, "the keyring's exit", gone).catch(() => child.kill("SIGKILL"));
    },
  };
}
