// A generic OPC UA client for the station's tests: connects as the JSON
// argument says, runs its steps in order and prints one JSON line with what
// each step found. Errors become texts in the answer, never an exit code, so
// the test sees what failed where.
//
//   node station_client.js '{"url": "opc.tcp://127.0.0.1:4840", "mode": "None",
//     "pki": "/tmp/client-pki", "user": "operator", "password": "pw",
//     "steps": [{"op": "browse", "path": ["Котельная", "Calc"]}, ...]}'
//
// Steps: browse (follows display names from Objects, answers the last node
// id), read (a node's value, status and source time), history (a raw read
// from start to end, following continuation points). With "sessions": N
// instead of steps it makes up to N sessions on one connection without
// activating any and answers how many were made and the first refusal.
"use strict";
const opcua = require("node-opcua");

function statusName(code) {
  return code && code.name ? code.name : String(code);
}

async function browsePath(session, names) {
  let node = "i=85";
  for (const name of names) {
    const result = await session.browse({
      nodeId: node,
      referenceTypeId: "HierarchicalReferences",
      includeSubtypes: true,
      browseDirection: opcua.BrowseDirection.Forward,
      resultMask: 63,
    });
    if (result.statusCode.isNotGood()) return { error: statusName(result.statusCode), at: name };
    const found = result.references.find((r) => r.displayName.text === name || r.displayName.text.trim() === name);
    if (!found)
      return { error: "not found", at: name, seen: result.references.map((r) => r.displayName.text) };
    node = found.nodeId.toString();
  }
  return { nodeId: node };
}

async function read(session, nodeId) {
  const dv = await session.read({ nodeId, attributeId: opcua.AttributeIds.Value }, 0);
  return {
    status: statusName(dv.statusCode),
    value: dv.value && dv.value.value !== undefined && dv.value.value !== null ? Number(dv.value.value) : null,
    sourceTime: dv.sourceTimestamp ? dv.sourceTimestamp.getTime() : null,
  };
}

async function history(session, step) {
  const values = [];
  let continuationPoint = null;
  let pages = 0;
  for (; pages < (step.maxPages || 100); ++pages) {
    const request = new opcua.HistoryReadRequest({
      historyReadDetails: new opcua.ReadRawModifiedDetails({
        isReadModified: false,
        startTime: new Date(step.start),
        endTime: new Date(step.end),
        numValuesPerNode: step.numValues || 0,
        returnBounds: false,
      }),
      timestampsToReturn: opcua.TimestampsToReturn.Source,
      releaseContinuationPoints: false,
      nodesToRead: [{ nodeId: step.nodeId, continuationPoint }],
    });
    let response;
    try {
      response = await session.historyRead(request);
    } catch (e) {
      return { error: e.message, pages, count: values.length };
    }
    if (response.responseHeader.serviceResult.isNotGood())
      return { error: statusName(response.responseHeader.serviceResult), pages };
    const result = response.results[0];
    if (result.statusCode.isNotGood()) return { error: statusName(result.statusCode), pages, count: values.length };
    for (const dv of result.historyData.dataValues)
      values.push({ time: dv.sourceTimestamp.getTime(), value: dv.value ? Number(dv.value.value) : null });
    continuationPoint = result.continuationPoint;
    if (!continuationPoint || continuationPoint.length === 0) {
      ++pages;
      break;
    }
  }
  return { pages, count: values.length, first: values[0], last: values[values.length - 1], values: step.all ? values : undefined };
}

async function sessions(client, count) {
  let made = 0;
  let refusal = null;
  for (let i = 0; i < count; ++i) {
    // Created and never activated: the cheapest session a client can ask for.
    const request = new opcua.CreateSessionRequest({
      clientDescription: { applicationUri: "urn:mrl:test:client", applicationName: { text: "MRLTestClient" } },
      endpointUrl: client.endpointUrl,
      sessionName: "hostile " + i,
      clientNonce: Buffer.alloc(32, i & 0xff),
      clientCertificate: null,
      requestedSessionTimeout: 60000,
    });
    const response = await new Promise((resolve) =>
      client.performMessageTransaction(request, (err, response) => resolve(err || response)),
    );
    if (response instanceof Error) {
      refusal = response.message;
      break;
    }
    ++made;
  }
  return { made, refusal };
}

async function main() {
  const spec = JSON.parse(process.argv[2]);
  const answer = { steps: [] };
  const certificateManager = new opcua.OPCUACertificateManager({
    rootFolder: spec.pki,
    automaticallyAcceptUnknownCertificate: true,
  });
  await certificateManager.initialize();
  const secured = spec.mode !== "None";
  const client = opcua.OPCUAClient.create({
    applicationName: "MRLTestClient",
    applicationUri: "urn:mrl:test:client",
    securityMode: opcua.MessageSecurityMode[spec.mode],
    securityPolicy: secured ? opcua.SecurityPolicy.Basic256Sha256 : opcua.SecurityPolicy.None,
    endpointMustExist: false,
    connectionStrategy: { maxRetry: 0, initialDelay: 100, maxDelay: 200 },
    clientCertificateManager: certificateManager,
    requestedSessionTimeout: 60000,
  });
  try {
    await client.connect(spec.url);
  } catch (e) {
    answer.connect = e.message;
    console.log(JSON.stringify(answer));
    return;
  }
  answer.connect = "ok";
  if (spec.sessions) {
    answer.sessions = await sessions(client, spec.sessions);
    console.log(JSON.stringify(answer));
    await client.disconnect();
    return;
  }
  let session;
  try {
    const identity =
      spec.user !== undefined
        ? { type: opcua.UserTokenType.UserName, userName: spec.user, password: spec.password }
        : { type: opcua.UserTokenType.Anonymous };
    session = await client.createSession(identity);
    answer.session = "ok";
  } catch (e) {
    answer.session = e.message;
    console.log(JSON.stringify(answer));
    await client.disconnect();
    return;
  }
  for (const step of spec.steps || []) {
    try {
      if (step.op === "browse") answer.steps.push(await browsePath(session, step.path));
      else if (step.op === "read") answer.steps.push(await read(session, step.nodeId));
      else if (step.op === "history") answer.steps.push(await history(session, step));
      else answer.steps.push({ error: "unknown step " + step.op });
    } catch (e) {
      answer.steps.push({ error: e.message });
    }
  }
  console.log(JSON.stringify(answer));
  await session.close();
  await client.disconnect();
}

main().catch((e) => {
  console.log(JSON.stringify({ fatal: e.message }));
});
