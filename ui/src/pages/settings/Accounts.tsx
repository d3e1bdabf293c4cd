// Accounts: the accounts on this computer, which one is active, adding, switching and removing
// them, signing out, and the active account's profile.
import { addAccount, cancelPendingAccount, listAccounts, removeAccount, switchAccount, switchReadiness, updateAccountProfile, type AccountListItem, type AppSettings } from "../../bindings";
import { useState } from "preact/hooks";
import { readinessSentences, refusedReadiness } from "./logic";
import { Row } from "../../components/Row";
import { CloudAccountRow } from "../../components/CloudAccount";
import { t } from "../../i18n";
import { reloadAccount, reloadSettings } from "../../state/store";
import { ButtonRow, Section, TextRow, useCommand } from "./controls";
import { useLoaded } from "./shared";

function who(a: AccountListItem): string {
  return a.display_name || a.email || (a.signed_in ? t("settings.accounts.unnamed") : t("settings.accounts.signedOutSlot"));
}

function AccountRow(props: { a: AccountListItem; changed: () => void }) {
  const { a } = props;
  const { message, setMessage, busy, run } = useCommand();
  // A switch that only warnings hold back waits for "Switch anyway".
  const [held, setHeld] = useState(false);
  const switchTo = async (force: boolean) => {
    setHeld(false);
    if (!force) {
      const ready = await switchReadiness().catch(() => null);
      if (ready && (ready.blockers.length > 0 || ready.warnings.length > 0)) {
        setMessage({ text: readinessSentences([...ready.blockers, ...ready.warnings]).join(" "), error: true });
        setHeld(ready.blockers.length === 0);
        return;
      }
    }
    try {
      await switchAccount(a.slot, force);
      after();
    } catch (e) {
      const refused = refusedReadiness(e);
      if (refused) {
        setMessage({ text: readinessSentences([...refused.blockers, ...refused.warnings]).join(" "), error: true });
        setHeld(refused.blockers.length === 0);
      } else void run(() => Promise.reject(e));
    }
  };
  const after = () => {
    props.changed();
    void reloadAccount();
    void reloadSettings();
  };
  const state = [a.active ? t("settings.accounts.active") : "", a.signed_in ? a.email ?? "" : t("settings.accounts.notSignedIn"), a.pending ? t("settings.accounts.pending") : ""]
    .filter((x) => x !== "")
    .join(" · ");
  return (
    <Row id={`account-${a.slot}`} title={who(a)} description={state} message={message?.text ?? ""} error={message?.error}>
      {!a.active && !a.pending ? (
        <button type="button" class="row-button" disabled={busy} aria-label={`${t("settings.accounts.switch")} ${who(a)}`} onClick={() => void switchTo(false)}>
          {t("settings.accounts.switch")}
        </button>
      ) : null}
      {held && !a.active ? (
        <button type="button" class="row-button" disabled={busy} onClick={() => void switchTo(true)}>
          {t("settings.accounts.switchAnyway")}
        </button>
      ) : null}
      {a.pending ? (
        <button type="button" class="row-button" disabled={busy} aria-label={`${t("settings.accounts.cancelPending")} ${who(a)}`} onClick={() => void run(() => cancelPendingAccount()).then(after)}>
          {t("settings.accounts.cancelPending")}
        </button>
      ) : null}
      {!a.active && !a.pending ? (
        <button type="button" class="row-button" disabled={busy} aria-label={`${t("settings.accounts.remove")} ${who(a)}`} onClick={() => void run(() => removeAccount(a.slot)).then(after)}>
          {t("settings.accounts.remove")}
        </button>
      ) : null}
    </Row>
  );
}

export function AccountsPage(props: { s: AppSettings; d: AppSettings | null }) {
  const list = useLoaded(listAccounts);
  const accounts = list.value ?? [];
  const active = accounts.find((a) => a.active) ?? null;
  return (
    <>
      <Section title={t("settings.accounts.list")}>
        {list.error ? <Row id="accounts-error" title={t("settings.accounts.list")} message={list.error} error /> : null}
        {accounts.map((a) => (
          <AccountRow key={a.slot} a={a} changed={list.reload} />
        ))}
        {/* The rows below wait for the list: drawn before it, they would move down as it arrives,
            and a click meant for "Sign in" could land on "Add an account". */}
        {list.value === null && list.error === null ? null : (
          <>
            <ButtonRow
              id="add_account"
              title={t("settings.accounts.add")}
              description={t("settings.accounts.add.desc")}
              label={t("settings.accounts.add.button")}
              onClick={async () => {
                await addAccount();
                list.reload();
                void reloadAccount();
              }}
            />
            <CloudAccountRow />
          </>
        )}
      </Section>
      {active ? (
        <Section title={t("settings.accounts.profile")}>
          <TextRow
            id="display_name"
            title={t("settings.accounts.displayName")}
            description={t("settings.accounts.displayName.desc")}
            value={active.display_name ?? ""}
            onSave={async (v) => {
              const name = v.trim();
              await updateAccountProfile(name === "" ? null : name, active.avatar_url ?? null, active.plan_label ?? null, active.workspace_name ?? null, active.email ?? null);
              list.reload();
              void reloadAccount();
              return null;
            }}
          />
        </Section>
      ) : null}
    </>
  );
}
