#!/usr/bin/env python3
"""Holds many connections to the listener and measures what that costs it.

hostile_client.py <port> <server pid> [connections]
Prints the server's resident memory and the median latency of a fresh
connection's GET /ping, quiet and then with `connections` held open by this
one client (half idle, half with a partial request header), and the ratios.
"""
import socket
import statistics
import sys
import time


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def fresh_ping(port):
    begun = time.perf_counter()
    with socket.create_connection(("127.0.0.1", port), timeout=10) as s:
        s.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n")
        while s.recv(4096):
            pass
    return time.perf_counter() - begun


def median_ping_ms(port, rounds=50):
    return statistics.median(fresh_ping(port) for _ in range(rounds)) * 1000


def main():
    port, pid = int(sys.argv[1]), int(sys.argv[2])
    count = int(sys.argv[3]) if len(sys.argv) > 3 else 2000
    median_ping_ms(port, 20)  # warm up
    quiet_rss, quiet_ping = rss_kib(pid), median_ping_ms(port)

    held = []
    for i in range(count):
        try:
            s = socket.create_connection(("127.0.0.1", port), timeout=10)
            if i % 2:
                s.sendall(b"GET /ping HTTP/1.1\r\nHost: 127.0")
            held.append(s)
        except OSError:
            pass
    time.sleep(1)
    loaded_rss, loaded_ping = rss_kib(pid), median_ping_ms(port)
    open_at_server = 0
    for s in held:
        s.setblocking(False)
        try:
            if s.recv(1) == b"":
                continue
        except BlockingIOError:
            open_at_server += 1
        except OSError:
            continue
    for s in held:
        s.close()

    print(f"{count} connections held by one client (half idle, half with a partial header), "
          f"{open_at_server} still open at the end")
    print(f"{'':24}{'quiet':>12}{'hostile':>12}{'change':>12}")
    print(f"{'resident memory (MiB)':24}{quiet_rss / 1024:12.1f}{loaded_rss / 1024:12.1f}"
          f"{(loaded_rss - quiet_rss) / 1024:+12.1f}")
    print(f"{'fresh ping median (ms)':24}{quiet_ping:12.3f}{loaded_ping:12.3f}{loaded_ping / quiet_ping:11.2f}x")
    print("goal: memory growth at most 4 MiB, ping latency at most 2x the quiet one")


if __name__ == "__main__":
    main()
