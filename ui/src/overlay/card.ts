import "./overlay.css";
import { listen } from "../ipc";
import { t } from "../i18n";
import { followLanguage } from "../i18n/follow";

// The correction card: the word as pasted and as corrected.
const from = document.getElementById("from") as HTMLElement;
const to = document.getElementById("to") as HTMLElement;
listen<{ from: string; to: string }>("correction-card-data", (e) => {
  from.textContent = e.payload.from;
  to.textContent = e.payload.to;
  console.info(`[card] data: ${e.payload.from} -> ${e.payload.to}`);
});
listen<null>("correction-card-show", () => console.info("[card] shown"));
const heading = document.querySelector("h2");
followLanguage(() => {
  if (heading) heading.textContent = t("card.title");
});
