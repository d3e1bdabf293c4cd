// The GTK text fields program the dictation and panel tests type into: started, told what to do
// through its input (one command a line, answered "ok <command>"), and read back from what it
// reports ("entry: <text>" whenever its entry changes).
import { spawn } from "node:child_process";
import { eventually, run } from "./harness.mjs";

export class TextFields {
  constructor() {
    this.output = "";
    this.child = null;
  }

  // With `agent`, that program runs as a child of the text fields program's process (started by
  // the shell the program then replaces), as a coding agent runs under its terminal.
  async start({ agent } = {}) {
    const program = process.env.ORVALO_TEST_TEXT_FIELDS_APP;
    this.child = agent
      ? spawn("/bin/sh", ["-c", '"$1" </dev/null >/dev/null 2>&1 & exec "$0"', program, agent], { stdio: ["pipe", "pipe", "pipe"] })
      : spawn(program, [], { stdio: ["pipe", "pipe", "pipe"] });
    this.child.stdout.on("data", (chunk) => (this.output += chunk.toString("utf8")));
    await eventually(() => this.output.includes("ready\n"), { timeout: 20000, what: "the text fields program ready" });
  }

  // The last text the program's entry reported, or null before any.
  entryText() {
    const lines = this.output.split("\n").filter((l) => l.startsWith("entry: "));
    return lines.length ? lines[lines.length - 1].slice("entry: ".length) : null;
  }

  async command(line) {
    const from = this.output.length;
    this.child.stdin.write(`${line}\n`);
    await eventually(() => this.output.slice(from).includes(`ok ${line.split(" ")[0]}`), { what: `the text fields program doing "${line}"` });
  }

  // Its window in front, as after a click on it. xdotool's search walks every window: one that
  // closes meanwhile (a panel hiding) fails the walk with BadWindow, and the search is made again.
  toFront() {
    for (let attempt = 1; ; attempt += 1) {
      try {
        run("xdotool", ["search", "--name", "^Orvalo text fields$", "windowactivate", "--sync"]);
        return;
      } catch (e) {
        if (attempt >= 5 || !/BadWindow/.test(String(e?.message))) throw e;
      }
    }
  }

  stop() {
    this.child?.kill("SIGTERM");
  }
}
