#!/usr/bin/env python3
"""A TCP proxy that cuts one connection part-way.

    cutproxy.py LISTEN_PORT TARGET_PORT CUT_BYTES

Listens on 127.0.0.1:LISTEN_PORT and forwards each connection to
127.0.0.1:TARGET_PORT, bytes as they are (TLS stays end to end). The first
connection whose answer bytes pass CUT_BYTES is closed at that point, both
ways; every other connection is left alone. Prints "ready" once it listens.
"""
import asyncio
import sys

cut_done = False


async def pipe(reader, writer, limit=None):
    global cut_done
    passed = 0
    try:
        while True:
            data = await reader.read(65536)
            if not data:
                break
            if limit is not None and not cut_done and passed + len(data) > limit:
                cut_done = True
                writer.write(data[: limit - passed])
                await writer.drain()
                break
            passed += len(data)
            writer.write(data)
            await writer.drain()
    except ConnectionError:
        pass
    writer.close()


async def serve(target, cut, client_reader, client_writer):
    try:
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        upstream = asyncio.create_task(pipe(client_reader, server_writer))
        await pipe(server_reader, client_writer, cut)
        upstream.cancel()
        server_writer.close()
    except ConnectionError:
        pass
    finally:
        client_writer.close()


async def main():
    listen, target, cut = int(sys.argv[1]), int(sys.argv[2]), int(sys.argv[3])
    server = await asyncio.start_server(lambda r, w: serve(target, cut, r, w), "127.0.0.1", listen, backlog=256)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
