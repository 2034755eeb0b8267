"""MongoDB wire messages of the development store: reading requests and
writing replies.

A request is OP_MSG (its body section, plus each document sequence as a
list under its identifier) or a legacy OP_QUERY command on "<db>.$cmd"
(the `isMaster` handshake), whose database becomes `$db`. Documents go
through bson_codec, so every BSON value, dates of the whole int64 range
included, reaches the commands as sent. A malformed message raises
`WireError` or `bson.errors.InvalidBSON`.
"""

import itertools
import struct

from bson_codec import decode, decode_all, encode

OP_REPLY = 1
OP_QUERY = 2004
OP_MSG = 2013

CHECKSUM_PRESENT = 1 << 0
MORE_TO_COME = 1 << 1
EXHAUST_ALLOWED = 1 << 16
_KNOWN_FLAGS = CHECKSUM_PRESENT | MORE_TO_COME | EXHAUST_ALLOWED

MAX_MESSAGE_SIZE = 48000000

_HEADER = struct.Struct("<iiii")  # length, requestID, responseTo, opCode
_INT32 = struct.Struct("<i")
_UINT32 = struct.Struct("<I")
_reply_ids = itertools.count(1)


class WireError(Exception):
    """A message this store cannot read."""


class Request:
    """One decoded request: its opcode, id, OP_MSG flags and command."""

    def __init__(self, opcode, request_id, flags, command):
        self.opcode = opcode
        self.request_id = request_id
        self.flags = flags
        self.command = command

    @property
    def expects_reply(self):
        return not (self.opcode == OP_MSG and self.flags & MORE_TO_COME)


def _receive_exactly(sock, count):
    """`count` bytes, or b"" when the peer closed before the first one."""
    chunks, remaining = [], count
    while remaining:
        chunk = sock.recv(remaining)
        if not chunk:
            if remaining == count:
                return b""
            raise ConnectionError("connection closed inside a message")
        chunks.append(chunk)
        remaining -= len(chunk)
    return b"".join(chunks)


def receive_request(sock):
    """The next request on `sock`, or None when the client hung up."""
    header = _receive_exactly(sock, _HEADER.size)
    if not header:
        return None
    length, request_id, _, opcode = _HEADER.unpack(header)
    if not _HEADER.size <= length <= MAX_MESSAGE_SIZE:
        raise WireError("message length %d" % length)
    body = _receive_exactly(sock, length - _HEADER.size)
    if len(body) != length - _HEADER.size:
        raise ConnectionError("connection closed inside a message")
    if opcode == OP_MSG:
        flags, command = _parse_op_msg(body)
    elif opcode == OP_QUERY:
        flags, command = 0, _parse_op_query(body)
    else:
        raise WireError("unsupported opcode %d" % opcode)
    return Request(opcode, request_id, flags, command)


def _cstring(body, position):
    end = body.find(b"\x00", position)
    if end < 0:
        raise WireError("unterminated C string")
    return body[position:end].decode("utf-8", "strict"), end + 1


def _parse_op_msg(body):
    if len(body) < 4:
        raise WireError("OP_MSG without flags")
    flags = _UINT32.unpack_from(body)[0]
    if flags & ~_KNOWN_FLAGS:
        raise WireError("OP_MSG flags 0x%x have reserved bits set" % flags)
    end = len(body) - (4 if flags & CHECKSUM_PRESENT else 0)
    if end < 4:
        raise WireError("OP_MSG too short for its checksum")
    command, sequences, position = None, [], 4
    while position < end:
        kind = body[position]
        position += 1
        if position + 4 > end:
            raise WireError("OP_MSG section runs past the message")
        size = _INT32.unpack_from(body, position)[0]
        if size < 5 or position + size > end:
            raise WireError("OP_MSG section length %d" % size)
        if kind == 0:
            if command is not None:
                raise WireError("OP_MSG with two body sections")
            command = decode(body[position:position + size])
        elif kind == 1:
            identifier, start = _cstring(body, position + 4)
            if start > position + size:
                raise WireError("OP_MSG sequence identifier too long")
            sequences.append((identifier,
                              decode_all(body[start:position + size])))
        else:
            raise WireError("OP_MSG section kind %d" % kind)
        position += size
    if command is None:
        raise WireError("OP_MSG without a body section")
    for identifier, documents in sequences:
        command[identifier] = documents
    return flags, command


def _parse_op_query(body):
    if len(body) < 4:
        raise WireError("OP_QUERY without flags")
    namespace, position = _cstring(body, 4)
    if not namespace.endswith(".$cmd"):
        raise WireError("OP_QUERY is only served for commands, not on %r"
                        % namespace)
    documents = decode_all(body[position + 8:])  # after skip and return
    if len(documents) not in (1, 2):
        raise WireError("OP_QUERY with %d documents" % len(documents))
    command = documents[0]
    command.setdefault("$db", namespace[:-len(".$cmd")])
    return command


def reply_bytes(request, reply):
    """The reply message to `request` that carries the document `reply`."""
    document = encode(reply)
    if request.opcode == OP_MSG:
        body = _UINT32.pack(0) + b"\x00" + document
        opcode = OP_MSG
    else:  # OP_REPLY: flags, cursor id 0, starting from 0, one document
        body = struct.pack("<iqii", 0, 0, 0, 1) + document
        opcode = OP_REPLY
    return _HEADER.pack(_HEADER.size + len(body), next(_reply_ids),
                        request.request_id, opcode) + body
