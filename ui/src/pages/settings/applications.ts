// The applications installed on this computer (its desktop entries' names), offered wherever a
// page asks for an application; read once, when a page first asks. A name typed by hand stays
// possible: the list only suggests.
import { signal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { listApplications } from "../../bindings";

const applications = signal<string[] | null>(null);
let asked = false;

export function useApplications(): readonly string[] {
  useEffect(() => {
    if (asked) return;
    asked = true;
    listApplications().then(
      (names) => (applications.value = names),
      (e) => {
        console.warn(`application list: ${String(e)}`);
        applications.value = [];
      },
    );
  }, []);
  return applications.value ?? [];
}
