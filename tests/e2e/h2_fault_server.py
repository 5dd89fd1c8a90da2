#!/usr/bin/python3
"""A deliberately misbehaving HTTP/2 server for the transport tests, on Debian's h2 library.

It serves one theme from a JSON file over TLS (ALPN h2) on 127.0.0.1, a free port, and breaks
off, once, requests for files that went out on one connection:

  reset   the files' requests are answered once `batch` of them have arrived whole, except the
          one for `target`, whose stream is reset (RST_STREAM, INTERNAL_ERROR)
  goaway  once `batch` have arrived whole, those on streams below `target`'s are answered, then
          a GOAWAY names the last of them as the last stream and the connection closes: the
          others went out and are left behind

After that every request is answered. The setup file holds
  {"theme": <the answer to GET <prefix>/themes/1>, "files": {"<theme path>": "<bytes>", ...},
   "fault": "reset" | "goaway", "method": "PUT" | "GET", "batch": N, "target": "<theme path>"}
Prints "Port: N" once it listens, and writes "request C METHOD PATH" to LOG for each request
that arrived whole, before it answers, C the connection's number (1, 2, ...).

Usage: h2_fault_server.py SETUP CERT KEY LOG
"""
import json
import socket
import ssl
import sys
import threading

import h2.config
import h2.connection
import h2.errors
import h2.events
import h2.exceptions

PREFIX = "/theme-api/v1"
setup = json.load(open(sys.argv[1]))
log = open(sys.argv[4], "a")
lock = threading.Lock()
connections = 0
fault_pending = True


def note(line):
    with lock:
        log.write(line + "\n")
        log.flush()


def answer(conn, stream, status, body):
    conn.send_headers(stream, [(":status", str(status)), ("content-type", "application/json"),
                               ("content-length", str(len(body)))])
    conn.send_data(stream, body, end_stream=True)


def answer_request(conn, stream, method, path):
    if method == "GET" and path == PREFIX + "/themes/1":
        answer(conn, stream, 200, json.dumps(setup["theme"]).encode())
        return
    file = path[len(PREFIX + "/themes/1/files/"):]
    if method == "GET" and file in setup["files"]:
        answer(conn, stream, 200, setup["files"][file].encode())
    elif method in ("PUT", "DELETE"):
        answer(conn, stream, 200, b"{}")
    else:
        answer(conn, stream, 404, b'{"error": "no such file"}')


def serve(sock, number):
    global fault_pending
    conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=False, header_encoding="utf-8"))
    conn.initiate_connection()
    sock.sendall(conn.data_to_send())
    heads = {}     # stream -> (method, path) of requests still arriving
    batch = []     # (stream, method, path) of requests held for the fault, arrived whole
    target = PREFIX + "/themes/1/files/" + setup["target"]
    while True:
        data = sock.recv(65536)
        if not data:
            return
        for event in conn.receive_data(data):
            if isinstance(event, h2.events.RequestReceived):
                h = dict(event.headers)
                heads[event.stream_id] = (h[":method"], h[":path"])
            elif isinstance(event, h2.events.DataReceived):
                conn.acknowledge_received_data(event.flow_controlled_length, event.stream_id)
            if isinstance(event, h2.events.StreamEnded):
                method, path = heads.pop(event.stream_id)
                note(f"request {number} {method} {path}")
                if fault_pending and method == setup["method"] and "/files/" in path:
                    batch.append((event.stream_id, method, path))
                else:
                    answer_request(conn, event.stream_id, method, path)
        if fault_pending and len(batch) == setup["batch"]:
            fault_pending = False
            if setup["fault"] == "reset":
                for stream, method, path in batch:
                    if path == target:
                        conn.reset_stream(stream, error_code=h2.errors.ErrorCodes.INTERNAL_ERROR)
                    else:
                        answer_request(conn, stream, method, path)
            else:
                cut = next(stream for stream, _, path in batch if path == target)
                done = [b for b in batch if b[0] < cut]
                for stream, method, path in done:
                    answer_request(conn, stream, method, path)
                conn.close_connection(error_code=h2.errors.ErrorCodes.NO_ERROR,
                                      last_stream_id=max([b[0] for b in done], default=1))
                sock.sendall(conn.data_to_send())
                sock.shutdown(socket.SHUT_RDWR)
                return
        sock.sendall(conn.data_to_send())


def handle(raw, number, context):
    try:
        with context.wrap_socket(raw, server_side=True) as sock:
            serve(sock, number)
    except (OSError, ssl.SSLError, h2.exceptions.ProtocolError):
        pass  # the client left


def main():
    global connections
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[2], sys.argv[3])
    context.set_alpn_protocols(["h2"])
    listener = socket.socket()
    listener.bind(("127.0.0.1", 0))
    listener.listen(16)
    print(f"Port: {listener.getsockname()[1]}", flush=True)
    while True:
        raw, _ = listener.accept()
        connections += 1
        threading.Thread(target=handle, args=(raw, connections, context), daemon=True).start()


main()
