"""Development document store: a small in-memory MongoDB wire-protocol server.

For development and tests only; production points MONGODB_URI at a real
MongoDB deployment. Usage:

    /usr/bin/python3 tools/devstore/devstore.py --port N [--host 127.0.0.1]

`--port 0` picks a free port; `--exit-with-stdin` ends the store when its
standard input closes (launchers tie its life to theirs). Once listening it
prints one line, "devstore ready on HOST:PORT", and serves until SIGTERM or
SIGINT.

wire.py reads and writes the wire messages (OP_MSG, and OP_QUERY for the
legacy handshake) through the exact BSON codec of bson_codec.py; commands.py
answers them. Each connection is served by a thread of its own; a connection
that sends something unreadable is closed and the server goes on.
"""

import argparse
import os
import signal
import socket
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))

import wire  # noqa: E402
from commands import Store  # noqa: E402

_verbose = False


def _log(message):
    if _verbose:
        sys.stderr.write("devstore: %s\n" % message)
        sys.stderr.flush()


def _serve_connection(store, sock, address):
    connection_id = store.new_connection_id()
    try:
        while True:
            try:
                request = wire.receive_request(sock)
            except (OSError, ConnectionError):
                return  # the client hung up
            if request is None:
                return
            command = request.command
            _log("%s:%d %r" % (address[0], address[1], command))
            action, reply = store.run(command, connection_id)
            if action == "close":
                _log("closing connection %d (fail point)" % connection_id)
                return
            if not request.expects_reply:
                continue  # unacknowledged: the client expects no reply
            sock.sendall(wire.reply_bytes(request, reply))
    except Exception as exc:  # a malformed message ends this connection only
        sys.stderr.write("devstore: closing connection from %s:%d: %s: %s\n"
                         % (address[0], address[1], type(exc).__name__, exc))
        sys.stderr.flush()
    finally:
        try:
            sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        sock.close()


def _accept_loop(store, listener):
    while True:
        try:
            sock, address = listener.accept()
        except InterruptedError:
            continue
        except OSError as exc:
            sys.stderr.write("devstore: accept failed: %s\n" % exc)
            continue
        sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        thread = threading.Thread(target=_serve_connection,
                                  args=(store, sock, address), daemon=True)
        thread.start()


def _exit_at_stdin_eof():
    """Ends the process when its parent closes (or loses) our stdin."""
    try:
        while sys.stdin.buffer.read(4096):
            pass
    except OSError:
        pass
    os._exit(0)


def _stop(signum, frame):
    sys.stdout.flush()
    sys.stderr.flush()
    os._exit(0)


def main():
    global _verbose
    parser = argparse.ArgumentParser(
        description="In-memory MongoDB wire-protocol server for development "
                    "and tests.")
    parser.add_argument("--host", default="127.0.0.1")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument("--verbose", action="store_true",
                        help="log every command to stderr")
    parser.add_argument("--exit-with-stdin", action="store_true",
                        help="exit when standard input reaches end of file, "
                             "so a launcher's death ends the store too")
    args = parser.parse_args()
    _verbose = args.verbose

    signal.signal(signal.SIGTERM, _stop)
    signal.signal(signal.SIGINT, _stop)

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    try:
        listener.bind((args.host, args.port))
    except OSError as exc:
        sys.stderr.write("devstore: cannot listen on %s:%d: %s\n"
                         % (args.host, args.port, exc))
        return 1
    listener.listen(128)
    host, port = listener.getsockname()[:2]
    sys.stdout.write("devstore ready on %s:%d\n" % (host, port))
    sys.stdout.flush()
    if args.exit_with_stdin:
        threading.Thread(target=_exit_at_stdin_eof, daemon=True).start()
    _accept_loop(Store(), listener)
    return 0


if __name__ == "__main__":
    sys.exit(main())
