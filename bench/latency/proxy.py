#!/usr/bin/env python3
"""A TCP proxy that delays every byte by a fixed one-way time, in both directions.

    proxy.py LISTEN_PORT TARGET_PORT DELAY_MS

Listens on 127.0.0.1:LISTEN_PORT and forwards each connection to
127.0.0.1:TARGET_PORT. Bytes are passed on as they are (TLS stays end to end);
each chunk leaves DELAY_MS after it arrived, so a request and its answer cost a
round trip of twice the delay, and a new connection costs one more round trip
before its first bytes are passed on, as a TCP handshake would. Prints "ready"
once it listens.
"""
import asyncio
import sys


async def pipe(reader, writer, delay):
    queue = asyncio.Queue()
    loop = asyncio.get_running_loop()

    async def send():
        while True:
            due, data = await queue.get()
            wait = due - loop.time()
            if wait > 0:
                await asyncio.sleep(wait)
            if not data:
                break
            writer.write(data)
            await writer.drain()
        writer.close()

    sender = asyncio.create_task(send())
    try:
        while True:
            data = await reader.read(65536)
            queue.put_nowait((loop.time() + delay, data))
            if not data:
                break
    except ConnectionError:
        queue.put_nowait((loop.time() + delay, b""))
    await sender


async def serve(target, delay, client_reader, client_writer):
    try:
        await asyncio.sleep(2 * delay)  # the TCP handshake's round trip
        server_reader, server_writer = await asyncio.open_connection("127.0.0.1", target)
        await asyncio.gather(pipe(client_reader, server_writer, delay), pipe(server_reader, client_writer, delay))
    except ConnectionError:
        pass
    finally:
        client_writer.close()


async def main():
    listen, target, delay = int(sys.argv[1]), int(sys.argv[2]), float(sys.argv[3]) / 1000
    server = await asyncio.start_server(lambda r, w: serve(target, delay, r, w), "127.0.0.1", listen, backlog=1024)
    print("ready", flush=True)
    async with server:
        await server.serve_forever()


asyncio.run(main())
