#!/usr/bin/python3
"""An SMTP server for the tests, served by aiosmtpd (not our code) on
127.0.0.1 with a port of the system's choice.

  smtp_server.py --mode plain|starttls|tls|silent --record DIR
                 [--cert PEM --key PEM] [--auth USER:PASSWORD]

plain: no TLS; starttls: STARTTLS offered and required before anything else;
tls: TLS from the first byte; silent: accepts connections and never answers.
With --auth every message needs AUTH LOGIN (or PLAIN) with that login. Each
message received is written to DIR as one JSON file (envelope, login, the
message bytes in base64). Prints "READY <port>" when it listens.
"""
import argparse
import asyncio
import base64
import email
import email.policy
import json
import os
import signal
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult, LoginPassword

parser = argparse.ArgumentParser()
parser.add_argument("--mode", required=True)
parser.add_argument("--record", required=True)
parser.add_argument("--cert")
parser.add_argument("--key")
parser.add_argument("--auth")
args = parser.parse_args()

counter = 0


class Handler:
    async def handle_DATA(self, server, session, envelope):
        global counter
        counter += 1
        raw = envelope.original_content or envelope.content
        message = email.message_from_bytes(raw, policy=email.policy.default)
        parts = list(message.iter_parts()) if message.is_multipart() else [message]
        record = {
            "mail_from": envelope.mail_from,
            "rcpt_tos": envelope.rcpt_tos,
            "login": session.auth_data.decode() if isinstance(session.auth_data, bytes) else session.auth_data,
            "tls": session.ssl is not None or server.transport.get_extra_info("ssl_object") is not None,
            "subject": str(message["subject"]),
            "from": str(message["from"]),
            "to": [a.addr_spec for a in message["to"].addresses],
            "content_type": message.get_content_type(),
            "body": parts[0].get_content(),
            "body_type": str(parts[0]["content-type"]),
            "attachments": [{"filename": p.get_filename(), "data": base64.b64encode(p.get_content()).decode()}
                            for p in parts[1:]],
        }
        path = os.path.join(args.record, "message%03d.json" % counter)
        with open(path + ".tmp", "w") as f:
            json.dump(record, f)
        os.rename(path + ".tmp", path)
        return "250 OK"


def authenticator(server, session, envelope, mechanism, auth_data):
    if not isinstance(auth_data, LoginPassword):
        return AuthResult(success=False, handled=False)
    user, password = args.auth.split(":", 1)
    if auth_data.login.decode() == user and auth_data.password.decode() == password:
        return AuthResult(success=True, auth_data=auth_data.login)
    return AuthResult(success=False, handled=False)


def context():
    ctx = ssl.create_default_context(ssl.Purpose.CLIENT_AUTH)
    ctx.load_cert_chain(args.cert, args.key)
    return ctx


def factory():
    kwargs = {}
    if args.auth:
        kwargs.update(authenticator=authenticator, auth_required=True, auth_require_tls=False)
    if args.mode == "starttls":
        kwargs.update(tls_context=context(), require_starttls=True)
    return SMTP(Handler(), hostname="peer.test", **kwargs)


async def silent(reader, writer):
    await reader.read()  # holds the connection, says nothing
    writer.close()


async def main():
    loop = asyncio.get_running_loop()
    if args.mode == "silent":
        server = await asyncio.start_server(silent, "127.0.0.1", 0)
    else:
        server = await loop.create_server(
            factory, "127.0.0.1", 0, ssl=context() if args.mode == "tls" else None)
    stop = loop.create_future()
    loop.add_signal_handler(signal.SIGTERM, stop.set_result, None)
    print("READY %d" % server.sockets[0].getsockname()[1], flush=True)
    await stop
    server.close()


asyncio.run(main())
