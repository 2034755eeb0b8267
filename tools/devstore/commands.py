"""Command handlers of the development store.

`Store.run(command)` takes one decoded command document (its first key is the
command name, `$db` names the database) and answers the reply document.
Query and update semantics come from mongomock; what mongomock gets wrong for
a MongoDB client (the position of `_id` in upserted documents, replacements
that try to change `_id`) is handled here. Documents keep the key order and
BSON types they were sent with: bson_codec decodes int32 as int, int64 as
Int64 and dates as UtcDatetime (any int64 milliseconds), and mongomock
stores those values as given.

One lock guards all state; connections call `run` from their own threads.
"""

import datetime
import itertools
import threading
import time
from collections import OrderedDict

from bson.int64 import Int64
from bson.objectid import ObjectId
import mongomock

import bson_codec
import mongomock_values
from fail_point import FailCommand, FailPointError
from strict_match import strictly_matches

mongomock_values.install()

MAX_WIRE_VERSION = 13  # MongoDB 5.0: OP_MSG, sessions, no streaming hello.
DEFAULT_BATCH_SIZE = 101
MAX_BATCH_BYTES = 8 * 1024 * 1024

# Commands that are part of the handshake and never touched by fail points.
_NO_FAIL = {"configurefailpoint"}


class CommandError(Exception):
    """A command that answers ok: 0."""

    def __init__(self, code, message, code_name=None):
        super().__init__(message)
        self.code = code
        self.code_name = code_name


def _error_reply(code, message, code_name=None):
    reply = OrderedDict([("ok", 0.0), ("errmsg", message), ("code", code)])
    if code_name:
        reply["codeName"] = code_name
    return reply


def _write_error(index, exc):
    code = getattr(exc, "code", None) or 2
    details = getattr(exc, "details", None) or {}
    message = details.get("errmsg") if isinstance(details, dict) else None
    return OrderedDict([("index", index), ("code", int(code)),
                        ("errmsg", message or str(exc))])


def _id_first(document):
    """The document with `_id` as its first key (a copy when it moves)."""
    if not document or next(iter(document)) == "_id" or "_id" not in document:
        return document
    out = OrderedDict([("_id", document["_id"])])
    for key, value in document.items():
        if key != "_id":
            out[key] = value
    return out


def _matching(collection, query, sort=None):
    """Full documents matching `query`, in natural order unless sorted."""
    cursor = collection.find(query)
    if sort:
        cursor = cursor.sort(list(sort.items()))
    return [d for d in cursor if strictly_matches(query, d)]


def _is_operator_update(update):
    return bool(update) and all(k.startswith("$") for k in update)


# No value: an `_id` that a query does not pin, or an update that upserted
# nothing. (None is a value: MongoDB keeps a null `_id` like any other.)
_MISSING = object()


def _equality_id(query):
    """The `_id` a query pins by equality, or _MISSING."""
    if "_id" not in query:
        return _MISSING
    value = query["_id"]
    if isinstance(value, dict) and any(k.startswith("$") for k in value):
        return _MISSING
    return value


class _Cursor:
    def __init__(self, ns, documents, batch_size):
        self.ns = ns
        self.documents = documents  # remaining, in order
        self.batch_size = batch_size


def _take_batch(documents, count):
    """Pop up to `count` documents (0: as many as fit) from the front."""
    taken, size = 0, 0
    limit = count if count > 0 else len(documents)
    while taken < min(limit, len(documents)):
        doc_size = len(bson_codec.encode(documents[taken]))
        if taken and size + doc_size > MAX_BATCH_BYTES:
            break
        size += doc_size
        taken += 1
    batch = documents[:taken]
    del documents[:taken]
    return batch


class Store:
    """The in-memory databases, cursors and fail point of one server."""

    def __init__(self):
        self._lock = threading.Lock()
        self._client = mongomock.MongoClient()
        self._cursors = {}
        self._cursor_ids = itertools.count(1)
        self._connection_ids = itertools.count(1)
        self.fail_command = FailCommand()
        self._handlers = {
            "hello": self._hello,
            "ismaster": self._hello,
            "ping": self._ok,
            "buildinfo": self._build_info,
            "endsessions": self._ok,
            "killallsessions": self._ok,
            "getlasterror": self._get_last_error,
            "getparameter": self._ok,
            "insert": self._insert,
            "find": self._find,
            "getmore": self._get_more,
            "killcursors": self._kill_cursors,
            "update": self._update,
            "delete": self._delete,
            "count": self._count,
            "aggregate": self._aggregate,
            "createindexes": self._create_indexes,
            "drop": self._drop,
            "dropdatabase": self._drop_database,
            "configurefailpoint": self._configure_fail_point,
        }

    def new_connection_id(self):
        with self._lock:
            return next(self._connection_ids)

    def run(self, command, connection_id):
        """Answer ("reply", document) or ("close", None)."""
        if not command:
            return "reply", _error_reply(59, "no such command: ''",
                                         "CommandNotFound")
        name = next(iter(command))
        if name.lower() == "waitforfailpoint":
            return "reply", self._wait_for_fail_point(command)
        handler = self._handlers.get(name.lower())
        if handler is None:
            return "reply", _error_reply(
                59, "no such command: '%s'" % name, "CommandNotFound")
        if name.lower() not in _NO_FAIL:
            target = command.get("collection") if name == "getMore" \
                else command[name]
            with self._lock:
                fault = self.fail_command.check(
                    name, target if isinstance(target, str) else None)
            if fault is not None and fault[0] == "block":
                # Held without the store lock: only this connection waits.
                _, block_ms, fault = fault
                time.sleep(block_ms / 1000.0)
            if fault is not None:
                return fault
        with self._lock:
            try:
                reply = handler(command, connection_id)
            except CommandError as exc:
                return "reply", _error_reply(exc.code, str(exc), exc.code_name)
            except FailPointError as exc:
                return "reply", _error_reply(exc.code, str(exc))
            except mongomock.OperationFailure as exc:
                return "reply", _error_reply(exc.code or 2, str(exc))
        reply.setdefault("ok", 1.0)
        return "reply", reply

    # -- helpers -----------------------------------------------------------

    def _db(self, command):
        name = command.get("$db")
        if not isinstance(name, str) or not name:
            raise CommandError(73, "command has no valid $db",
                               "InvalidNamespace")
        return self._client[name]

    def _collection(self, command):
        name = command[next(iter(command))]
        if not isinstance(name, str) or not name:
            raise CommandError(73, "collection name must be a non-empty "
                               "string", "InvalidNamespace")
        return self._db(command)[name]

    def _cursor_reply(self, ns, documents, batch_size, single_batch,
                      first=True):
        key = "firstBatch" if first else "nextBatch"
        batch = _take_batch(documents, batch_size) if batch_size else []
        cursor_id = 0
        if documents and not single_batch:
            cursor_id = next(self._cursor_ids)
            self._cursors[cursor_id] = _Cursor(ns, documents, batch_size)
        return OrderedDict([("cursor", OrderedDict([
            (key, batch), ("id", Int64(cursor_id)), ("ns", ns)]))])

    # -- handshake and admin -----------------------------------------------

    def _hello(self, command, connection_id):
        reply = OrderedDict()
        if next(iter(command)) == "hello":
            reply["isWritablePrimary"] = True
        else:
            reply["ismaster"] = True
        reply.update([
            ("helloOk", True),
            ("maxBsonObjectSize", 16 * 1024 * 1024),
            ("maxMessageSizeBytes", 48000000),
            ("maxWriteBatchSize", 100000),
            ("localTime", datetime.datetime.utcnow()),
            ("logicalSessionTimeoutMinutes", 30),
            ("connectionId", connection_id),
            ("minWireVersion", 0),
            ("maxWireVersion", MAX_WIRE_VERSION),
            ("readOnly", False),
        ])
        return reply

    def _ok(self, command, connection_id):
        return OrderedDict()

    def _get_last_error(self, command, connection_id):
        return OrderedDict([("n", 0), ("err", None)])

    def _build_info(self, command, connection_id):
        return OrderedDict([
            ("version", "5.0.0"),
            ("gitVersion", "devstore"),
            ("versionArray", [5, 0, 0, 0]),
            ("bits", 64),
            ("maxBsonObjectSize", 16 * 1024 * 1024),
        ])

    def _configure_fail_point(self, command, connection_id):
        return self.fail_command.configure(command)

    def _wait_for_fail_point(self, command):
        """Waits, without the store lock, until the fail point has fired
        `timesEntered` times since it was set, or `maxTimeMS` has passed."""
        if command.get("waitForFailPoint") != "failCommand":
            return _error_reply(2, "only 'failCommand' is supported")
        wanted = command.get("timesEntered")
        if not isinstance(wanted, int) or isinstance(wanted, bool):
            return _error_reply(2, "'timesEntered' must be an integer")
        deadline = time.monotonic() + command.get("maxTimeMS", 30000) / 1000.0
        while True:
            with self._lock:
                entered = self.fail_command.entered
            if entered >= wanted:
                return OrderedDict([("ok", 1.0)])
            if time.monotonic() >= deadline:
                return _error_reply(50, "operation exceeded time limit",
                                    "MaxTimeMSExpired")
            time.sleep(0.002)

    # -- writes ------------------------------------------------------------

    def _insert(self, command, connection_id):
        collection = self._collection(command)
        documents = command.get("documents")
        if not isinstance(documents, list):
            raise CommandError(14, "'documents' must be an array",
                               "TypeMismatch")
        ordered = command.get("ordered", True)
        inserted, errors = 0, []
        for index, document in enumerate(documents):
            if "_id" not in document:
                document = OrderedDict(
                    itertools.chain([("_id", ObjectId())], document.items()))
            try:
                collection.insert_one(document)
                inserted += 1
            except mongomock.OperationFailure as exc:
                errors.append(_write_error(index, exc))
                if ordered:
                    break
        reply = OrderedDict([("n", inserted)])
        if errors:
            reply["writeErrors"] = errors
        return reply

    def _update(self, command, connection_id):
        collection = self._collection(command)
        updates = command.get("updates")
        if not isinstance(updates, list):
            raise CommandError(14, "'updates' must be an array",
                               "TypeMismatch")
        ordered = command.get("ordered", True)
        matched = modified = 0
        upserted, errors = [], []
        for index, statement in enumerate(updates):
            try:
                n, m, new_id = self._update_one_statement(collection,
                                                          statement)
            except mongomock.OperationFailure as exc:
                errors.append(_write_error(index, exc))
                if ordered:
                    break
                continue
            matched += n
            modified += m
            if new_id is not _MISSING:
                upserted.append(OrderedDict([("index", index),
                                             ("_id", new_id)]))
        reply = OrderedDict([("n", matched + len(upserted)),
                             ("nModified", modified)])
        if upserted:
            reply["upserted"] = upserted
        if errors:
            reply["writeErrors"] = errors
        return reply

    def _update_one_statement(self, collection, statement):
        """Answer (matched, modified, upserted _id or _MISSING)."""
        query = statement.get("q", {})
        update = statement.get("u")
        multi = bool(statement.get("multi", False))
        upsert = bool(statement.get("upsert", False))
        if isinstance(update, list):
            raise mongomock.WriteError(
                "update pipelines are not supported by the development store",
                code=9)
        if not isinstance(update, dict):
            raise mongomock.WriteError("'u' must be a document", code=14)
        operator = _is_operator_update(update)
        if not operator and any(k.startswith("$") for k in update):
            raise mongomock.WriteError(
                "the update mixes operators and plain fields", code=9)
        if not operator and multi:
            raise mongomock.WriteError(
                "multi update is not supported for replacement-style update",
                code=9)

        targets = [d["_id"] for d in _matching(collection, query)]
        if not multi:
            targets = targets[:1]

        if not targets:
            if not upsert:
                return 0, 0, _MISSING
            if operator:
                result = collection.update_one(query, update, upsert=True)
                new_id = result.upserted_id
                stored = collection.find_one({"_id": new_id})
                if _equality_id(query) is None:
                    # mongomock generates an identifier where the query
                    # pins a null one: store the document under null.
                    collection.delete_one({"_id": new_id})
                    new_id = None
                    stored = OrderedDict(itertools.chain(
                        [("_id", None)],
                        ((k, v) for k, v in stored.items() if k != "_id")))
                    collection.insert_one(stored)
                    return 0, 0, new_id
                reordered = _id_first(stored)
                if reordered is not stored:
                    collection.replace_one({"_id": new_id}, reordered)
                return 0, 0, new_id
            new_id = update.get("_id", _equality_id(query))
            if new_id is _MISSING:
                new_id = ObjectId()
            document = OrderedDict([("_id", new_id)])
            document.update((k, v) for k, v in update.items() if k != "_id")
            collection.insert_one(document)
            return 0, 0, new_id

        modified = 0
        for target in targets:
            if operator:
                result = collection.update_one({"_id": target}, update)
            else:
                if "_id" in update and update["_id"] != target:
                    raise mongomock.WriteError(
                        "After applying the update, the (immutable) field "
                        "'_id' was found to have been altered to _id: %r"
                        % (update["_id"],), code=66)
                # The stored _id goes first and is passed on explicitly:
                # mongomock would drop a null one.
                replacement = OrderedDict(itertools.chain(
                    [("_id", target)],
                    ((k, v) for k, v in update.items() if k != "_id")))
                result = collection.replace_one({"_id": target}, replacement)
            modified += result.modified_count
        return len(targets), modified, None

    def _delete(self, command, connection_id):
        collection = self._collection(command)
        deletes = command.get("deletes")
        if not isinstance(deletes, list):
            raise CommandError(14, "'deletes' must be an array",
                               "TypeMismatch")
        ordered = command.get("ordered", True)
        removed, errors = 0, []
        for index, statement in enumerate(deletes):
            query = statement.get("q", {})
            try:
                targets = [d["_id"] for d in _matching(collection, query)]
                if statement.get("limit", 0) == 1:
                    targets = targets[:1]
                for target in targets:
                    removed += collection.delete_one(
                        {"_id": target}).deleted_count
            except mongomock.OperationFailure as exc:
                errors.append(_write_error(index, exc))
                if ordered:
                    break
        reply = OrderedDict([("n", removed)])
        if errors:
            reply["writeErrors"] = errors
        return reply

    # -- reads -------------------------------------------------------------

    def _find(self, command, connection_id):
        collection = self._collection(command)
        limit = int(command.get("limit", 0) or 0)
        single_batch = bool(command.get("singleBatch", False))
        if limit < 0:
            limit, single_batch = -limit, True
        batch_size = int(command.get("batchSize", DEFAULT_BATCH_SIZE))
        if batch_size < 0:
            raise CommandError(2, "batchSize must be non-negative",
                               "BadValue")
        documents = _matching(collection, command.get("filter") or {},
                              command.get("sort"))
        skip = int(command.get("skip", 0) or 0)
        documents = documents[skip:skip + limit] if limit else documents[skip:]
        projection = command.get("projection")
        if projection:
            documents = [collection.find_one({"_id": d["_id"]}, projection)
                         for d in documents]
        if limit:
            single_batch = single_batch or limit <= batch_size
        return self._cursor_reply(collection.full_name, documents,
                                  batch_size, single_batch)

    def _get_more(self, command, connection_id):
        cursor_id = int(command["getMore"])
        cursor = self._cursors.get(cursor_id)
        if cursor is None:
            raise CommandError(43, "cursor id %d not found" % cursor_id,
                               "CursorNotFound")
        batch_size = int(command.get("batchSize", 0) or 0)
        batch = _take_batch(cursor.documents, batch_size)
        if not cursor.documents:
            del self._cursors[cursor_id]
            cursor_id = 0
        return OrderedDict([("cursor", OrderedDict([
            ("nextBatch", batch), ("id", Int64(cursor_id)),
            ("ns", cursor.ns)]))])

    def _kill_cursors(self, command, connection_id):
        killed, not_found = [], []
        for cursor_id in command.get("cursors", []):
            if self._cursors.pop(int(cursor_id), None) is not None:
                killed.append(Int64(cursor_id))
            else:
                not_found.append(Int64(cursor_id))
        return OrderedDict([("cursorsKilled", killed),
                            ("cursorsNotFound", not_found),
                            ("cursorsAlive", []), ("cursorsUnknown", [])])

    def _count(self, command, connection_id):
        collection = self._collection(command)
        query = command.get("query") or {}
        kwargs = {}
        if command.get("skip"):
            kwargs["skip"] = int(command["skip"])
        if command.get("limit"):
            kwargs["limit"] = abs(int(command["limit"]))
        return OrderedDict([("n", collection.count_documents(query,
                                                             **kwargs))])

    def _aggregate(self, command, connection_id):
        collection = self._collection(command)
        pipeline = command.get("pipeline")
        if not isinstance(pipeline, list):
            raise CommandError(14, "'pipeline' must be an array",
                               "TypeMismatch")
        documents = list(collection.aggregate(pipeline))
        batch_size = int((command.get("cursor") or {}).get(
            "batchSize", DEFAULT_BATCH_SIZE))
        return self._cursor_reply(collection.full_name, documents,
                                  batch_size, False)

    def _create_indexes(self, command, connection_id):
        collection = self._collection(command)
        before = len(collection.index_information())
        for index in command.get("indexes", []):
            options = {k: v for k, v in index.items()
                       if k in ("name", "unique", "sparse")}
            collection.create_index(list(index["key"].items()), **options)
        after = len(collection.index_information())
        return OrderedDict([("numIndexesBefore", before),
                            ("numIndexesAfter", after)])

    def _drop(self, command, connection_id):
        self._collection(command).drop()
        return OrderedDict()

    def _drop_database(self, command, connection_id):
        self._client.drop_database(self._db(command).name)
        return OrderedDict()
