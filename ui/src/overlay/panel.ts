import "../style.css";
import { listen } from "../ipc";

// A floating panel: shows its name and the last event the core sent it.
const root = document.getElementById("panel");
const name = document.body.dataset.panel ?? "panel";
if (root) root.textContent = name;
listen<unknown>("panel-state", (e) => {
  if (root) root.textContent = `${name}: ${JSON.stringify(e.payload)}`;
});
