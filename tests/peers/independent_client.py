#!/usr/bin/python3
"""A calculation client written from the protocol description alone, with nothing of this
project's code: it leaves a presence file, answers every "Client_Info" request with its
description, and records every command it receives (one JSON object a line). "Restart" rewrites
its presence file with a new file ID; "Shut_Down" removes it and ends the program. SIGTERM and
SIGINT remove the file too.

Field encoding: little-endian; Integer 4 bytes, Double 8; a String is its length in UTF-16 code
units, then (when not empty) the Integer 2 and the code units; the end marker is the String CR LF.
"""

import argparse
import json
import os
import signal
import socket
import struct
import sys

HEADER_ID = "QX_UDP"
LAYOUT_VERSION = 2
PRESENCE_ID = "Brennik"
PRESENCE_VERSION = 2
UMT_REQUEST, UMT_INFO, UMT_COMMAND = 2, 3, 5


def put_int(value):
    return struct.pack("<i", value)


def put_double(value):
    return struct.pack("<d", value)


def put_str(text):
    units = text.encode("utf-16-le")
    if not units:
        return put_int(0)
    return put_int(len(units) // 2) + put_int(2) + units


class Reader:
    def __init__(self, data):
        self.data, self.at = data, 0

    def take(self, count):
        if count < 0 or self.at + count > len(self.data):
            raise ValueError("cut short")
        chunk = self.data[self.at:self.at + count]
        self.at += count
        return chunk

    def int(self):
        return struct.unpack("<i", self.take(4))[0]

    def str(self):
        length = self.int()
        if length == 0:
            return ""
        if self.int() != 2:
            raise ValueError("char size")
        return self.take(2 * length).decode("utf-16-le", errors="replace")


def datagram(sender_ip, sender_port, sender_name, kind, number, param, reply_id, contents):
    return (put_str(HEADER_ID) + put_int(LAYOUT_VERSION) + put_str(sender_ip) +
            put_int(sender_port) + put_str(sender_name) + put_int(kind) + put_int(number) +
            put_str(param) + put_int(reply_id) + put_int(len(contents)) + contents)


def parse(data):
    r = Reader(data)
    if r.str() != HEADER_ID or r.int() != LAYOUT_VERSION:
        raise ValueError("header")
    message = {"sender_ip": r.str(), "sender_port": r.int(), "sender_name": r.str(),
               "type": r.int() & 0xFF, "id": r.int(), "param": r.str(), "reply_id": r.int()}
    message["contents"] = r.take(r.int())
    return message


class Peer:
    def __init__(self, args):
        self.args = args
        self.ip = "127.0.0.1"
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((self.ip, args.port))
        self.port = self.sock.getsockname()[1]
        self.folder = os.path.join(args.share_dir, "Clients_V4")
        os.makedirs(self.folder, exist_ok=True)
        self.presence = os.path.join(self.folder, "independent_%d.clt" % self.port)
        self.file_id = 0
        self.message_id = 1000
        self.jobs_done = 0

    def write_presence(self):
        self.file_id += 1
        body = (put_str(PRESENCE_ID) + put_int(PRESENCE_VERSION) + put_str(self.args.owner) +
                put_str(self.ip) + put_int(self.port) + put_int(self.file_id))
        hidden = os.path.join(self.folder, ".independent_%d.tmp" % self.port)
        with open(hidden, "wb") as f:
            f.write(body)
        os.replace(hidden, self.presence)

    def remove_presence(self):
        try:
            os.remove(self.presence)
        except FileNotFoundError:
            pass

    def description(self):
        a = self.args
        return (put_str(self.ip) + put_int(self.port) + put_str(a.name) + put_str(a.location) +
                put_str(a.job) + put_int(a.job_pos) + put_int(a.queue) + put_int(self.jobs_done) +
                put_int(a.duration) + put_double(a.cpu_mhz) + put_int(a.cores) + put_str(a.os) +
                put_str("\r\n"))

    def send(self, kind, param, reply_id, contents, to):
        self.message_id += 1
        self.sock.sendto(datagram(self.ip, self.port, "independent:" + self.args.owner, kind,
                                  self.message_id, param, reply_id, contents), to)

    def record(self, entry):
        with open(self.args.record, "a", encoding="utf-8") as f:
            f.write(json.dumps(entry) + "\n")

    def run(self):
        self.write_presence()
        while True:
            data, source = self.sock.recvfrom(65536)
            try:
                message = parse(data)
            except (ValueError, struct.error):
                continue
            if message["type"] == UMT_REQUEST and message["param"] == "Client_Info":
                self.send(UMT_INFO, "Client_Info", message["id"], self.description(), source)
            elif message["type"] == UMT_COMMAND:
                try:
                    parameter = Reader(message["contents"]).str()
                except (ValueError, struct.error):
                    parameter = None
                self.record({"command": message["param"], "parameter": parameter,
                             "from_port": source[1]})
                if message["param"] == "Restart":
                    self.write_presence()
                elif message["param"] == "Shut_Down":
                    self.remove_presence()
                    return


def main():
    p = argparse.ArgumentParser(description=__doc__)
    p.add_argument("--share-dir", required=True)
    p.add_argument("--port", type=int, default=0)
    p.add_argument("--record", required=True)
    p.add_argument("--name", default="independent:peer")
    p.add_argument("--owner", default="peer")
    p.add_argument("--cpu-mhz", type=float, default=4321.5)
    p.add_argument("--cores", type=int, default=3)
    p.add_argument("--os", default="IndependentOS 1.0")
    p.add_argument("--job", default="job \"x\"")
    p.add_argument("--job-pos", type=int, default=17)
    p.add_argument("--queue", type=int, default=4)
    p.add_argument("--duration", type=int, default=90)
    p.add_argument("--location", default="/opt/independent")
    peer = Peer(p.parse_args())

    def stop(*_):
        peer.remove_presence()
        sys.exit(0)

    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGINT, stop)
    peer.run()


if __name__ == "__main__":
    main()
