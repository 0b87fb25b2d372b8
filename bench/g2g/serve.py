#!/usr/bin/env python3
"""Serves the benchmark page on 127.0.0.1 and takes its result.

    serve.py PAGE_DIR LIB_DIR RESULT_FILE PORT_FILE TOKEN_FILE

GET /… serves PAGE_DIR, GET /lib/… serves LIB_DIR (web/lib), GET /token the page's access token
from TOKEN_FILE (so it is in no URL, command line or browser history); POST /result writes the
body to RESULT_FILE. The chosen port is written to PORT_FILE once the server listens."""
import http.server
import os
import sys

page_dir, lib_dir, result_file, port_file, token_file = sys.argv[1:6]


class Handler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map,
                      ".js": "text/javascript"}

    def translate_path(self, path):
        path = path.split("?", 1)[0]
        if path.startswith("/lib/"):
            return os.path.join(lib_dir, os.path.normpath(path[5:]).lstrip("/."))
        return os.path.join(page_dir, os.path.normpath(path).lstrip("/."))

    def do_GET(self):
        if self.path != "/token":
            return super().do_GET()
        try:
            with open(token_file, "rb") as token:
                body = token.read().strip()
        except OSError:
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        if self.path == "/result":
            with open(result_file + ".part", "wb") as out:
                out.write(body)
            os.replace(result_file + ".part", result_file)
        self.send_response(204)
        self.end_headers()

    def log_message(self, *args):
        pass


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
with open(port_file + ".part", "w") as out:
    out.write(str(server.server_address[1]))
os.replace(port_file + ".part", port_file)
server.serve_forever()
