// MCP: the archive server other programs can ask, what it may give and do, its registration in
// the MCP clients on this computer, and the user's own MCP servers with their tools.
import { useState } from "preact/hooks";
import {
  connectMcpClient,
  disconnectMcpClient,
  getMcpActionsEnabled,
  getMcpClientStates,
  getMcpFullArchive,
  getMcpServerEnabled,
  getMcpServersInfo,
  setMcpActionsEnabled,
  setMcpFullArchive,
  setMcpServerEnabled,
  updateMcpServers,
  type AppSettings,
  type McpClientState,
  type McpServerConfig,
} from "../../bindings";
import { Row } from "../../components/Row";
import { has, t } from "../../i18n";
import { ListEditor, Section, SwitchRow, useCommand } from "./controls";
import { useLoaded } from "./shared";

// A server as the form edits it: its arguments as one line of words.
type ServerDraft = { name: string; command: string; args: string; enabled: boolean } & Record<string, unknown>;

function toDraft(c: McpServerConfig): ServerDraft {
  return { ...c, name: c.name, command: c.command, args: (c.args ?? []).join(" "), enabled: c.enabled ?? true };
}
function fromDraft(d: ServerDraft): McpServerConfig {
  const args = String(d.args ?? "")
    .split(/\s+/)
    .filter((a) => a !== "");
  const { args: _drop, ...rest } = d;
  return { ...(rest as unknown as McpServerConfig), name: d.name.trim(), command: d.command.trim(), args };
}

// A switch whose value the core keeps outside the settings record: read when the page opens and
// again after each change.
function LoadedSwitch(props: { id: string; title: string; description: string; load: () => Promise<boolean>; save: (v: boolean) => Promise<unknown> }) {
  const [round, setRound] = useState(0);
  const value = useLoaded(props.load, [round]);
  return (
    <SwitchRow
      id={props.id}
      title={props.title}
      description={value.error ?? props.description}
      checked={value.value ?? false}
      disabled={value.value === null}
      onChange={async (v) => {
        try {
          return await props.save(v);
        } finally {
          setRound((r) => r + 1);
        }
      }}
    />
  );
}

function ClientRow(props: { client: McpClientState; changed: () => void }) {
  const { message, busy, run } = useCommand();
  const c = props.client;
  const state = c.connected ? t("settings.mcp.client.connected") : c.installed ? t("settings.mcp.client.notConnected") : t("settings.mcp.client.notInstalled");
  const name = has(`settings.mcp.client.${c.id}`) ? t(`settings.mcp.client.${c.id}`) : c.id;
  return (
    <Row id={`mcp-client-${c.id}`} title={name} description={`${state} ${c.config_path}`} message={message?.text ?? ""} error={message?.error}>
      <button
        type="button"
        class="row-button"
        disabled={busy || (!c.installed && !c.connected)}
        aria-label={`${c.connected ? t("settings.mcp.client.disconnect") : t("settings.mcp.client.connect")} ${name}`}
        onClick={() =>
          void run(() => (c.connected ? disconnectMcpClient(c.id) : connectMcpClient(c.id))).then(props.changed)
        }
      >
        {c.connected ? t("settings.mcp.client.disconnect") : t("settings.mcp.client.connect")}
      </button>
    </Row>
  );
}

export function McpPage(props: { s: AppSettings; d: AppSettings | null }) {
  const { s } = props;
  const clients = useLoaded(getMcpClientStates);
  const servers = s.mcp_servers ?? [];
  const info = useLoaded(getMcpServersInfo, [JSON.stringify(servers)]);
  return (
    <>
      <Section title={t("settings.mcp.server")}>
        <LoadedSwitch id="mcp_server_enabled" title={t("settings.mcp.enabled")} description={t("settings.mcp.enabled.desc")} load={getMcpServerEnabled} save={setMcpServerEnabled} />
        <LoadedSwitch id="mcp_full_archive" title={t("settings.mcp.fullArchive")} description={t("settings.mcp.fullArchive.desc")} load={getMcpFullArchive} save={setMcpFullArchive} />
        <LoadedSwitch id="mcp_actions_enabled" title={t("settings.mcp.actions")} description={t("settings.mcp.actions.desc")} load={getMcpActionsEnabled} save={setMcpActionsEnabled} />
      </Section>
      <Section title={t("settings.mcp.clients")}>
        {clients.error ? <Row id="mcp-clients-error" title={t("settings.mcp.clients")} message={clients.error} error /> : null}
        {(clients.value ?? []).map((c) => (
          <ClientRow key={c.id} client={c} changed={clients.reload} />
        ))}
      </Section>
      <h2>{t("settings.mcp.servers")}</h2>
      <div class="rows">
        <ListEditor<ServerDraft>
          id="mcp_servers"
          title={t("settings.mcp.servers.list")}
          description={t("settings.mcp.servers.desc")}
          items={servers.map(toDraft)}
          blank={{ name: "", command: "", args: "", enabled: true }}
          fields={[
            { key: "name", label: t("settings.mcp.servers.name") },
            { key: "command", label: t("settings.mcp.servers.command") },
            { key: "args", label: t("settings.mcp.servers.args"), wide: true },
          ]}
          label={(d) => `${d.name}: ${d.command} ${d.args}`.trim()}
          check={(d) => (d.name.trim() === "" || d.command.trim() === "" ? t("settings.mcp.servers.incomplete") : null)}
          onSave={(next) => updateMcpServers(next.map(fromDraft))}
        />
        {(info.value ?? []).map((server) => (
          <Row
            key={server.name}
            id={`mcp-tools-${server.name}`}
            title={t("settings.mcp.servers.tools", { name: server.name })}
            description={server.connected ? server.tools.map((x) => x.name).join(", ") || t("settings.mcp.servers.noTools") : t("settings.mcp.servers.notConnected")}
          />
        ))}
      </div>
    </>
  );
}
