#!/usr/bin/python3
"""A local HTTPS stand-in for the messenger APIs: records every request as a
JSON line (method, path, decoded query, headers, body) and answers from a
script of replies, the last one repeated.

  messenger_mock.py CERT KEY LOG REPLIES_JSON [--seconds N] [--port P]
REPLIES_JSON is a list of [status, body, delay_seconds]. Listens on port P of
127.0.0.1 (any free one without it) and prints "port N".
"""
import http.server
import json
import ssl
import sys
import threading
import time
import urllib.parse


def main():
    cert, key, log_path, replies = sys.argv[1], sys.argv[2], sys.argv[3], json.loads(sys.argv[4])
    options = dict(zip(sys.argv[5::2], sys.argv[6::2]))
    seconds = float(options.get("--seconds", 120))
    port = int(options.get("--port", 0))
    lock = threading.Lock()
    state = {"n": 0}
    log = open(log_path, "a", buffering=1)

    class Handler(http.server.BaseHTTPRequestHandler):
        protocol_version = "HTTP/1.1"

        def log_message(self, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length else ""
            url = urllib.parse.urlsplit(self.path)
            with lock:
                index = min(state["n"], len(replies) - 1)
                state["n"] += 1
                log.write(json.dumps({
                    "method": self.command, "path": url.path,
                    "query": urllib.parse.parse_qs(url.query, keep_blank_values=True),
                    "headers": {k.lower(): v for k, v in self.headers.items()}, "body": body,
                    "time": time.time()}) + "\n")
            status, text, delay = replies[index]
            if delay:
                time.sleep(delay)
            data = text.encode("utf-8")
            self.send_response(status)
            self.send_header("Content-Type", "application/json")
            self.send_header("Content-Length", str(len(data)))
            self.end_headers()
            self.wfile.write(data)

        do_GET = answer
        do_POST = answer

    server = http.server.ThreadingHTTPServer(("127.0.0.1", port), Handler)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)
    server.socket = context.wrap_socket(server.socket, server_side=True)
    print("port", server.server_address[1], flush=True)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    time.sleep(seconds)
    return 0


if __name__ == "__main__":
    sys.exit(main())
