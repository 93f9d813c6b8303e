#!/usr/bin/env python3
"""A loopback web server for download tests.

Serves the files under --root on 127.0.0.1 (a free port, printed as
"port N" once bound), and a few ways of serving them badly, named by one
segment anywhere in the path, which is then left out of it (so a pack's
version folder "stall/1.0" stalls the files of "1.0"):

  redirect  answers 302 to the path without the segment
  slow      sends the file in eight pieces, 150 ms apart
  stall     sends the headers of the file, then nothing, holding on
  gate      waits until the file <root>/.open exists, then serves it

A file that is not there answers 404. Every request is logged to --log as
"<path>\t<User-Agent>" (one line each), so tests can see what was asked.
"""

import argparse
import http.server
import os
import sys
import threading
import time

LOG_LOCK = threading.Lock()


def main() -> None:
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    args = parser.parse_args()
    root = os.path.realpath(args.root)

    class Handler(http.server.BaseHTTPRequestHandler):
        def log_message(self, *_args) -> None:
            pass

        def do_GET(self) -> None:  # noqa: N802 (the library's name)
            with LOG_LOCK, open(args.log, "a") as log:
                log.write(f"{self.path}\t{self.headers.get('User-Agent', '')}\n")
            segments = self.path.split("?", 1)[0].split("/")
            way = next((s for s in segments if s in ("redirect", "slow", "stall", "gate")), "")
            if way:
                segments.remove(way)
            path = "/".join(segments)
            if way == "redirect":
                self.send_response(302)
                self.send_header("Location", path)
                self.send_header("Content-Length", "0")
                self.end_headers()
                return
            file = os.path.realpath(os.path.join(root, path.lstrip("/")))
            if not file.startswith(root + os.sep) or not os.path.isfile(file):
                self.send_error(404)
                return
            if way == "gate":
                while not os.path.exists(os.path.join(root, ".open")):
                    time.sleep(0.02)
            with open(file, "rb") as f:
                body = f.read()
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            try:
                if way == "stall":
                    self.wfile.flush()
                    time.sleep(600)
                elif way == "slow":
                    piece = max(1, (len(body) + 7) // 8)
                    for at in range(0, len(body), piece):
                        self.wfile.write(body[at:at + piece])
                        self.wfile.flush()
                        time.sleep(0.15)
                else:
                    self.wfile.write(body)
            except (BrokenPipeError, ConnectionResetError):
                pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True
    print(f"port {server.server_address[1]}", flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
