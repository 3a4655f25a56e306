// A Modbus TCP slave whose holding registers count the reads: every read of
// holding registers (function 3) answers each register with the number of
// reads so far, so a device polling it sees a new value at every poll.
// Other functions get exception 1. Prints "READY <port>" once it listens on
// loopback (an ephemeral port); ends by itself after 120 s.
"use strict";
const net = require("net");

let reads = 0;
const server = net.createServer((socket) => {
  let pending = Buffer.alloc(0);
  socket.on("data", (chunk) => {
    pending = Buffer.concat([pending, chunk]);
    while (pending.length >= 7) {
      const length = pending.readUInt16BE(4);
      if (length < 2 || length > 260) return socket.destroy();
      if (pending.length < 6 + length) return;
      const frame = pending.subarray(0, 6 + length);
      pending = pending.subarray(6 + length);
      const tid = frame.readUInt16BE(0);
      const unit = frame[6];
      const fn = frame[7];
      let pdu;
      if (fn === 3 && frame.length >= 12) {
        const count = Math.min(frame.readUInt16BE(10), 125);
        ++reads;
        pdu = Buffer.alloc(2 + 2 * count);
        pdu[0] = 3;
        pdu[1] = 2 * count;
        for (let i = 0; i < count; ++i) pdu.writeUInt16BE(reads & 0xffff, 2 + 2 * i);
      } else {
        pdu = Buffer.from([fn | 0x80, 1]);
      }
      const head = Buffer.alloc(7);
      head.writeUInt16BE(tid, 0);
      head.writeUInt16BE(0, 2);
      head.writeUInt16BE(pdu.length + 1, 4);
      head[6] = unit;
      socket.write(Buffer.concat([head, pdu]));
    }
  });
  socket.on("error", () => {});
});
server.listen(0, "127.0.0.1", () => console.log(`READY ${server.address().port}`));
setTimeout(() => process.exit(0), 120000).unref();
process.on("SIGTERM", () => process.exit(0));
