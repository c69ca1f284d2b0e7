"""A hostile DXtrade login peer: serves the login page and answers the login with one chosen abuse.

Usage: peer.py MODE. Prints "ready http=PORT" once listening on 127.0.0.1 (an ephemeral port),
then serves until terminated. MODE is one of:
  deep-json      login answer: 200,000 nested brackets (400 KB)
  deep-object    login answer: objects nested 10,000 deep, valid JSON
  huge-answer    login answer: a refused login whose errorMessage holds 2 MB
  echo-json      login answer: a refused login that echoes the request as JSON
  echo-400       login answer: status 400 whose body is the request body
  control-400    login answer: status 400, terminal controls and 1 MB of text
  huge-400       login answer: status 400 with a 50 MB body
  gzip-bomb      login page: 256 MiB of zeros, gzip-encoded (about 256 KB on the wire)
  accept-close   no HTTP at all: every TCP connection is accepted and closed at once
"""

import asyncio
import json
import socket
import sys
import zlib

from aiohttp import web

LOGIN_PAGE = '<html><head><meta name="csrf" content="csrf-1"></head><body>login</body></html>'
CONTROL_TEXT = "\x1b]0;pwned\x07\x1b[2Jcleared\r\nsecond line\x00end\x9b31m"


def gzip_of_zeros(size):
    packer = zlib.compressobj(9, zlib.DEFLATED, 31)
    chunk = bytes(1 << 20)
    parts = [packer.compress(chunk) for _ in range(size >> 20)]
    parts.append(packer.flush())
    return b"".join(parts)


class Peer:
    def __init__(self, mode):
        self.mode = mode
        self.bomb = gzip_of_zeros(256 << 20) if mode == "gzip-bomb" else b""

    async def login_page(self, request):
        if self.mode == "gzip-bomb":
            return web.Response(body=self.bomb, headers={"Content-Type": "text/html", "Content-Encoding": "gzip"})
        return web.Response(text=LOGIN_PAGE, content_type="text/html")

    async def login(self, request):
        text = await request.text()
        mode = self.mode
        if mode == "deep-json":
            return web.Response(text="[" * 200_000 + "]" * 200_000, content_type="application/json")
        if mode == "deep-object":
            return web.Response(text='{"a":' * 10_000 + "1" + "}" * 10_000, content_type="application/json")
        if mode == "huge-answer":
            return web.json_response({"loginInfoTO": {"successful": False, "errorMessage": "x" * 2_000_000}})
        if mode == "echo-json":
            return web.json_response({"loginInfoTO": {"successful": False}, "request": json.loads(text)})
        if mode == "echo-400":
            return web.Response(status=400, text=text)
        if mode == "control-400":
            return web.Response(status=400, text=CONTROL_TEXT + "y" * 1_000_000)
        if mode == "huge-400":
            return web.Response(status=400, body=b"z" * (50 << 20))
        return web.json_response({"loginInfoTO": {"successful": False}})


async def accept_and_close():
    """Accepts every connection and closes it before reading a byte (a TLS client's hello
    then meets a closed socket)."""
    async def close(reader, writer):
        writer.close()

    server = await asyncio.start_server(close, "127.0.0.1", 0)
    print(f"ready http={server.sockets[0].getsockname()[1]}", flush=True)
    await server.serve_forever()


async def main():
    if sys.argv[1] == "accept-close":
        await accept_and_close()
        return
    peer = Peer(sys.argv[1])
    app = web.Application(client_max_size=1 << 20)
    app.router.add_get("/", peer.login_page)
    app.router.add_post("/api/auth/login", peer.login)
    runner = web.AppRunner(app, handle_signals=False)
    await runner.setup()
    sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    sock.bind(("127.0.0.1", 0))
    await web.SockSite(runner, sock).start()
    print(f"ready http={sock.getsockname()[1]}", flush=True)
    await asyncio.Event().wait()


if __name__ == "__main__":
    asyncio.run(main())
