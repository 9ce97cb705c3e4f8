#!/usr/bin/env python3
"""RFC 3161 time-stamp server for the release tests, loopback only, answering with `openssl ts -reply`.

  tsa_server.py --folder F --port-file P
F holds tsa.cnf (an `openssl ts` configuration naming the signer's certificate and key); the port
is written to P once the server listens.
"""
import argparse
import http.server
import os
import subprocess
import tempfile


class Handler(http.server.BaseHTTPRequestHandler):
    def log_message(self, fmt, *args):
        pass

    def do_POST(self):
        query = self.rfile.read(int(self.headers.get("Content-Length", "0")))
        with tempfile.TemporaryDirectory() as scratch:
            q, r = os.path.join(scratch, "q.tsq"), os.path.join(scratch, "r.tsr")
            with open(q, "wb") as f:
                f.write(query)
            done = subprocess.run(["openssl", "ts", "-reply", "-config", self.server.config, "-queryfile", q, "-out", r],
                                  capture_output=True)
            if done.returncode != 0:
                self.send_error(500)
                return
            with open(r, "rb") as f:
                body = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--folder", required=True)
    ap.add_argument("--port-file", required=True)
    a = ap.parse_args()
    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    server.config = os.path.join(a.folder, "tsa.cnf")
    with open(a.port_file + ".tmp", "w") as f:
        f.write("%d\n" % server.server_address[1])
    os.replace(a.port_file + ".tmp", a.port_file)
    server.serve_forever()


if __name__ == "__main__":
    main()
