// MCP: the archive server other programs can ask, what it may give and do, its registration in
// the MCP clients on this computer, and the user's own MCP servers with their tools.
import { useState } from "preact/hooks";
import {
  connectMcpClient,
  connectMcpServers,
  disconnectMcpClient,
  disconnectMcpServer,
  discoverMcpServers,
  getMcpActionsEnabled,
  getMcpClientStates,
  getMcpFullArchive,
  getMcpServerEnabled,
  getMcpServersInfo,
  mcpBinaryPath,
  setMcpActionsEnabled,
  setMcpFullArchive,
  setMcpServerEnabled,
  updateMcpServers,
  type AppSettings,
  type McpClientState,
  type McpServerConfig,
  type McpServerInfo,
} from "../../bindings";
import { Row } from "../../components/Row";
import { has, t } from "../../i18n";
import { ListEditor, Section, SwitchRow, useCommand } from "./controls";
import { failedToConnect, newlyFound, serveCommand, serverStates, type ServerState } from "./mcp_logic";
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
        <ServeCommandRow />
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
        <ServerStates configured={servers} info={info.value ?? []} error={info.error} changed={info.reload} />
        <DiscoverRow configured={servers} />
      </div>
    </>
  );
}

// The command an outside MCP client runs to reach this server, from the running program's path.
function ServeCommandRow() {
  const path = useLoaded(mcpBinaryPath);
  const line = path.value === null ? "" : serveCommand(path.value);
  return (
    <Row id="mcp-serve-command" title={t("settings.mcp.serveCommand")} description={t("settings.mcp.serveCommand.desc")} message={path.error ?? undefined} error={path.error !== null}>
      <input id="mcp-serve-command" class="wide-field" type="text" readOnly value={line} aria-labelledby="mcp-serve-command-title" onFocus={(e) => (e.currentTarget as HTMLInputElement).select()} />
    </Row>
  );
}

function stateText(s: ServerState): string {
  if (s.connected) return s.tools.length === 0 ? t("settings.mcp.state.connectedNoTools") : t("settings.mcp.state.connected", { count: s.tools.length, tools: s.tools.join(", ") });
  if (!s.enabled) return t("settings.mcp.state.disabled");
  return t("settings.mcp.servers.notConnected");
}

// Each server's connection: Connect starts every enabled server of the list (a running one is
// restarted), Disconnect ends one. The connect answers nothing of each server, so the page reads
// the states again and names the servers that did not come up.
function ServerStates(props: { configured: readonly McpServerConfig[]; info: readonly McpServerInfo[]; error: string | null; changed: () => void }) {
  const connect = useCommand();
  const [connecting, setConnecting] = useState(false);
  const [asked, setAsked] = useState(false);
  const states = serverStates(props.configured, props.info);
  const failed = asked ? failedToConnect(states) : [];
  const connectMessage = connect.message ?? (failed.length > 0 ? { text: t("settings.mcp.connect.failed", { names: failed.join(", ") }), error: true } : undefined);
  return (
    <>
      <Row
        id="mcp-connect"
        title={t("settings.mcp.connect")}
        description={props.configured.length === 0 ? t("settings.mcp.connect.none") : t("settings.mcp.connect.desc")}
        message={props.error ?? connectMessage?.text ?? ""}
        error={props.error !== null || connectMessage?.error}
      >
        <button
          type="button"
          class="row-button suggested"
          id="mcp-connect-button"
          disabled={connecting || connect.busy || props.configured.length === 0}
          onClick={() => {
            setConnecting(true);
            void connect.run(() => connectMcpServers()).then(() => {
              setConnecting(false);
              setAsked(true);
              props.changed();
            });
          }}
        >
          {connecting ? t("settings.mcp.connecting") : t("settings.mcp.connectButton")}
        </button>
      </Row>
      {states.map((s) => (
        <ServerStateRow key={s.name} state={s} changed={props.changed} />
      ))}
    </>
  );
}

function ServerStateRow(props: { state: ServerState; changed: () => void }) {
  const { message, busy, run } = useCommand();
  const s = props.state;
  return (
    <Row
      id={`mcp-tools-${s.name}`}
      title={t("settings.mcp.servers.tools", { name: s.name })}
      description={s.configured ? stateText(s) : `${stateText(s)} ${t("settings.mcp.state.offList")}`}
      message={message?.text ?? ""}
      error={message?.error}
    >
      {s.connected ? (
        <button
          type="button"
          class="row-button"
          disabled={busy}
          aria-label={`${t("settings.mcp.disconnect")} ${s.name}`}
          onClick={() => void run(() => disconnectMcpServer(s.name)).then(props.changed)}
        >
          {t("settings.mcp.disconnect")}
        </button>
      ) : null}
    </Row>
  );
}

// Servers another MCP client on this computer already has set up, offered for the user's list.
function DiscoverRow(props: { configured: readonly McpServerConfig[] }) {
  const look = useCommand();
  const add = useCommand();
  const [found, setFound] = useState<McpServerConfig[] | null>(null);
  const offered = found === null ? [] : newlyFound(found, props.configured);
  const result =
    found === null ? "" : found.length === 0 ? t("settings.mcp.discover.none") : offered.length === 0 ? t("settings.mcp.discover.allAdded") : t("settings.mcp.discover.found", { count: offered.length });
  return (
    <>
      <Row
        id="mcp-discover"
        title={t("settings.mcp.discover")}
        description={t("settings.mcp.discover.desc")}
        message={look.message?.text ?? add.message?.text ?? result}
        error={look.message?.error || add.message?.error}
      >
        <button type="button" class="row-button" id="mcp-discover-button" disabled={look.busy} onClick={() => void look.run(() => discoverMcpServers()).then((v) => v && setFound(v))}>
          {t("settings.mcp.discoverButton")}
        </button>
      </Row>
      {offered.map((server) => (
        <Row key={server.name} id={`mcp-found-${server.name}`} title={server.name} description={[server.command, ...(server.args ?? [])].join(" ")}>
          <button
            type="button"
            class="row-button"
            disabled={add.busy}
            aria-label={`${t("settings.mcp.discover.add")} ${server.name}`}
            onClick={() => void add.run(() => updateMcpServers([...props.configured, { ...server, enabled: true }]))}
          >
            {t("settings.mcp.discover.add")}
          </button>
        </Row>
      ))}
    </>
  );
}
