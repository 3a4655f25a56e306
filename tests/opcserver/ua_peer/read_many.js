// A node-opcua client that reads many variables in one Read request, again
// and again, for the endpoint's read benchmark:
//   node read_many.js <url> <file of node ids, one a line> <rounds>
// Prints "READ <median ms of a round> <values not Good in the last round>"
// and ends; after 120 s it gives up (exit code 2).
"use strict";
const fs = require("fs");
const opcua = require("node-opcua");

const [url, file, roundsText] = process.argv.slice(2);
const deadline = setTimeout(() => {
  console.log("TIMEOUT");
  process.exit(2);
}, 120000);

async function main() {
  const nodes = fs
    .readFileSync(file, "utf8")
    .split("\n")
    .filter((l) => l.length > 0)
    .map((nodeId) => ({ nodeId, attributeId: opcua.AttributeIds.Value }));
  const client = opcua.OPCUAClient.create({
    endpointMustExist: false,
    securityMode: opcua.MessageSecurityMode.None,
    securityPolicy: opcua.SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0 },
  });
  await client.connect(url);
  const session = await client.createSession();
  const times = [];
  let bad = 0;
  for (let r = 0; r < Number(roundsText); ++r) {
    const t0 = process.hrtime.bigint();
    const values = await session.read(nodes);
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
    bad = values.filter((v) => !v.statusCode.isGood()).length;
  }
  times.sort((a, b) => a - b);
  console.log(`READ ${times[Math.floor(times.length / 2)].toFixed(3)} ${bad}`);
  await session.close();
  await client.disconnect();
}

main()
  .then(() => {
    clearTimeout(deadline);
    process.exit(0);
  })
  .catch((err) => {
    console.log(`ERROR ${err.message}`);
    process.exit(1);
  });
