// A node-opcua client that opens a secure channel to the endpoint and asks
// for its endpoints and servers. Arguments: URL, security mode (None, Sign,
// SignAndEncrypt), the client's own certificate folder. Prints the lines
// "ENDPOINTS <json>" and "SERVERS <json>", or "ERROR <text>"; exits 0 or 1.
const { OPCUAClient, MessageSecurityMode, SecurityPolicy, OPCUACertificateManager } = require("node-opcua");

async function main() {
  const [url, mode, pki] = process.argv.slice(2);
  const certificateManager = new OPCUACertificateManager({
    rootFolder: pki,
    automaticallyAcceptUnknownCertificate: true,
  });
  const client = OPCUAClient.create({
    applicationName: "UaPeerClient",
    applicationUri: "urn:localhost:UaPeerClient",
    endpointMustExist: false,
    securityMode: MessageSecurityMode[mode],
    securityPolicy: mode === "None" ? SecurityPolicy.None : SecurityPolicy.Basic256Sha256,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    clientCertificateManager: certificateManager,
    requestedSessionTimeout: 10000,
  });
  try {
    await client.connect(url);
    const endpoints = await client.getEndpoints();
    console.log("ENDPOINTS " + JSON.stringify(endpoints.map((e) => ({
      url: e.endpointUrl,
      mode: MessageSecurityMode[e.securityMode],
      policy: e.securityPolicyUri,
      applicationUri: e.server.applicationUri,
      certificateBytes: e.serverCertificate ? e.serverCertificate.length : 0,
      tokens: e.userIdentityTokens.map((t) => t.policyId),
    }))));
    const servers = await client.findServers();
    console.log("SERVERS " + JSON.stringify(servers.map((s) => s.applicationUri)));
    await client.disconnect();
    process.exit(0);
  } catch (err) {
    console.log("ERROR " + (err && err.message ? err.message.split("\n")[0] : String(err)));
    try { await client.disconnect(); } catch (e) {}
    process.exit(1);
  }
}
main();
