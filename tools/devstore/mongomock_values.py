"""What mongomock needs to know about the values of this store.

Documents hold `UtcDatetime` for BSON dates (see bson_datetime.py), which
mongomock does not know. `install()` teaches it three things, once per
process:

* the BSON check mongomock runs on every stored document and `$set` value
  goes through bson_codec (pymongo's encoder cannot write a UtcDatetime);
* a UtcDatetime sorts and compares ($lt, $gte, ...) as a date, in BSON's
  order of types;
* `{$type: "date"}` matches it.
"""

import datetime
import threading

import mongomock.collection
import mongomock.filtering

import bson_codec
from bson_datetime import UtcDatetime

_installed = False
_lock = threading.Lock()


class _Validator:
    """Stands in for `bson.BSON` where mongomock validates documents."""

    @staticmethod
    def encode(document, check_keys=False):
        return bson_codec.encode(document, check_keys=check_keys)


def install():
    global _installed
    with _lock:
        if _installed:
            return
        _installed = True

        mongomock.collection.BSON = _Validator

        filtering = mongomock.filtering
        compare_type = filtering._get_compare_type
        date_rank = compare_type(datetime.datetime(1970, 1, 1))

        def compare_type_with_dates(value):
            if isinstance(value, UtcDatetime):
                return date_rank
            return compare_type(value)

        filtering._get_compare_type = compare_type_with_dates

        is_date = filtering.TYPE_MAP["date"]
        filtering.TYPE_MAP["date"] = (
            lambda value: isinstance(value, UtcDatetime) or is_date(value))
