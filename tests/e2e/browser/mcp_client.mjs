// An outside MCP client against a running hub: node mcp_client.mjs URL.
// Connects with the SDK, lists the tools, checks every schema against JSON
// Schema draft 2020-12, calls a read, an edit and an edit with a bad
// argument, and prints what it saw as one JSON object.
import { Client } from "@modelcontextprotocol/sdk/client/index.js";
import { StreamableHTTPClientTransport } from "@modelcontextprotocol/sdk/client/streamableHttp.js";
import { AjvJsonSchemaValidator } from "@modelcontextprotocol/sdk/validation/ajv";
import Ajv2020 from "ajv/dist/2020.js";

const url = new URL(process.argv[2]);
const ajv = new Ajv2020({ strict: false, validateFormats: false, allErrors: true });
const client = new Client(
  { name: "zelmor-e2e", version: "1.0.0" },
  { jsonSchemaValidator: new AjvJsonSchemaValidator(ajv) },
);
const transport = new StreamableHTTPClientTransport(url);
await client.connect(transport);

const out = { version: transport.protocolVersion, server: client.getServerVersion(),
              instructions: client.getInstructions() };
const { tools } = await client.listTools();
out.names = tools.map((t) => t.name);
out.schema_errors = [];
const meta = new Ajv2020({ strict: false, validateFormats: false });
for (const tool of tools) {
  for (const key of ["inputSchema", "outputSchema"]) {
    const schema = tool[key];
    if (!schema) continue;
    if (!meta.validateSchema(schema)) out.schema_errors.push(`${tool.name}.${key}: ${meta.errorsText()}`);
    try {
      meta.compile(schema);
    } catch (e) {
      out.schema_errors.push(`${tool.name}.${key}: ${e.message}`);
    }
  }
}
out.without_output = tools.filter((t) => !t.outputSchema).map((t) => t.name);

const state = await client.callTool({ name: "get_state", arguments: {} });
out.state = { isError: state.isError, keys: Object.keys(state.structuredContent ?? {}),
              text_matches: JSON.stringify(JSON.parse(state.content[0].text)) === JSON.stringify(state.structuredContent),
              compact: !state.content[0].text.includes("\n") };
const edit = await client.callTool({ name: "set_device_delay", arguments: { ms: 37 } });
out.edit = { isError: edit.isError, changes: edit.structuredContent?.changes };
const bad = await client.callTool({ name: "set_device_delay", arguments: { ms: "x" } });
out.bad = { isError: bad.isError, text: bad.content[0].text };
const status = await client.callTool({ name: "mcp_status", arguments: {} });
out.status = status.structuredContent;

await transport.terminateSession();
await client.close();
console.log(JSON.stringify(out));
