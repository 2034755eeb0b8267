"""BSON-exact equality for query filters.

mongomock matches with Python equality, which is looser than MongoDB's:
True == 1, and {"a": 1, "b": 2} == {"b": 2, "a": 1}. MongoDB compares
booleans and numbers as different types and embedded documents key by key
in order. mongomock's answer is therefore a superset for plain equality
conditions; `strictly_matches` removes the documents that MongoDB would not
have matched. Operator conditions ($in, $gt, ...) are left to mongomock.
"""

import datetime
import numbers

from bson_datetime import UtcDatetime

_MISSING = object()


def _is_number(value):
    return isinstance(value, numbers.Number) and not isinstance(value, bool)


def _is_date(value):
    return isinstance(value, (UtcDatetime, datetime.datetime))


def bson_equal(a, b):
    """Equality as MongoDB applies it to two values."""
    if isinstance(a, bool) or isinstance(b, bool):
        return isinstance(a, bool) and isinstance(b, bool) and a == b
    if _is_number(a) or _is_number(b):
        return _is_number(a) and _is_number(b) and a == b
    if _is_date(a) or _is_date(b):
        return _is_date(a) and _is_date(b) and a == b
    if isinstance(a, dict) or isinstance(b, dict):
        if not (isinstance(a, dict) and isinstance(b, dict)):
            return False
        if list(a.keys()) != list(b.keys()):
            return False
        return all(bson_equal(a[k], b[k]) for k in a)
    if isinstance(a, (list, tuple)) or isinstance(b, (list, tuple)):
        if not (isinstance(a, (list, tuple)) and isinstance(b, (list, tuple))):
            return False
        return len(a) == len(b) and all(
            bson_equal(x, y) for x, y in zip(a, b))
    return type(a) is type(b) and a == b


def _candidates(document, path):
    """Values a dotted path reaches, expanding arrays as MongoDB does."""
    values = [document]
    for part in path.split("."):
        reached = []
        for value in values:
            if isinstance(value, dict):
                if part in value:
                    reached.append(value[part])
            elif isinstance(value, list):
                if part.isdigit() and int(part) < len(value):
                    reached.append(value[int(part)])
                for item in value:
                    if isinstance(item, dict) and part in item:
                        reached.append(item[part])
        values = reached
    return values


def _is_plain(search):
    if isinstance(search, dict):
        return not any(k.startswith("$") for k in search)
    return not hasattr(search, "pattern")  # regexes are operators too


def _equality_holds(document, path, search):
    values = _candidates(document, path)
    if not values:
        return search is None
    for value in values:
        if bson_equal(value, search):
            return True
        if isinstance(value, list) and any(
                bson_equal(item, search) for item in value):
            return True
    return False


def strictly_matches(query, document):
    """False when a plain equality condition of `query` holds only under
    Python's looser equality. Assumes mongomock already matched."""
    for key, search in query.items():
        if key.startswith("$"):
            continue  # $and/$or/...: left to mongomock
        if _is_plain(search) and not _equality_holds(document, key, search):
            return False
        if isinstance(search, dict) and "$eq" in search and _is_plain(
                search["$eq"]) and not _equality_holds(
                    document, key, search["$eq"]):
            return False
    return True
