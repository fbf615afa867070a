#!/usr/bin/env python3
"""HTTP server on loopback for the service tests.

Prints its port on the first line of standard output, then answers every request from
the canned answers it was given and appends a record of the request, as one JSON object
per line, to the log file. It exits when its parent process goes away.

  --routes JSON  maps a path to a list of answers, given in turn; the last one repeats.
                 An answer is {"status": 200, "body": "...", "delay": seconds,
                 "hang": true}. A hanging answer never replies (until the server ends).
                 Paths without a route get 404 with an empty body.
  --log FILE     where the records go: method, path, query, params (query and form body
                 decoded, in order) and body.
  --parent PID   the process whose end ends the server (default: the parent process as
                 found at start-up, which may already be gone on a slow start).
"""

import argparse
import json
import os
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--routes", default="{}")
    parser.add_argument("--log", required=True)
    parser.add_argument("--parent", type=int, default=os.getppid())
    args = parser.parse_args()

    routes = json.loads(args.routes)
    served = {}
    lock = threading.Lock()
    stopping = threading.Event()

    class Handler(BaseHTTPRequestHandler):
        def do_GET(self):
            self.answer()

        def do_POST(self):
            self.answer()

        def log_message(self, format, *args):
            pass

        def answer(self):
            length = int(self.headers.get("Content-Length") or 0)
            body = self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""
            parts = urllib.parse.urlsplit(self.path)
            params = urllib.parse.parse_qsl(parts.query, keep_blank_values=True)

            if "x-www-form-urlencoded" in (self.headers.get("Content-Type") or ""):
                params += urllib.parse.parse_qsl(body, keep_blank_values=True)

            record = {
                "method": self.command,
                "path": parts.path,
                "query": parts.query,
                "params": [[name, value] for name, value in params],
                "body": body,
            }

            with lock:
                answers = routes.get(parts.path)
                index = served.get(parts.path, 0)
                served[parts.path] = index + 1

                with open(args.log, "a", encoding="utf-8") as log:
                    log.write(json.dumps(record) + "\n")

            if not answers:
                answer = {"status": 404, "body": ""}
            else:
                answer = answers[min(index, len(answers) - 1)]

            if answer.get("hang"):
                stopping.wait(120)
                return

            if answer.get("delay"):
                time.sleep(float(answer["delay"]))

            payload = answer.get("body", "").encode("utf-8")
            self.send_response(int(answer.get("status", 200)))
            self.send_header("Content-Type", answer.get("type", "application/json"))
            self.send_header("Content-Length", str(len(payload)))
            self.end_headers()
            self.wfile.write(payload)

    server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.daemon_threads = True

    def parent_alive():
        if os.getppid() == args.parent:
            return True
        try:
            os.kill(args.parent, 0)
            return True
        except ProcessLookupError:
            return False
        except PermissionError:
            return True

    def watch_parent():
        while parent_alive():
            time.sleep(0.2)
        stopping.set()
        os._exit(0)

    threading.Thread(target=watch_parent, daemon=True).start()

    print(server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == "__main__":
    sys.exit(main())
