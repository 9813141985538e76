"""A static server for the built site on localhost, with the headers a host must send.

It serves build/web/site as any static HTTPS host would (here over plain HTTP on 127.0.0.1, which
browsers treat as a secure context), with the Content-Security-Policy and the MIME types the page
needs. `python3 tests/web/site_server.py SITE [PORT]` serves until interrupted and prints the URL.
"""

import functools
import http.server
import sys
import threading

# The headers the page needs from its host (the README lists them for makers).
HEADERS = {
    "Content-Security-Policy": "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; "
    "object-src 'none'; base-uri 'self'; form-action 'none'; frame-ancestors 'none'",
    "X-Content-Type-Options": "nosniff",
    "Cross-Origin-Opener-Policy": "same-origin",
    "Cache-Control": "no-cache",
}
TYPES = {
    ".wasm": "application/wasm",
    ".js": "text/javascript",
    ".webmanifest": "application/manifest+json",
    ".svg": "image/svg+xml",
}


class SiteHandler(http.server.SimpleHTTPRequestHandler):
    extensions_map = {**http.server.SimpleHTTPRequestHandler.extensions_map, **TYPES}
    headers_to_send = HEADERS

    def end_headers(self):
        for name, value in self.headers_to_send.items():
            self.send_header(name, value)
        super().end_headers()

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass


class SiteServer:
    """Serves `site` on 127.0.0.1 in a thread; `url` is the site's root. `headers` replaces the
    headers above (for a test of a host that sends others)."""

    def __init__(self, site, port=0, headers=None):
        handler_class = SiteHandler
        if headers is not None:
            handler_class = type("OtherHostHandler", (SiteHandler,), {"headers_to_send": headers})
        handler = functools.partial(handler_class, directory=str(site))
        self.httpd = http.server.ThreadingHTTPServer(("127.0.0.1", port), handler)
        self.url = f"http://127.0.0.1:{self.httpd.server_address[1]}/"
        self.thread = threading.Thread(target=self.httpd.serve_forever, daemon=True)

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.httpd.shutdown()
        self.httpd.server_close()


if __name__ == "__main__":
    with SiteServer(sys.argv[1], int(sys.argv[2]) if len(sys.argv) > 2 else 0) as server:
        print(server.url, flush=True)
        try:
            threading.Event().wait()
        except KeyboardInterrupt:
            pass
