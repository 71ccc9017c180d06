#!/usr/bin/env python3
"""A stand-in Discord webhook for the demo, on 127.0.0.1.

Answers every POST with 204 No Content, as Discord does, and appends the
request's body (one JSON message) as one line to the file named on the command
line. Prints "listening on 127.0.0.1:PORT" once it listens on a free port.
"""
import http.server
import sys


class Sink(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        with open(sys.argv[1], "ab") as out:
            out.write(body + b"\n")
        self.send_response(204)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def log_message(self, *args):
        pass


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: webhook_sink.py BODIES_FILE")
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Sink)
    print("listening on 127.0.0.1:%d" % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    main()
