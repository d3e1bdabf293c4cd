// A page that a later version of the window fills in.
import { t } from "../i18n";

export function NotBuilt(props: { title: string }) {
  return (
    <section class="page" aria-labelledby="page-title">
      <h1 id="page-title">{props.title}</h1>
      <p class="placeholder">{t("page.notBuilt")}</p>
    </section>
  );
}
