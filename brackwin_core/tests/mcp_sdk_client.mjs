// Drives the workspace MCP server with the MCP SDK's own client, as a command-line
// agent would: node mcp_sdk_client.mjs SERVER_PROGRAM DATA_DIR [ARGS...]
// Prints one JSON object describing what the client saw; exits 1 on a failed check.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StdioClientTransport, getDefaultEnvironment } from "@modelcontextprotocol/sdk/client/stdio.js";

const [program, dataDir, ...args] = process.argv.slice(2);
const transport = new StdioClientTransport({
  command: program,
  args,
  env: { ...getDefaultEnvironment(), BRACKWIN_DATA_DIR: dataDir },
  stderr: "pipe",
});
let stderr = "";
transport.stderr?.on("data", (chunk) => (stderr += chunk));

const client = new Client({ name: "workspace-check", version: "1.0.0" });
await client.connect(transport);

const seen = {
  server: client.getServerVersion(),
  capabilities: client.getServerCapabilities(),
  tools: (await client.listTools()).tools.map((t) => t.name),
  calls: [],
};
const calls = [
  ["kanban_add", { column: 1, title: "SDK" }],
  ["kanban_move", { column: 1, index: 0, delta: 1 }],
  ["kanban_move", { column: 2, index: 0, delta: 1 }],
  ["kanban_list", {}],
  ["calendar_add", { date: "2025-03-14", time: "9:05", title: "Demo" }],
  ["calendar_add", { date: "2025-03-13", title: "Review" }],
  ["calendar_list", {}],
  ["calendar_remove", { index: 1 }],
];
for (const [name, args] of calls) {
  const result = await client.callTool({ name, arguments: args });
  seen.calls.push({ name, text: result.content.map((c) => c.text).join(""), isError: result.isError });
}

const child = transport._process;
const exited = new Promise((resolve) => child.once("exit", (code, signal) => resolve({ code, signal })));
await client.close();
seen.exit = await exited;
seen.stderr = stderr;
console.log(JSON.stringify(seen));
