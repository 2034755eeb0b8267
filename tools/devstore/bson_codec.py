"""BSON documents to Python values and back, exactly.

pymongo's own decoder turns datetimes into `datetime` and so refuses every
date before year 1 or after 9999, which MongoDB stores without complaint.
This codec decodes datetimes into `UtcDatetime` (the int64 milliseconds)
and otherwise gives the values pymongo gives, so that mongomock works on
them: documents are OrderedDicts in stored key order, arrays lists, int32
an int, int64 an `Int64`, double a float, string a str, binary subtype 0
bytes and other subtypes `Binary`, then `ObjectId`, bool, None, `Regex`,
`Timestamp`, `Decimal128`, `MinKey`, `MaxKey`, `Code` (with its scope) and
`DBRef` for a DBPointer. The deprecated undefined and symbol types read as
None and str, as in pymongo.

`encode` writes the same values back with the same types; a plain int
becomes int32 when it fits and int64 otherwise, a `datetime` a BSON
datetime. Malformed input raises `bson.errors.InvalidBSON`, a value that
BSON cannot hold `bson.errors.InvalidDocument` (or OverflowError for an
int beyond int64).
"""

import datetime
import re
import struct
import uuid
from collections import OrderedDict
from collections.abc import Mapping

from bson.binary import Binary
from bson.code import Code
from bson.dbref import DBRef
from bson.decimal128 import Decimal128
from bson.errors import InvalidBSON, InvalidDocument
from bson.int64 import Int64
from bson.max_key import MaxKey
from bson.min_key import MinKey
from bson.objectid import ObjectId
from bson.regex import Regex
from bson.timestamp import Timestamp

from bson_datetime import INT64_MAX, INT64_MIN, UtcDatetime, datetime_to_millis

_INT32 = struct.Struct("<i")
_INT64 = struct.Struct("<q")
_DOUBLE = struct.Struct("<d")
_TIMESTAMP = struct.Struct("<II")  # increment, then seconds

_INT32_MIN, _INT32_MAX = -(1 << 31), (1 << 31) - 1

# Regex flags as BSON writes them (alphabetical) and their `re` bits.
_REGEX_FLAGS = (("i", re.IGNORECASE), ("l", re.LOCALE), ("m", re.MULTILINE),
                ("s", re.DOTALL), ("u", re.UNICODE), ("x", re.VERBOSE))


# -- decoding ---------------------------------------------------------------

def decode(data):
    """The one document that `data` holds, all of it."""
    document, end = _read_document(data, 0, len(data), OrderedDict)
    if end != len(data):
        raise InvalidBSON("%d bytes after the document" % (len(data) - end))
    return document


def decode_all(data):
    """Every document of a run of documents that fills `data`."""
    documents, position = [], 0
    while position < len(data):
        document, position = _read_document(data, position, len(data),
                                            OrderedDict)
        documents.append(document)
    return documents


def _need(position, count, limit):
    if count < 0 or position + count > limit:
        raise InvalidBSON("value runs past the end of its document")


def _int32_at(data, position, limit):
    _need(position, 4, limit)
    return _INT32.unpack_from(data, position)[0]


def _cstring_at(data, position, limit):
    end = data.find(b"\x00", position, limit)
    if end < 0:
        raise InvalidBSON("unterminated key or C string")
    return _utf8(data[position:end]), end + 1


def _utf8(raw):
    try:
        return bytes(raw).decode("utf-8")
    except UnicodeDecodeError as exc:
        raise InvalidBSON("invalid UTF-8: %s" % exc) from None


def _string_at(data, position, limit):
    size = _int32_at(data, position, limit)
    position += 4
    if size < 1:
        raise InvalidBSON("bad string length %d" % size)
    _need(position, size, limit)
    if data[position + size - 1] != 0:
        raise InvalidBSON("string without its terminating NUL")
    return _utf8(data[position:position + size - 1]), position + size


def _read_document(data, position, limit, container):
    """A document (container OrderedDict) or array (container list) that
    starts at `position`; answers it and the position after it."""
    size = _int32_at(data, position, limit)
    end = position + size
    if size < 5 or end > limit:
        raise InvalidBSON("bad document length %d" % size)
    if data[end - 1] != 0:
        raise InvalidBSON("document without its terminating NUL")
    body_end = end - 1
    out = container()
    position += 4
    while position < body_end:
        kind = data[position]
        key, position = _cstring_at(data, position + 1, body_end)
        value, position = _read_value(kind, data, position, body_end)
        if container is list:
            out.append(value)
        else:
            out[key] = value
    if position != body_end:
        raise InvalidBSON("element runs past the end of its document")
    return out, end


def _read_value(kind, data, position, limit):
    reader = _READERS.get(kind)
    if reader is None:
        raise InvalidBSON("unknown BSON type 0x%02x" % kind)
    return reader(data, position, limit)


def _fixed(size, convert):
    def read(data, position, limit):
        _need(position, size, limit)
        return convert(data, position), position + size
    return read


def _read_binary(data, position, limit):
    size = _int32_at(data, position, limit)
    _need(position + 5, size, limit)
    subtype = data[position + 4]
    start = position + 5
    payload = bytes(data[start:start + size])
    if subtype == 2:  # the old binary subtype repeats the length inside
        if size < 4 or _INT32.unpack_from(payload)[0] != size - 4:
            raise InvalidBSON("bad length inside old binary subtype")
        payload = payload[4:]
    value = payload if subtype == 0 else Binary(payload, subtype)
    return value, start + size


def _read_bool(data, position, limit):
    _need(position, 1, limit)
    if data[position] not in (0, 1):
        raise InvalidBSON("boolean byte %d" % data[position])
    return data[position] == 1, position + 1


def _read_regex(data, position, limit):
    pattern, position = _cstring_at(data, position, limit)
    flags, position = _cstring_at(data, position, limit)
    return Regex(pattern, flags), position


def _read_db_pointer(data, position, limit):
    namespace, position = _string_at(data, position, limit)
    _need(position, 12, limit)
    return (DBRef(namespace, ObjectId(bytes(data[position:position + 12]))),
            position + 12)


def _read_code(data, position, limit):
    code, position = _string_at(data, position, limit)
    return Code(code), position


def _read_code_with_scope(data, position, limit):
    size = _int32_at(data, position, limit)
    end = position + size
    if size < 14 or end > limit:
        raise InvalidBSON("bad code with scope length %d" % size)
    code, after = _string_at(data, position + 4, end)
    scope, after = _read_document(data, after, end, OrderedDict)
    if after != end:
        raise InvalidBSON("code with scope length does not match")
    return Code(code, scope), end


def _read_timestamp(data, position):
    increment, seconds = _TIMESTAMP.unpack_from(data, position)
    return Timestamp(seconds, increment)


_READERS = {
    0x01: _fixed(8, lambda d, p: _DOUBLE.unpack_from(d, p)[0]),
    0x02: _string_at,
    0x03: lambda d, p, l: _read_document(d, p, l, OrderedDict),
    0x04: lambda d, p, l: _read_document(d, p, l, list),
    0x05: _read_binary,
    0x06: lambda d, p, l: (None, p),  # undefined
    0x07: _fixed(12, lambda d, p: ObjectId(bytes(d[p:p + 12]))),
    0x08: _read_bool,
    0x09: _fixed(8, lambda d, p: UtcDatetime(_INT64.unpack_from(d, p)[0])),
    0x0A: lambda d, p, l: (None, p),
    0x0B: _read_regex,
    0x0C: _read_db_pointer,
    0x0D: _read_code,
    0x0E: _string_at,  # symbol
    0x0F: _read_code_with_scope,
    0x10: _fixed(4, lambda d, p: _INT32.unpack_from(d, p)[0]),
    0x11: _fixed(8, _read_timestamp),
    0x12: _fixed(8, lambda d, p: Int64(_INT64.unpack_from(d, p)[0])),
    0x13: _fixed(16, lambda d, p: Decimal128.from_bid(bytes(d[p:p + 16]))),
    0xFF: lambda d, p, l: (MinKey(), p),
    0x7F: lambda d, p, l: (MaxKey(), p),
}


# -- encoding ---------------------------------------------------------------

def encode(document, check_keys=False):
    """The BSON bytes of a mapping. With `check_keys`, keys that start with
    '$' or hold '.' are refused, at every level, as pymongo does."""
    if not isinstance(document, Mapping):
        raise InvalidDocument("encode needs a mapping, not %s"
                              % type(document).__name__)
    return _document_bytes(document, check_keys)


def _key_bytes(key, check_keys):
    if not isinstance(key, str):
        raise InvalidDocument("documents must have only string keys, key "
                              "was %r" % (key,))
    if "\x00" in key:
        raise InvalidDocument("key %r must not contain the NUL character"
                              % key)
    if check_keys:
        if key.startswith("$"):
            raise InvalidDocument("key %r must not start with '$'" % key)
        if "." in key:
            raise InvalidDocument("key %r must not contain '.'" % key)
    return key.encode("utf-8") + b"\x00"


def _framed(elements):
    body = b"".join(elements)
    return _INT32.pack(len(body) + 5) + body + b"\x00"


def _document_bytes(document, check_keys):
    return _framed(_element(_key_bytes(k, check_keys), v, check_keys)
                   for k, v in document.items())


def _array_bytes(values, check_keys):
    return _framed(_element(str(i).encode("ascii") + b"\x00", v, check_keys)
                   for i, v in enumerate(values))


def _string_bytes(text):
    raw = text.encode("utf-8")
    return _INT32.pack(len(raw) + 1) + raw + b"\x00"


def _cstring_bytes(text, what):
    if "\x00" in text:
        raise InvalidDocument("%s must not contain the NUL character" % what)
    return text.encode("utf-8") + b"\x00"


def _binary_bytes(payload, subtype):
    if subtype == 2:
        payload = _INT32.pack(len(payload)) + payload
    return _INT32.pack(len(payload)) + bytes([subtype]) + payload


def _regex_bytes(pattern, flags):
    letters = "".join(letter for letter, bit in _REGEX_FLAGS if flags & bit)
    return (_cstring_bytes(pattern, "a regex pattern")
            + _cstring_bytes(letters, "regex flags"))


def _int64_bytes(value):
    if not INT64_MIN <= value <= INT64_MAX:
        raise OverflowError("BSON can only handle up to 8-byte ints")
    return _INT64.pack(value)


def _element(name, value, check_keys):
    """One element: its type byte, `name` (key bytes with NUL) and value."""
    if isinstance(value, bool):
        return b"\x08" + name + (b"\x01" if value else b"\x00")
    if isinstance(value, UtcDatetime):
        return b"\x09" + name + _INT64.pack(value.millis)
    if isinstance(value, datetime.datetime):
        return b"\x09" + name + _int64_bytes(datetime_to_millis(value))
    if isinstance(value, Int64):
        return b"\x12" + name + _int64_bytes(int(value))
    if isinstance(value, int):
        if _INT32_MIN <= value <= _INT32_MAX:
            return b"\x10" + name + _INT32.pack(value)
        return b"\x12" + name + _int64_bytes(value)
    if isinstance(value, float):
        return b"\x01" + name + _DOUBLE.pack(value)
    if isinstance(value, Code):
        if value.scope is None:
            return b"\x0D" + name + _string_bytes(str(value))
        body = _string_bytes(str(value)) + _document_bytes(value.scope, False)
        return b"\x0F" + name + _INT32.pack(len(body) + 4) + body
    if isinstance(value, str):
        return b"\x02" + name + _string_bytes(value)
    if isinstance(value, ObjectId):
        return b"\x07" + name + value.binary
    if value is None:
        return b"\x0A" + name
    if isinstance(value, Binary):
        return b"\x05" + name + _binary_bytes(bytes(value), value.subtype)
    if isinstance(value, (bytes, bytearray)):
        return b"\x05" + name + _binary_bytes(bytes(value), 0)
    if isinstance(value, uuid.UUID):  # pymongo's legacy form: subtype 3
        return b"\x05" + name + _binary_bytes(value.bytes, 3)
    if isinstance(value, Regex):
        return b"\x0B" + name + _regex_bytes(value.pattern, value.flags)
    if isinstance(value, re.Pattern):
        pattern = value.pattern
        if isinstance(pattern, bytes):
            pattern = pattern.decode("utf-8")
        return b"\x0B" + name + _regex_bytes(pattern, value.flags)
    if isinstance(value, Timestamp):
        return b"\x11" + name + _TIMESTAMP.pack(value.inc, value.time)
    if isinstance(value, Decimal128):
        return b"\x13" + name + value.bid
    if isinstance(value, MinKey):
        return b"\xFF" + name
    if isinstance(value, MaxKey):
        return b"\x7F" + name
    if isinstance(value, DBRef):
        return b"\x03" + name + _document_bytes(value.as_doc(), False)
    if isinstance(value, Mapping):
        return b"\x03" + name + _document_bytes(value, check_keys)
    if isinstance(value, (list, tuple)):
        return b"\x04" + name + _array_bytes(value, check_keys)
    raise InvalidDocument("cannot encode object: %r, of type: %r"
                          % (value, type(value)))
