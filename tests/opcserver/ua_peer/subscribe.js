// A node-opcua client that subscribes, for the station's subscription tests.
//   node subscribe.js data <url> <nodeId> <count>      the first <count> data changes of a variable
//   node subscribe.js event <url> <minSeverity>         the first event of the Server object with at least that severity
//   node subscribe.js flood <url> <count>               <count> Publish requests at once, answers counted by status
// Options after these: --user=<name> --password=<text> (else anonymous).
// Prints one line per finding ("VALUE 2.5", "EVENT {...}", "FLOOD {...}") and
// "DONE" at the end; ends by itself after 60 s at the latest (exit code 2).
"use strict";
const opcua = require("node-opcua");

const [mode, url, arg1, arg2] = process.argv.slice(2);
const option = (name) => {
  const hit = process.argv.find((a) => a.startsWith(`--${name}=`));
  return hit === undefined ? undefined : hit.slice(name.length + 3);
};
const deadline = setTimeout(() => {
  console.log("TIMEOUT");
  process.exit(2);
}, 60000);

async function main() {
  const client = opcua.OPCUAClient.create({
    endpointMustExist: false,
    securityMode: opcua.MessageSecurityMode.None,
    securityPolicy: opcua.SecurityPolicy.None,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    requestedSessionTimeout: 30000,
  });
  await client.connect(url);
  const user = option("user");
  const session = await client.createSession(
    user === undefined
      ? undefined
      : { type: opcua.UserTokenType.UserName, userName: user, password: option("password") || "" },
  );
  try {
    if (mode === "data") await data(session, arg1, Number(arg2));
    else if (mode === "event") await event(session, Number(arg1));
    else if (mode === "flood") await flood(session, Number(arg1));
    else throw new Error(`unknown mode ${mode}`);
  } finally {
    await session.close().catch(() => {});
    await client.disconnect().catch(() => {});
  }
  console.log("DONE");
}

// An Int64 comes as [high, low].
const number = (v) => (Array.isArray(v) && v.length === 2 ? v[0] * 4294967296 + v[1] : v);

function subscription(session) {
  return opcua.ClientSubscription.create(session, {
    requestedPublishingInterval: 200,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 100,
    publishingEnabled: true,
    priority: 1,
  });
}

async function data(session, nodeId, count) {
  const sub = subscription(session);
  const item = await sub.monitor(
    { nodeId: opcua.resolveNodeId(nodeId), attributeId: opcua.AttributeIds.Value },
    { samplingInterval: 0, discardOldest: true, queueSize: 10 },
    opcua.TimestampsToReturn.Both,
  );
  await new Promise((resolve) => {
    let seen = 0;
    item.on("changed", (dv) => {
      console.log(`VALUE ${number(dv.value.value)} ${dv.statusCode.name} ${dv.sourceTimestamp ? dv.sourceTimestamp.getTime() : 0}`);
      if (++seen >= count) resolve();
    });
  });
  await sub.terminate();
}

async function event(session, minSeverity) {
  const fields = ["EventId", "EventType", "SourceNode", "SourceName", "Time", "ReceiveTime", "Message", "Severity"];
  const filter = opcua.constructEventFilter(fields);
  filter.whereClause = new opcua.ContentFilter({
    elements: [
      new opcua.ContentFilterElement({
        filterOperator: opcua.FilterOperator.GreaterThanOrEqual,
        filterOperands: [
          new opcua.SimpleAttributeOperand({
            typeDefinitionId: opcua.resolveNodeId("BaseEventType"),
            browsePath: [{ namespaceIndex: 0, name: "Severity" }],
            attributeId: opcua.AttributeIds.Value,
          }),
          new opcua.LiteralOperand({ value: { dataType: opcua.DataType.UInt16, value: minSeverity } }),
        ],
      }),
    ],
  });
  const sub = subscription(session);
  const item = await sub.monitor(
    { nodeId: opcua.resolveNodeId("Server"), attributeId: opcua.AttributeIds.EventNotifier },
    { samplingInterval: 0, discardOldest: true, queueSize: 100, filter },
    opcua.TimestampsToReturn.Both,
  );
  await new Promise((resolve) => {
    item.on("changed", (values) => {
      const e = {};
      fields.forEach((f, i) => {
        const v = values[i].value;
        e[f] = v === null || v === undefined ? null : v.text !== undefined ? v.text : v.toString();
      });
      console.log(`EVENT ${JSON.stringify(e)}`);
      resolve();
    });
  });
  await sub.terminate();
}

async function flood(session, count) {
  const created = await session.createSubscription({
    requestedPublishingInterval: 1000,
    requestedLifetimeCount: 600,
    requestedMaxKeepAliveCount: 10,
    maxNotificationsPerPublish: 10,
    publishingEnabled: true,
    priority: 1,
  });
  // The server keeps a few requests waiting for its publishing cycles: the
  // count is printed once every request beyond those was answered.
  const kept = 64;
  const counts = {};
  let answered = 0;
  await new Promise((resolve) => {
    for (let i = 0; i < count; ++i)
      session.publish(new opcua.PublishRequest({ subscriptionAcknowledgements: [] }), (err, response) => {
        const name = err
          ? (err.response && err.response.responseHeader.serviceResult.name) || "error"
          : response.responseHeader.serviceResult.name;
        counts[name] = (counts[name] || 0) + 1;
        if (++answered >= count - kept) resolve();
      });
  });
  console.log(`FLOOD ${JSON.stringify(counts)}`);
  await session.deleteSubscriptions({ subscriptionIds: [created.subscriptionId] }).catch(() => {});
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
