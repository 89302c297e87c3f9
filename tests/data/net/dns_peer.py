#!/usr/bin/python3
"""A small authoritative DNS server for the resolver's namespace test (python3-dnslib, UDP and TCP).

Usage: dns_peer.py ADDRESS PORT LOG

Zone (every other name: NXDOMAIN):
  multi.test  A 192.0.2.1, 192.0.2.2      AAAA 2001:db8::1, 2001:db8::2
  dual.test   A 127.0.0.1                 AAAA ::1
  v6only.test AAAA 2001:db8::7
  slow.test   A 192.0.2.9, answered after 400 ms
Every question is appended to LOG as "NAME TYPE" (one line, flushed) so the test can count lookups.
Prints "ready" once both listeners are up.
"""
import sys
import threading
import time

from dnslib import AAAA, A, QTYPE, RCODE, RR
from dnslib.server import BaseResolver, DNSServer

ZONE = {
    "multi.test.": {"A": ["192.0.2.1", "192.0.2.2"], "AAAA": ["2001:db8::1", "2001:db8::2"]},
    "dual.test.": {"A": ["127.0.0.1"], "AAAA": ["::1"]},
    "v6only.test.": {"AAAA": ["2001:db8::7"]},
    "slow.test.": {"A": ["192.0.2.9"]},
}
DELAY_S = {"slow.test.": 0.4}


class ZoneResolver(BaseResolver):
    def __init__(self, log_path):
        self.log_path = log_path
        self.lock = threading.Lock()

    def resolve(self, request, handler):
        reply = request.reply()
        name = str(request.q.qname).lower()
        qtype = QTYPE[request.q.qtype]
        with self.lock, open(self.log_path, "a") as log:
            log.write(f"{name} {qtype}\n")
        time.sleep(DELAY_S.get(name, 0))
        records = ZONE.get(name)
        if records is None:
            reply.header.rcode = RCODE.NXDOMAIN
            return reply
        for value in records.get(qtype, []):
            data = A(value) if qtype == "A" else AAAA(value)
            reply.add_answer(RR(request.q.qname, request.q.qtype, rdata=data, ttl=60))
        return reply


class QuietLogger:
    def __getattr__(self, _name):
        return lambda *args, **kwargs: None


def main():
    address, port, log_path = sys.argv[1], int(sys.argv[2]), sys.argv[3]
    resolver = ZoneResolver(log_path)
    servers = [DNSServer(resolver, address=address, port=port, tcp=tcp, logger=QuietLogger()) for tcp in (False, True)]
    for server in servers:
        server.start_thread()
    print("ready", flush=True)
    while all(server.isAlive() for server in servers):
        time.sleep(0.2)


if __name__ == "__main__":
    main()
