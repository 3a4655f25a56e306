// An OPC UA server for the client device's tests: a folder "Station" under
// Objects with a Double "Temperature" that changes every 100 ms and keeps its
// history, an Int32 "Counter", and history rows of "Temperature" at known
// instants. One user (operator / its password from the environment); the
// client certificates it meets are trusted.
//
//   node ua_history_server.js <pki folder> <password> <anonymous 0|1>
//        <history start, Unix ms> <history rows, one a second>
// Prints "ready <port> <pid>" when it listens; ends at SIGTERM.
"use strict";
const path = require("path");
const opcua = require("node-opcua");

async function main() {
  const [pki, password, anonymous, start, rows] = process.argv.slice(2);
  const historyStart = Number(start || "0");
  const historyRows = Number(rows || "0");

  const serverCertificateManager = new opcua.OPCUACertificateManager({
    rootFolder: path.join(pki, "server"),
    automaticallyAcceptUnknownCertificate: true,
  });
  const userCertificateManager = new opcua.OPCUACertificateManager({
    rootFolder: path.join(pki, "user"),
    automaticallyAcceptUnknownCertificate: true,
  });
  await serverCertificateManager.initialize();
  await userCertificateManager.initialize();

  const server = new opcua.OPCUAServer({
    port: 0,
    hostname: "127.0.0.1",
    alternateHostname: ["127.0.0.1"],
    serverCertificateManager,
    userCertificateManager,
    securityPolicies: [opcua.SecurityPolicy.None, opcua.SecurityPolicy.Basic256Sha256],
    securityModes: [opcua.MessageSecurityMode.None, opcua.MessageSecurityMode.Sign,
                    opcua.MessageSecurityMode.SignAndEncrypt],
    allowAnonymous: anonymous === "1",
    userManager: {
      isValidUser: (user, pass) => user === "operator" && !!password && pass === password,
    },
    serverInfo: { applicationName: { text: "UA history peer" } },
    buildInfo: { productName: "UA history peer", softwareVersion: "2.4.7", buildNumber: "31" },
  });
  await server.initialize();

  const addressSpace = server.engine.addressSpace;
  const ns = addressSpace.getOwnNamespace();
  const station = ns.addFolder(addressSpace.rootFolder.objects, { browseName: "Station", nodeId: "s=Station" });
  let temperature = 20.0;
  const variable = ns.addVariable({
    componentOf: station,
    browseName: "Temperature",
    nodeId: "s=Temperature",
    dataType: "Double",
    description: "Temperature of the test bench",
  });
  addressSpace.installHistoricalDataNode(variable, { maxOnlineValues: 100000 });
  // The known rows first, so a download of their period finds exactly them.
  for (let i = 0; i < historyRows; ++i) {
    const at = new Date(historyStart + i * 1000);
    variable.setValueFromSource({ dataType: opcua.DataType.Double, value: 100 + i * 0.5 }, opcua.StatusCodes.Good, at);
  }
  const counter = ns.addVariable({ componentOf: station, browseName: "Counter", nodeId: "s=Counter", dataType: "Int32" });
  let count = 0;
  const tick = () => {
    temperature += 0.25;
    variable.setValueFromSource({ dataType: opcua.DataType.Double, value: temperature });
    counter.setValueFromSource({ dataType: opcua.DataType.Int32, value: ++count });
  };
  // A first value before "ready": a read that comes at once finds a good one.
  tick();
  setInterval(tick, 100);
  ns.addVariable({ componentOf: station, browseName: "Label", nodeId: "s=Label", dataType: "String",
                   value: { dataType: opcua.DataType.String, value: "bench" } });

  await server.start();
  process.stdout.write("ready " + server.endpoints[0].port + " " + process.pid + "\n");
  process.on("SIGTERM", async () => {
    await server.shutdown(0);
    process.exit(0);
  });
}

main().catch((e) => {
  process.stderr.write(String(e && e.stack || e) + "\n");
  process.exit(1);
});
